/*
 * Computes MD5 digests. Input enters through update, which fills a 64-byte buffer, runs Transform
 * on each full block and keeps the running length in bits in m_count. finalize pushes the padding
 * and the length through update itself, stores the state words into m_digest and sets m_finalized.
 * After that, update and finalize only print to stderr. The byte and stream constructors run the
 * whole sequence, while the default constructor leaves the object open for update calls.
 * hex_digest reads m_digest and renders it as text only after finalize.
 */
#include "commonlib/util/MD5.h"

#include <cstring>

namespace {

// The chaining state every digest starts from; the default constructor copies it into m_state.
constexpr uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Per-step shift amounts and sine-derived constants of the four rounds.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n always comes from kShift (4 to 23), so neither shift count reaches 32.
uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Reads four bytes with p[0] as the least significant, so bytes 01 02 03 04 give 0x04030201.
uint32_t LoadLittle(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The inverse of LoadLittle; 0x04030201 is written as 01 02 03 04.
void StoreLittle(uint32_t v, unsigned char* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Indexed by a 4-bit value, so only its first 16 characters are used.
const char kHexDigits[] = "0123456789abcdef";

}  // namespace

// m_finalized starts false from its member initializer, so a default-constructed object accepts
// update calls.
MD5::MD5() {
  std::memcpy(m_state, kInitialState, sizeof(m_state));
  m_count[0] = m_count[1] = 0;
  std::memset(m_buffer, 0, sizeof(m_buffer));
  std::memset(m_digest, 0, sizeof(m_digest));
  m_hex[0] = 0;
}

// Delegates to the default constructor first, so the state is initialised before the bytes are
// hashed.
MD5::MD5(const unsigned char* bytes, size_t length) : MD5() {
  update(bytes, length);
  finalize();
}

// A null stream returns before any read, so the object stays unfinalized and hex_digest yields "".
// fread returning 0 ends the loop on end of file and on a read error alike. The stream is closed
// in both cases, so the caller must not use it afterwards.
MD5::MD5(FILE* stream) : MD5() {
  if (stream == nullptr) return;
  unsigned char chunk[kFileChunk];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), stream)) > 0) update(chunk, n);
  fclose(stream);
  finalize();
}

void MD5::update(const unsigned char* bytes, size_t length) {
  if (m_finalized) {
    fputs("MD5::update:  Can't update a finalized digest!\n", stderr);
    return;
  }
  // Bytes already waiting in the buffer, taken before the count advances. For example, after 70
  // bytes the count is 560 bits, 560 >> 3 = 70, and 70 % 64 = 6.
  size_t used = (m_count[0] >> 3) % kBlock;
  // The two 32-bit words are joined into 64 bits so a carry out of the low word reaches the high
  // word.
  const uint64_t bits = (uint64_t(m_count[1]) << 32 | m_count[0]) + uint64_t(length) * 8;
  m_count[0] = static_cast<uint32_t>(bits);
  m_count[1] = static_cast<uint32_t>(bits >> 32);
  while (length > 0) {
    // Copies the smaller of the remaining input and the room left in the block.
    const size_t take = length < kBlock - used ? length : kBlock - used;
    std::memcpy(m_buffer + used, bytes, take);
    used += take;
    bytes += take;
    length -= take;
    // Only a full block is transformed; a partial block waits in m_buffer for the next update or
    // for finalize.
    if (used == kBlock) {
      Transform(m_buffer);
      used = 0;
    }
  }
}

void MD5::finalize() {
  if (m_finalized) {
    fputs("MD5::finalize:  Already finalized this digest!\n", stderr);
    return;
  }
  // The length is captured before padding, because the padding below goes through update and
  // advances m_count.
  unsigned char lengthBytes[8];
  StoreLittle(m_count[0], lengthBytes);
  StoreLittle(m_count[1], lengthBytes + 4);
  const size_t used = (m_count[0] >> 3) % kBlock;
  // Pads so the buffered count lands on 56 of 64, leaving exactly 8 bytes for the length. For
  // example, used 6 gives 50 padding bytes, and 56 + 8 fills the block. Used 60 gives 60 bytes,
  // reaching 120, which is 56 mod 64. Used 56 gives a full 64.
  const size_t padLength = used < 56 ? 56 - used : 120 - used;
  // The first byte is 0x80 and the rest are zero. The largest padLength is 64, which fits in the
  // 72 bytes.
  unsigned char padding[kBlock + 8] = {0x80};
  update(padding, padLength);
  update(lengthBytes, sizeof(lengthBytes));
  // Each state word is written little-endian, m_state[0] first.
  for (int i = 0; i < 4; ++i) StoreLittle(m_state[i], m_digest + 4 * i);
  std::memset(m_buffer, 0, sizeof(m_buffer));
  m_finalized = true;
}

// Rebuilds the digits into m_hex on each call. The pointer stays valid while the object lives.
const char* MD5::hex_digest() {
  if (!m_finalized) {
    fputs("MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n", stderr);
    m_hex[0] = 0;
    return m_hex;
  }
  for (int i = 0; i < 16; ++i) {
    m_hex[2 * i] = kHexDigits[m_digest[i] >> 4];
    m_hex[2 * i + 1] = kHexDigits[m_digest[i] & 0x0F];
  }
  m_hex[kHexLength] = 0;
  return m_hex;
}

// Writes kHexLength + 1 characters, the last being the terminator. Each digit is ASCII, so
// widening it is a plain cast.
void MD5::hex_digest(wchar_t* buffer) const {
  if (!m_finalized || buffer == nullptr) return;
  for (int i = 0; i < 16; ++i) {
    buffer[2 * i] = static_cast<wchar_t>(kHexDigits[m_digest[i] >> 4]);
    buffer[2 * i + 1] = static_cast<wchar_t>(kHexDigits[m_digest[i] & 0x0F]);
  }
  buffer[kHexLength] = 0;
}

// Each block runs 64 steps in four rounds of 16. Each round has its own mixing function f and its
// own order g of message words. For example, step 17 uses word (85 + 1) % 16 = 6, step 33 uses (99
// + 5) % 16 = 8, and step 49 uses 343 % 16 = 7.
void MD5::Transform(const unsigned char* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLittle(block + 4 * i);
  uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
  for (int step = 0; step < 64; ++step) {
    uint32_t f;
    int g;
    if (step < 16) {
      f = (b & c) | (~b & d);
      g = step;
    } else if (step < 32) {
      f = (b & d) | (c & ~d);
      g = (5 * step + 1) % 16;
    } else if (step < 48) {
      f = b ^ c ^ d;
      g = (3 * step + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * step) % 16;
    }
    const uint32_t rotated = RotateLeft(a + f + kSine[step] + x[g], kShift[step]);
    // Rotates the four working words so each step updates a different one. The sums are added back
    // into m_state after the 64 steps.
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
}
