#include "commonlib/core/IBufferStream.h"

#include <cstring>
#include <limits>
#include <utility>

IBufferStream::IBufferStream(const void* data, uint32_t size)
    : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0), ownsData_(false) {}

IBufferStream::IBufferStream(std::string bytes) : ownsData_(true), owned_(std::move(bytes)) {
  data_ = reinterpret_cast<const uint8_t*>(owned_.data());
  size_ = owned_.size() > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(owned_.size());
}

IBufferStream::~IBufferStream() { Close(); }

int IBufferStream::Read(void* buffer, int count) {
  if (position_ == size_) return 0;
  if (count < 0 || static_cast<uint32_t>(count) > Remaining()) return -1;
  if (count > 0) std::memcpy(buffer, data_ + position_, static_cast<size_t>(count));
  position_ += static_cast<uint32_t>(count);
  return count;
}

int64_t IBufferStream::Size() { return size_; }

void IBufferStream::Close() {
  if (ownsData_) {
    std::string().swap(owned_);
    data_ = nullptr;
  }
  size_ = 0;
  position_ = 0;
}
