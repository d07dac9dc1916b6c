/*
 * Appends bytes to one heap block that the stream owns, growing it by doubling in MakeRoom before
 * each copy. Write is the only path that adds bytes. Close and Finish free the block, so the next
 * write allocates again from the restart size.
 */
#include "commonlib/core/OBufferStream.h"

#include <cstring>

OBufferStream::OBufferStream()
    : m_buffer(new uint8_t[kInitialCapacity]), m_capacity(kInitialCapacity) {}

bool OBufferStream::MakeRoom(uint32_t count) {
  // The sum is 64-bit so that a length near the limit plus a large count cannot wrap. For example,
  // length 65,520 and count 10 need 65,540, which is more than 65,535, so the block doubles to
  // 131,070.
  const uint64_t needed = uint64_t{m_length} + count + kSpare;
  if (needed <= m_capacity) return true;
  if (needed > kMaxCapacity) return false;
  uint64_t capacity = m_capacity;
  while (capacity < needed) capacity = capacity == 0 ? kRestartCapacity : capacity * 2;
  if (capacity > kMaxCapacity) capacity = kMaxCapacity;
  std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
  if (m_length > 0) std::memcpy(grown.get(), m_buffer.get(), m_length);
  m_buffer = std::move(grown);
  m_capacity = static_cast<uint32_t>(capacity);
  return true;
}

int OBufferStream::Write(const void* data, int count) {
  if (count < 0 || !MakeRoom(static_cast<uint32_t>(count))) return -1;
  if (count > 0) std::memcpy(m_buffer.get() + m_length, data, static_cast<size_t>(count));
  m_length += static_cast<uint32_t>(count);
  return count;
}

void OBufferStream::Close() {
  m_buffer.reset();
  m_capacity = 0;
  m_length = 0;
}

void OBufferStream::Finish() { Close(); }

std::string OBufferStream::Bytes() const {
  if (m_length == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(m_buffer.get()), m_length);
}
