#pragma once
// Abstract byte output stream. A derived writer that can fail records its last failure as an
// error code and an error kind (both 0 until then); the memory stream never sets them.

#include <cstdint>

class OBaseStream {
 public:
  virtual ~OBaseStream() = default;
  // Appends count bytes: count when written, a negative value on error.
  virtual int Write(const void* data, int count) = 0;
  virtual void Close() = 0;
  // Discards what was written so far where the stream supports it; nothing by default.
  virtual void Finish() {}

  int32_t ErrorCode() const { return m_errorCode; }
  int32_t ErrorKind() const { return m_errorKind; }

 protected:
  int32_t m_errorCode = 0;
  int32_t m_errorKind = 0;
};
