#pragma once
// Abstract byte input stream.

#include <cstdint>

class IBaseStream {
 public:
  virtual ~IBaseStream() = default;
  // Copies count bytes into buffer: count when done, 0 when nothing is left, -1 when fewer than
  // count bytes remain or on error.
  virtual int Read(void* buffer, int count) = 0;
  virtual int64_t Size() = 0;
  virtual void Close() = 0;
};
