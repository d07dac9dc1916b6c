// Fuzz target for the DNS answer parser: a datagram from the network, at most the size of the
// receive buffer. The query id is the datagram's own, so the fuzzer reaches the records.
// Properties: nothing is filled in unless the answer parses; a parsed answer yields dotted
// addresses and names no longer than the limit; leaving the aliases out changes nothing else.

#include <cstdint>
#include <string>
#include <vector>

#include "commonlib/http/DnsClient.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr char kName[] = "DnsAnswer";

bool IsDottedQuad(const std::string& text) {
  int parts = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t dot = text.find('.', at);
    if (dot == std::string::npos) dot = text.size();
    const std::string part = text.substr(at, dot - at);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    if (std::stoi(part) > 255 || (part.size() > 1 && part[0] == '0')) return false;
    ++parts;
    at = dot + 1;
  }
  return parts == 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > DnsClient::kAnswerBufferSize) return 0;
  const std::string datagram = fuzzsupport::Bytes(data, size);
  const auto* bytes = reinterpret_cast<const uint8_t*>(datagram.data());
  const uint16_t id = size >= 2 ? static_cast<uint16_t>(bytes[0] << 8 | bytes[1]) : 0;

  const std::vector<std::string> before = {"left as it was"};
  std::vector<std::string> addresses = before;
  std::vector<std::string> aliases = before;
  const DnsClient::Answer answer = DnsClient::ParseAnswer(bytes, size, id, addresses, &aliases);
  if (answer != DnsClient::Answer::kParsed) {
    if (addresses != before || aliases != before) fuzzsupport::Broken(kName, "an unparsed answer changed the lists");
  } else {
    const size_t records = size >= 8 ? static_cast<size_t>(bytes[6] << 8 | bytes[7]) : 0;
    if (addresses.size() + aliases.size() > records) fuzzsupport::Broken(kName, "more values than records");
    for (const auto& address : addresses) {
      if (!IsDottedQuad(address)) fuzzsupport::Broken(kName, "address not dotted: " + address);
    }
    for (const auto& alias : aliases) {
      if (alias.size() > DnsClient::kMaxNameLength) fuzzsupport::Broken(kName, "alias over the name limit");
    }
  }

  std::vector<std::string> plain = before;
  const DnsClient::Answer withoutAliases = DnsClient::ParseAnswer(bytes, size, id, plain, nullptr);
  // Aliases are decoded only when asked for, so only an undecodable alias may tell the two apart.
  if (answer == DnsClient::Answer::kParsed) {
    if (withoutAliases != answer || plain != addresses) fuzzsupport::Broken(kName, "aliases changed the addresses");
  } else if (answer == DnsClient::Answer::kIgnored && withoutAliases != answer) {
    fuzzsupport::Broken(kName, "an ignored answer parsed without aliases");
  }
  // The wrong id is never the awaited answer.
  std::vector<std::string> foreign = before;
  if (size >= 2 && DnsClient::ParseAnswer(bytes, size, static_cast<uint16_t>(id + 1), foreign, nullptr) !=
                       DnsClient::Answer::kIgnored) {
    fuzzsupport::Broken(kName, "an answer to another query was taken");
  }
  return 0;
}
