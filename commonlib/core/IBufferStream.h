#pragma once
// Input stream over a memory block, either a view of the caller's bytes or a block it owns.

#include <cstdint>
#include <string>

#include "commonlib/core/IBaseStream.h"

class IBufferStream : public IBaseStream {
 public:
  // A view: the caller keeps the bytes alive and unchanged while the stream reads them.
  IBufferStream(const void* data, uint32_t size);
  // Owns the bytes (freed by Close). A block of 4 GiB or more reads as empty.
  explicit IBufferStream(std::string bytes);
  ~IBufferStream() override;

  IBufferStream(const IBufferStream&) = delete;
  IBufferStream& operator=(const IBufferStream&) = delete;

  int Read(void* buffer, int count) override;
  int64_t Size() override;
  // Frees owned bytes; size and position become 0.
  void Close() override;

  uint32_t Position() const { return m_position; }
  uint32_t Remaining() const { return m_size - m_position; }

 private:
  const uint8_t* m_data;
  uint32_t m_size;
  uint32_t m_position = 0;
  bool m_ownsData;
  std::string m_owned;
};
