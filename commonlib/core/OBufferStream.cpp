#include "commonlib/core/OBufferStream.h"

#include <cstring>

OBufferStream::OBufferStream()
    : buffer_(new uint8_t[kInitialCapacity]), capacity_(kInitialCapacity) {}

bool OBufferStream::MakeRoom(uint32_t count) {
  const uint64_t needed = uint64_t{length_} + count + kSpare;
  if (needed <= capacity_) return true;
  if (needed > kMaxCapacity) return false;
  uint64_t capacity = capacity_;
  while (capacity < needed) capacity = capacity == 0 ? kRestartCapacity : capacity * 2;
  if (capacity > kMaxCapacity) capacity = kMaxCapacity;
  std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
  if (length_ > 0) std::memcpy(grown.get(), buffer_.get(), length_);
  buffer_ = std::move(grown);
  capacity_ = static_cast<uint32_t>(capacity);
  return true;
}

int OBufferStream::Write(const void* data, int count) {
  if (count < 0 || !MakeRoom(static_cast<uint32_t>(count))) return -1;
  if (count > 0) std::memcpy(buffer_.get() + length_, data, static_cast<size_t>(count));
  length_ += static_cast<uint32_t>(count);
  return count;
}

void OBufferStream::Close() {
  buffer_.reset();
  capacity_ = 0;
  length_ = 0;
}

void OBufferStream::Finish() { Close(); }

std::string OBufferStream::Bytes() const {
  if (length_ == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(buffer_.get()), length_);
}
