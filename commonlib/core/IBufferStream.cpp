/*
 * Serves reads from a byte block, viewed or owned, by copying from m_data at a 32-bit position; a
 * request larger than what remains fails without moving the position.
 */
#include "commonlib/core/IBufferStream.h"

#include <cstring>
#include <limits>
#include <utility>

// Null data gives an empty stream whatever size says.
IBufferStream::IBufferStream(const void* data, uint32_t size)
    : m_data(static_cast<const uint8_t*>(data)), m_size(data ? size : 0), m_ownsData(false) {}

IBufferStream::IBufferStream(std::string bytes) : m_ownsData(true), m_owned(std::move(bytes)) {
  m_data = reinterpret_cast<const uint8_t*>(m_owned.data());
  m_size = m_owned.size() > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(m_owned.size());
}

IBufferStream::~IBufferStream() { Close(); }

int IBufferStream::Read(void* buffer, int count) {
  // At the end any read, even of zero bytes, returns 0 before count is checked.
  if (m_position == m_size) return 0;
  if (count < 0 || static_cast<uint32_t>(count) > Remaining()) return -1;
  if (count > 0) std::memcpy(buffer, m_data + m_position, static_cast<size_t>(count));
  m_position += static_cast<uint32_t>(count);
  return count;
}

int64_t IBufferStream::Size() { return m_size; }

void IBufferStream::Close() {
  if (m_ownsData) {
    std::string().swap(m_owned);
    m_data = nullptr;
  }
  m_size = 0;
  m_position = 0;
}
