/*
 * Assembles a DNS response in two parts. The constructor echoes the question into a body buffer,
 * the record methods append resource records and count them, and Build puts the 12-byte header in
 * front from the id, flags and counts as they stand at that call. The question always starts right
 * after the header, so A and Cname name their owner with a compression pointer to offset 12. Raw
 * bytes, explicit data lengths and an overriding answer count let tests produce malformed answers.
 */
#include "tests/support/DnsAnswerBuilder.h"

#include <sstream>

namespace kvtest {

namespace {
constexpr uint16_t kClassIn = 1;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeCname = 5;
constexpr uint32_t kTimeToLive = 60;

// Writes big-endian (network order), high byte first: 0x8180 becomes 0x81, 0x80.
void Put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}
}  // namespace

DnsAnswerBuilder::DnsAnswerBuilder(const DnsQuery& query) : m_id(query.id) {
  std::vector<uint8_t> name = Name(query.name);
  m_body.insert(m_body.end(), name.begin(), name.end());
  Put16(m_body, query.type);
  Put16(m_body, query.klass);
}

DnsAnswerBuilder& DnsAnswerBuilder::Id(uint16_t id) {
  m_id = id;
  return *this;
}

DnsAnswerBuilder& DnsAnswerBuilder::Flags(uint16_t flags) {
  m_flags = flags;
  return *this;
}

DnsAnswerBuilder& DnsAnswerBuilder::AnswerCount(uint16_t count) {
  m_answerOverride = count;
  return *this;
}

DnsAnswerBuilder& DnsAnswerBuilder::A(const std::string& address) {
  return Record(Pointer(kQuestionOffset), kTypeA, Address(address));
}

DnsAnswerBuilder& DnsAnswerBuilder::Cname(const std::string& target) {
  return Record(Pointer(kQuestionOffset), kTypeCname, Name(target));
}

DnsAnswerBuilder& DnsAnswerBuilder::Record(const std::vector<uint8_t>& owner, uint16_t type,
                                           const std::vector<uint8_t>& data, int dataLength) {
  m_body.insert(m_body.end(), owner.begin(), owner.end());
  Put16(m_body, type);
  Put16(m_body, kClassIn);
  // The 32-bit TTL goes out as two 16-bit halves, high half first, so 60 becomes 00 00 00 3C.
  Put16(m_body, static_cast<uint16_t>(kTimeToLive >> 16));
  Put16(m_body, static_cast<uint16_t>(kTimeToLive));
  // A non-negative dataLength is written as given, even when it differs from data.size().
  Put16(m_body, static_cast<uint16_t>(dataLength < 0 ? data.size() : dataLength));
  m_body.insert(m_body.end(), data.begin(), data.end());
  ++m_answers;
  return *this;
}

DnsAnswerBuilder& DnsAnswerBuilder::Raw(const std::vector<uint8_t>& bytes) {
  m_body.insert(m_body.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<uint8_t> DnsAnswerBuilder::Build() const {
  std::vector<uint8_t> out;
  Put16(out, m_id);
  Put16(out, m_flags);
  // The question count is always one, matching the echoed question; the authority and additional
  // counts are zero.
  Put16(out, 1);
  Put16(out, static_cast<uint16_t>(m_answerOverride < 0 ? m_answers : m_answerOverride));
  Put16(out, 0);
  Put16(out, 0);
  out.insert(out.end(), m_body.begin(), m_body.end());
  return out;
}

std::vector<uint8_t> DnsAnswerBuilder::Name(const std::string& dotted) {
  std::vector<uint8_t> out;
  std::istringstream labels(dotted);
  std::string label;
  while (std::getline(labels, label, '.')) {
    // Empty labels from leading, trailing or doubled dots are skipped, so "a.b." and "a.b" encode
    // alike.
    if (label.empty()) continue;
    out.push_back(static_cast<uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
  return out;
}

std::vector<uint8_t> DnsAnswerBuilder::Pointer(uint16_t offset) {
  // The top two bits 11 mark a pointer, so offset 12 gives C0 0C.
  return {static_cast<uint8_t>(0xC0 | (offset >> 8)), static_cast<uint8_t>(offset)};
}

std::vector<uint8_t> DnsAnswerBuilder::Address(const std::string& dotted) {
  std::vector<uint8_t> out;
  std::istringstream parts(dotted);
  std::string part;
  while (std::getline(parts, part, '.')) out.push_back(static_cast<uint8_t>(std::stoi(part)));
  return out;
}

}  // namespace kvtest
