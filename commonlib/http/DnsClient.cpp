/*
 * Builds one DNS A query in a fixed buffer and sends it over UDP. It then waits in short slices
 * for a datagram from the same resolver and port. ParseAnswer accepts a datagram by id and flags,
 * then walks it record by record through AnswerReader, which checks every offset against the
 * datagram's end and follows compression pointers up to a jump limit. The caller's vectors are
 * written only when a whole answer parses.
 */
#include "commonlib/http/DnsClient.h"

#include <cstring>

#include "commonlib/util/StringUtils.h"
#include "platform/Clock.h"
#include "platform/Process.h"

namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxLabelLength = 63;
constexpr uint16_t kFlagsQuery = 0x0100;
// Masked out before the flags are compared, so these two bits may take either value; any other
// difference, such as a truncation bit or a nonzero error code, gets the datagram ignored.
constexpr uint16_t kFlagsIgnored = 0x0400 | 0x0080;  // authoritative, recursion available
constexpr uint16_t kFlagsAnswer = 0x8100;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeCname = 5;
constexpr uint16_t kClassIn = 1;
constexpr uint8_t kPointerTag = 0xC0;
// A name of at most kMaxNameLength bytes needs far fewer jumps; more means a loop.
constexpr int kMaxPointerJumps = 64;

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void Write16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

// Reads names and fields of one datagram; every read is checked against its end.
class AnswerReader {
 public:
  AnswerReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  // Written as a subtraction so that offset plus count cannot overflow.
  bool Has(size_t offset, size_t count) const { return offset <= m_size && count <= m_size - offset; }

  // Decodes the name at offset; next = offset just past the name in the record.
  bool DecodeName(size_t offset, std::string& name, size_t& next) const {
    name.clear();
    bool jumped = false;
    int jumps = 0;
    for (;;) {
      if (!Has(offset, 1)) return false;
      uint8_t length = m_data[offset];
      if (length == 0) {
        if (!jumped) next = offset + 1;
        if (!name.empty()) name.pop_back();
        return true;
      }
      // Any length byte above 63 is taken as a compression pointer whose low 14 bits give the
      // target: 0xC00C masked with ~0xC000 jumps to offset 12.
      if (length > kMaxLabelLength) {
        if (!Has(offset, 2) || ++jumps > kMaxPointerJumps) return false;
        // next records the position after the first pointer only; later pointers, and a
        // terminating zero reached after a jump, leave it alone.
        if (!jumped) next = offset + 2;
        jumped = true;
        offset = static_cast<size_t>(Read16(m_data + offset) & ~(kPointerTag << 8));
        continue;
      }
      if (!Has(offset + 1, length)) return false;
      name.append(reinterpret_cast<const char*>(m_data + offset + 1), length);
      name.push_back('.');
      // The trailing "." is dropped at the end, so one byte of slack.
      if (name.size() > DnsClient::kMaxNameLength + 1) return false;
      offset += 1 + length;
    }
  }

  bool SkipName(size_t offset, size_t& next) const {
    std::string ignored;
    return DecodeName(offset, ignored, next);
  }

  uint16_t U16(size_t offset) const { return Read16(m_data + offset); }
  const uint8_t* At(size_t offset) const { return m_data + offset; }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

constexpr size_t kQuestionTail = 4;  // type, class
constexpr size_t kRecordFixed = 10;  // type, class, time to live, data length

}  // namespace

size_t DnsClient::BuildQuery(const std::string& name, uint16_t id, uint8_t* buffer, size_t capacity) {
  if (capacity < kHeaderSize + 1 + kQuestionTail) return 0;
  // Zeroing leaves the answer, authority and additional counts at 0.
  std::memset(buffer, 0, capacity);
  Write16(buffer, id);
  Write16(buffer + 2, kFlagsQuery);
  Write16(buffer + 4, 1);
  size_t at = kHeaderSize;
  size_t start = 0;
  // Splits on dots and skips empty labels, so "a..b" encodes like "a.b"; "ab.c" fills bytes 12 to
  // 17 with the labels and the root zero, adds type and class, and returns 22.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    size_t length = dot - start;
    if (length > kMaxLabelLength) return 0;
    if (length > 0) {
      if (at + 1 + length + 1 + kQuestionTail > capacity) return 0;
      buffer[at] = static_cast<uint8_t>(length);
      std::memcpy(buffer + at + 1, name.data() + start, length);
      at += 1 + length;
    }
    start = dot + 1;
  }
  buffer[at++] = 0;
  Write16(buffer + at, kTypeA);
  Write16(buffer + at + 2, kClassIn);
  return at + kQuestionTail;
}

DnsClient::Answer DnsClient::ParseAnswer(const uint8_t* data, size_t size, uint16_t id,
                                         std::vector<std::string>& addresses, std::vector<std::string>* aliases) {
  AnswerReader reader(data, size);
  if (!reader.Has(0, kHeaderSize)) return Answer::kIgnored;
  if (reader.U16(0) != id) return Answer::kIgnored;
  if ((reader.U16(2) & ~kFlagsIgnored) != kFlagsAnswer) return Answer::kIgnored;
  uint16_t questions = reader.U16(4);
  uint16_t answers = reader.U16(6);
  // A reply without an answer record is ignored, not failed.
  if (answers < 1) return Answer::kIgnored;

  // A record that starts past the end is missing (a short datagram, ignored); a name that starts
  // inside it and cannot be decoded fails the query.
  size_t offset = kHeaderSize;
  // Question entries are only skipped; their name is not compared with the one asked.
  for (uint16_t i = 0; i < questions; ++i) {
    if (!reader.Has(offset, 1)) return Answer::kIgnored;
    if (!reader.SkipName(offset, offset)) return Answer::kUndecodable;
    if (!reader.Has(offset, kQuestionTail)) return Answer::kIgnored;
    offset += kQuestionTail;
  }
  std::vector<std::string> foundAddresses;
  std::vector<std::string> foundAliases;
  for (uint16_t i = 0; i < answers; ++i) {
    if (!reader.Has(offset, 1)) return Answer::kIgnored;
    if (!reader.SkipName(offset, offset)) return Answer::kUndecodable;
    if (!reader.Has(offset, kRecordFixed)) return Answer::kIgnored;
    uint16_t type = reader.U16(offset);
    // The data length follows type, class and time to live (2 + 2 + 4 bytes).
    uint16_t dataLength = reader.U16(offset + 8);
    size_t dataStart = offset + kRecordFixed;
    if (!reader.Has(dataStart, dataLength)) return Answer::kIgnored;
    if (type == kTypeA) {
      if (dataLength < 4) return Answer::kIgnored;
      const uint8_t* a = reader.At(dataStart);
      foundAddresses.push_back(FormatA("%d.%d.%d.%d", a[0], a[1], a[2], a[3]));
    } else if (type == kTypeCname && aliases) {
      std::string alias;
      size_t ignored = 0;
      if (!reader.DecodeName(dataStart, alias, ignored)) return Answer::kUndecodable;
      foundAliases.push_back(alias);
    }
    offset = dataStart + dataLength;
  }
  // Committed only here, so a datagram that is ignored or undecodable leaves the caller's vectors
  // as they were.
  addresses = std::move(foundAddresses);
  if (aliases) *aliases = std::move(foundAliases);
  return Answer::kParsed;
}

bool DnsClient::Open() {
  Close();
  if (!m_socket.Open()) return false;
  m_queryBuffer.assign(kQueryBufferSize, 0);
  // Every query of this client carries the same id, the low 16 bits of the process id.
  m_queryId = static_cast<uint16_t>(platform::CurrentProcessId() & 0xFFFF);
  m_open = true;
  return true;
}

void DnsClient::Close() {
  m_socket.Close();
  m_queryBuffer.clear();
  m_queryBuffer.shrink_to_fit();
  m_open = false;
}

bool DnsClient::Query(const std::string& name, uint32_t server, std::vector<std::string>& addresses,
                      std::vector<std::string>* aliases, uint32_t& elapsed) {
  if (!m_open || name.empty()) return false;
  size_t length = BuildQuery(name, m_queryId, m_queryBuffer.data(), m_queryBuffer.size());
  if (length == 0) return false;
  // A failed or short send fails the query before the vectors are emptied.
  if (m_socket.SendTo(m_queryBuffer.data(), length, server, kPort) != static_cast<int>(length)) return false;

  addresses.clear();
  if (aliases) aliases->clear();
  uint32_t start = platform::TickCount();
  uint8_t answer[kAnswerBufferSize];
  for (;;) {
    if (m_socket.WaitReadable(kWaitSliceMs)) {
      uint32_t from = 0;
      uint16_t fromPort = 0;
      int received = m_socket.ReceiveFrom(answer, sizeof answer, &from, &fromPort);
      // Only the asked resolver's answers count; anyone else's datagrams are ignored.
      if (received > 0 && from == server && fromPort == kPort) {
        switch (ParseAnswer(answer, static_cast<size_t>(received), m_queryId, addresses, aliases)) {
          case Answer::kParsed:
            elapsed = platform::TickCount() - start;
            return true;
          case Answer::kUndecodable:
            return false;
          case Answer::kIgnored:
            break;
        }
      }
    }
    // Checked after every slice, whether or not a datagram came, so a stream of ignored datagrams
    // cannot stretch the wait; the unsigned subtraction stays correct across a tick-counter wrap.
    if (platform::TickCount() - start > m_waitLimitMs || StopRequested()) {
      elapsed = kTimedOutElapsed;
      return false;
    }
  }
}
