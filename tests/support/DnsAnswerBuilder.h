#pragma once
// Builds DNS answer datagrams for the fake DNS server, well-formed or broken on purpose: the
// header is written from the fields as set (counts included), records are appended as given.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/DnsQuery.h"

namespace kvtest {

class DnsAnswerBuilder {
 public:
  static constexpr uint16_t kFlagsOk = 0x8180;  // response, recursion desired and available
  static constexpr uint16_t kFlagTruncated = 0x0200;
  static constexpr uint16_t kRcodeNameError = 3;
  static constexpr uint16_t kQuestionOffset = 12;

  // Same id as the query, flags kFlagsOk, the question echoed, no answers.
  explicit DnsAnswerBuilder(const DnsQuery& query);

  DnsAnswerBuilder& Id(uint16_t id);
  DnsAnswerBuilder& Flags(uint16_t flags);
  // Overrides the answer count that the appended records would give.
  DnsAnswerBuilder& AnswerCount(uint16_t count);

  // A record for the question's name (a pointer to the question).
  DnsAnswerBuilder& A(const std::string& address);
  // CNAME record for the question's name, the target written out in full.
  DnsAnswerBuilder& Cname(const std::string& target);
  // Any record: owner name and data as raw bytes; the data length field is data.size() unless
  // dataLength is given.
  DnsAnswerBuilder& Record(const std::vector<uint8_t>& owner, uint16_t type,
                           const std::vector<uint8_t>& data, int dataLength = -1);
  // Raw bytes at the end (counted as nothing).
  DnsAnswerBuilder& Raw(const std::vector<uint8_t>& bytes);

  // Offset the next appended byte will have.
  size_t Size() const { return kHeaderBytes + m_body.size(); }
  std::vector<uint8_t> Build() const;

  static std::vector<uint8_t> Name(const std::string& dotted);
  static std::vector<uint8_t> Pointer(uint16_t offset);
  static std::vector<uint8_t> Address(const std::string& dotted);

 private:
  static constexpr size_t kHeaderBytes = 12;
  uint16_t m_id;
  uint16_t m_flags = kFlagsOk;
  uint16_t m_answers = 0;
  int m_answerOverride = -1;
  std::vector<uint8_t> m_body;
};

}  // namespace kvtest
