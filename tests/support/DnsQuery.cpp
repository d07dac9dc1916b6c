/*
 * Parses a received query: the header's id and flags, the question name rebuilt label by label
 * into dotted form, then the type and class after the terminating zero byte.
 */
#include "tests/support/DnsQuery.h"

namespace kvtest {

namespace {
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
constexpr size_t kHeaderSize = 12;
}  // namespace

bool DnsQuery::Parse(const uint8_t* data, size_t size, DnsQuery& query) {
  // The smallest accepted query is the header, a root-name byte and four bytes of type and class.
  if (size < kHeaderSize + 5) return false;
  query = DnsQuery{};
  query.raw.assign(data, data + size);
  query.id = Read16(data);
  query.flags = Read16(data + 2);
  size_t at = kHeaderSize;
  while (at < size && data[at] != 0) {
    size_t length = data[at];
    // Any length above 63 is rejected, which includes compression pointers (0xC0 and up).
    if (length > 63 || at + 1 + length >= size) return false;
    if (!query.name.empty()) query.name.push_back('.');
    query.name.append(reinterpret_cast<const char*>(data + at + 1), length);
    at += 1 + length;
  }
  if (at + 5 > size) return false;
  query.type = Read16(data + at + 1);
  query.klass = Read16(data + at + 3);
  return true;
}

}  // namespace kvtest
