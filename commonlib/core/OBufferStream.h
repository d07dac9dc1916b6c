#pragma once
// Output stream into a growing memory block: starts with 65,535 bytes and doubles (from 0 it
// restarts at 524,288) whenever a write would leave fewer than 10 spare bytes.

#include <cstdint>
#include <memory>
#include <string>

#include "commonlib/core/OBaseStream.h"

class OBufferStream : public OBaseStream {
 public:
  static constexpr uint32_t kInitialCapacity = 65535;
  static constexpr uint32_t kRestartCapacity = 524288;
  // Room kept free behind every write, so a varint always fits without another check.
  static constexpr uint32_t kSpare = 10;
  // Lengths stay below 2 GiB so byte counts fit the int results of the stream interface.
  static constexpr uint32_t kMaxCapacity = 0x7FFFFFFF;

  OBufferStream();
  ~OBufferStream() override = default;

  OBufferStream(const OBufferStream&) = delete;
  OBufferStream& operator=(const OBufferStream&) = delete;

  // count when appended; -1 for a negative count or when the block would pass kMaxCapacity.
  int Write(const void* data, int count) override;
  // Frees the block; length and capacity become 0.
  void Close() override;
  // Calls Close(): the bytes written so far are dropped, the next write starts a new block.
  void Finish() override;

  const uint8_t* Data() const { return m_buffer.get(); }
  uint32_t Length() const { return m_length; }
  uint32_t Capacity() const { return m_capacity; }
  std::string Bytes() const;

 protected:
  // Grows the block so that count more bytes plus kSpare fit; false when it cannot.
  bool MakeRoom(uint32_t count);

  std::unique_ptr<uint8_t[]> m_buffer;
  uint32_t m_capacity;
  uint32_t m_length = 0;
};
