#pragma once
// One query as the fake DNS server received it.

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

struct DnsQuery {
  uint16_t id = 0;
  uint16_t flags = 0;
  std::string name;  // dotted, without the final dot
  uint16_t type = 0;
  uint16_t klass = 0;
  std::vector<uint8_t> raw;
  uint32_t fromAddress = 0;  // the asker, network byte order (set by the fake server)
  uint16_t fromPort = 0;

  // Parses a well-formed query datagram (no compression). False when it is not one.
  static bool Parse(const uint8_t* data, size_t size, DnsQuery& query);
};

}  // namespace kvtest
