#pragma once
// The MD5 message digest (RFC 1321) of a byte block or of a whole file stream.

#include <cstddef>
#include <cstdint>
#include <cstdio>

class MD5 {
 public:
  static constexpr size_t kHexLength = 32;

  MD5();
  // Digest of the bytes; the object is finalized.
  MD5(const unsigned char* bytes, size_t length);
  // Digest of everything left in the stream, read in pieces of kFileChunk bytes; the stream is
  // closed here. A null stream leaves the object without a digest.
  explicit MD5(FILE* stream);
  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;

  void update(const unsigned char* bytes, size_t length);
  void finalize();

  // 32 lower-case hexadecimal digits; "" before finalize. Points into this object.
  const char* hex_digest();
  // The same digits into a caller's buffer of kHexLength + 1 wide characters; untouched before
  // finalize.
  void hex_digest(wchar_t* buffer) const;

 private:
  static constexpr size_t kFileChunk = 1024;
  static constexpr size_t kBlock = 64;

  void Transform(const unsigned char* block);

  uint32_t m_state[4];
  uint32_t m_count[2];  // message length in bits, low word first
  unsigned char m_buffer[kBlock];
  unsigned char m_digest[16];
  bool m_finalized = false;
  char m_hex[kHexLength + 1];
};
