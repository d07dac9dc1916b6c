// Query packets and answer parsing of the DNS client, without a network.

#include "commonlib/http/DnsClient.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/DnsAnswerBuilder.h"

using kvtest::DnsAnswerBuilder;
using kvtest::DnsQuery;

namespace {

// Transaction id put into every built query and demanded of every answer; the header check below
// shows it written big-endian as 0x4A, 0x7B.
constexpr uint16_t kId = 0x4A7B;
// DNS record type codes for hand-built records: A is 1, CNAME 5 and MX 15.
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeCname = 5;
constexpr uint16_t kTypeMx = 15;

// Builds into a buffer of the client's full query size, then trims it to the returned length, so a
// name BuildQuery refuses (length 0) comes back as an empty vector.
std::vector<uint8_t> Query(const std::string& name) {
  std::vector<uint8_t> buffer(DnsClient::kQueryBufferSize);
  size_t length = DnsClient::BuildQuery(name, kId, buffer.data(), buffer.size());
  buffer.resize(length);
  return buffer;
}

// Reads the built query back through the support's DnsQuery so the answer builders can echo its
// question; a failed parse is reported, but the test still goes on with whatever the query holds.
DnsQuery AQuery(const std::string& name) {
  std::vector<uint8_t> bytes = Query(name);
  DnsQuery query;
  EXPECT_TRUE(DnsQuery::Parse(bytes.data(), bytes.size(), query));
  return query;
}

// Joins the parts in order, for datagrams the builder cannot make on its own, such as a record cut
// off after a few bytes.
std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace

// 33 bytes is 12 header bytes, the labels 3+abc, 7+example and 3+com (4 + 8 + 4 = 16 bytes), the
// zero root label, then two bytes of type and two of class.
TEST(DnsClientQuery, LabelsAreLengthPrefixedAndTheHeaderAsksForRecursion) {
  std::vector<uint8_t> packet = Query("abc.example.com");
  ASSERT_EQ(packet.size(), 33u);  // 12 header + 16 label bytes + zero + type + class
  // Id, then flags 0x0100 with only the recursion-desired bit set, one question, and zero answer,
  // authority and additional counts.
  const uint8_t header[] = {0x4A, 0x7B, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(packet.data(), header, sizeof header));
  // Every label goes out as its length byte followed by its bytes and ends with the zero root
  // label; then type 1 (A) and class 1, both big-endian.
  const uint8_t question[] = {3, 'a', 'b', 'c', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0, 1, 0, 1};
  EXPECT_EQ(0, std::memcmp(packet.data() + 12, question, sizeof question));
}

// A doubled, trailing or leading dot gives a zero-length label, and the client drops it instead of
// writing a zero byte that would end the name early.
TEST(DnsClientQuery, EmptyLabelsAreLeftOut) {
  for (const char* name : {"abc..example.com", "abc.example.com.", ".abc.example.com"}) {
    EXPECT_EQ(Query(name), Query("abc.example.com")) << name;
  }
}

TEST(DnsClientQuery, NamesThatCannotBeEncodedAreRefused) {
  // One byte over the 63 that a label's length byte may hold.
  EXPECT_TRUE(Query(std::string(64, 'a') + ".com").empty()) << "label over 63 bytes";
  std::string longName;
  while (longName.size() < 300) longName += "abcdefghij.";
  // The loop stops at 28 labels of ten letters, 308 characters. Each label is valid on its own, so
  // only the total length can refuse the name.
  EXPECT_TRUE(Query(longName).empty()) << "does not fit the query buffer";
  // 63 bytes is the longest label that is accepted, one under the refused case above.
  EXPECT_FALSE(Query(std::string(63, 'a') + ".com").empty());
}

using Answer = DnsClient::Answer;

// Readable verdict names for failure messages; "?" covers a value outside the three enumerators.
const char* Name(Answer answer) {
  switch (answer) {
    case Answer::kIgnored: return "ignored";
    case Answer::kParsed: return "parsed";
    case Answer::kUndecodable: return "undecodable";
  }
  return "?";
}

// One datagram with its expected verdict; the two lists are compared only when the verdict is
// kParsed.
struct AnswerCase {
  const char* what;
  std::vector<uint8_t> datagram;
  Answer expected;
  std::vector<std::string> addresses;
  std::vector<std::string> aliases;
};

// Parses every case into lists that start out stale; only a parsed answer may change them.
void Check(const std::vector<AnswerCase>& cases) {
  for (const AnswerCase& c : cases) {
    std::vector<std::string> addresses = {"stale"};
    std::vector<std::string> aliases = {"stale"};
    // Aliases go by pointer so a caller can also ask for none, as
    // AliasesAreNotDecodedWhenNotAskedFor does with nullptr.
    Answer answer = DnsClient::ParseAnswer(c.datagram.data(), c.datagram.size(), kId, addresses, &aliases);
    EXPECT_EQ(answer, c.expected) << c.what << ": " << Name(answer);
    if (c.expected != Answer::kParsed) {
      EXPECT_EQ(addresses, std::vector<std::string>{"stale"}) << c.what;
      EXPECT_EQ(aliases, std::vector<std::string>{"stale"}) << c.what;
      continue;
    }
    // The lists are compared whole against lists without the sentinel, so a parsed answer must
    // replace the stale contents, not append to them.
    EXPECT_EQ(addresses, c.addresses) << c.what;
    EXPECT_EQ(aliases, c.aliases) << c.what;
  }
}

TEST(DnsClientAnswer, AcceptanceAndParsing) {
  // The question name starts at offset 12, right after the header. Pointer(12) in the records
  // below therefore names the queried host, and Pointer(15), three bytes on, skips its first
  // two-letter label.
  DnsQuery q = AQuery("dl.kavro.test");
  // 63 + 1 + 62 + 1 + 1 bytes: the longest alias expected to parse, two bytes under the 130-byte
  // alias that HostileNamesAreUndecodable refuses.
  std::string maxTarget = std::string(63, 'x') + "." + std::string(62, 'y') + ".z";  // 128 bytes

  // Flags 0x8500 set the response, authoritative and recursion-desired bits without
  // recursion-available and still parse. 0x8183 carries RCODE 3, 0x8380 sets the truncation bit
  // and 0x0100 lacks the response bit; each of these is ignored, not failed. The same holds for a
  // wrong id, zero answers, an answer count above the records present, and record data that runs
  // out or is shorter than four address bytes.
  Check({
      {"one A record", DnsAnswerBuilder(q).A("10.1.2.3").Build(), Answer::kParsed, {"10.1.2.3"}, {}},
      {"A records in answer order", DnsAnswerBuilder(q).A("10.0.0.2").A("10.0.0.1").Build(), Answer::kParsed,
       {"10.0.0.2", "10.0.0.1"}, {}},
      {"CNAME then A", DnsAnswerBuilder(q).Cname("edge.cdn.test").A("10.9.9.9").Build(), Answer::kParsed,
       {"10.9.9.9"}, {"edge.cdn.test"}},
      {"only a CNAME", DnsAnswerBuilder(q).Cname("edge.cdn.test").Build(), Answer::kParsed, {}, {"edge.cdn.test"}},
      {"other types are skipped", DnsAnswerBuilder(q).Record(DnsAnswerBuilder::Pointer(12), kTypeMx, {0, 10, 0}).A("10.0.0.7").Build(),
       Answer::kParsed, {"10.0.0.7"}, {}},
      {"authoritative, no recursion available", DnsAnswerBuilder(q).Flags(0x8500).A("10.0.0.1").Build(), Answer::kParsed,
       {"10.0.0.1"}, {}},
      {"name of 128 bytes", DnsAnswerBuilder(q).Cname(maxTarget).Build(), Answer::kParsed, {}, {maxTarget}},
      {"alias through a valid pointer",
       DnsAnswerBuilder(q).Record(DnsAnswerBuilder::Pointer(12), kTypeCname, DnsAnswerBuilder::Pointer(15)).Build(),
       Answer::kParsed, {}, {"kavro.test"}},

      // Not the awaited answer, or records that cannot be read: the wait goes on.
      {"foreign id", DnsAnswerBuilder(q).Id(kId + 1).A("10.0.0.1").Build(), Answer::kIgnored, {}, {}},
      {"name error (RCODE 3)", DnsAnswerBuilder(q).Flags(0x8183).A("10.0.0.1").Build(), Answer::kIgnored, {}, {}},
      {"truncated", DnsAnswerBuilder(q).Flags(0x8380).A("10.0.0.1").Build(), Answer::kIgnored, {}, {}},
      {"not a response", DnsAnswerBuilder(q).Flags(0x0100).A("10.0.0.1").Build(), Answer::kIgnored, {}, {}},
      {"no answers", DnsAnswerBuilder(q).Build(), Answer::kIgnored, {}, {}},
      {"shorter than a header", std::vector<uint8_t>{0x4A, 0x7B, 0x81, 0x80, 0, 1}, Answer::kIgnored, {}, {}},
      {"more answers counted than present", DnsAnswerBuilder(q).A("10.0.0.1").AnswerCount(2).Build(), Answer::kIgnored,
       {}, {}},
      {"record data past the end", DnsAnswerBuilder(q).Record(DnsAnswerBuilder::Pointer(12), kTypeA, {10, 0, 0, 1}, 40).Build(),
       Answer::kIgnored, {}, {}},
      {"A record shorter than an address", DnsAnswerBuilder(q).Record(DnsAnswerBuilder::Pointer(12), kTypeA, {10, 0}).Build(),
       Answer::kIgnored, {}, {}},
      {"record header cut off", Bytes({DnsAnswerBuilder(q).AnswerCount(1).Build(), DnsAnswerBuilder::Pointer(12), {0, 1, 0}}),
       Answer::kIgnored, {}, {}},
  });
}

// Names that cannot be decoded, wherever they stand in the awaited answer, fail the query at once;
// decoding never reads outside the datagram (the address sanitizer build would see it).
TEST(DnsClientAnswer, HostileNamesAreUndecodable) {
  DnsQuery q = AQuery("dl.kavro.test");
  // The size of the answer before any record is the offset where the first record begins, so
  // Pointer(self) makes a record's owner name point at itself.
  const size_t firstRecord = DnsAnswerBuilder(q).Size();
  const uint16_t self = static_cast<uint16_t>(firstRecord);
  // Two bytes past the 128-byte maximum accepted in AcceptanceAndParsing, the limit seen from the
  // refusing side.
  std::string longTarget = std::string(63, 'x') + "." + std::string(63, 'y') + ".zz";  // 130 bytes
  // Two labels of 60 bytes, then a pointer back to the first one: 60 + 60 + 60 bytes and on.
  std::vector<uint8_t> label60(61, 'p');
  // A length byte of 60 followed by 60 letters.
  label60[0] = 60;
  // An answer record whose owner is a two-byte pointer has 2 + 2 type + 2 class + 4 TTL + 2 data
  // length = 12 bytes before its data, so chainStart is the offset of the CNAME's first data byte.
  const uint16_t chainStart = static_cast<uint16_t>(firstRecord + 12);  // the CNAME's data

  // Pointer(chainStart + 2) lands on the second pointer, which points back at the first, and the
  // one-letter label loops back to itself; a reader that followed pointers blindly would never
  // stop. An offset of 0x3FF0 lies far beyond a datagram of this size. None of these cases may
  // yield addresses or aliases.
  Check({
      // Compression loops.
      {"owner pointer to itself", DnsAnswerBuilder(q).Record(DnsAnswerBuilder::Pointer(self), kTypeA, {10, 0, 0, 1}).Build(),
       Answer::kUndecodable, {}, {}},
      {"alias looping back through a label",
       DnsAnswerBuilder(q)
           .Record(DnsAnswerBuilder::Pointer(12), kTypeCname, Bytes({{1, 'a'}, DnsAnswerBuilder::Pointer(chainStart)}))
           .Build(),
       Answer::kUndecodable, {}, {}},
      {"two pointers pointing at each other",
       DnsAnswerBuilder(q)
           .Record(DnsAnswerBuilder::Pointer(12), kTypeCname,
                   Bytes({DnsAnswerBuilder::Pointer(chainStart + 2), DnsAnswerBuilder::Pointer(chainStart)}))
           .Build(),
       Answer::kUndecodable, {}, {}},
      // Pointers outside the datagram.
      {"owner pointer far past the datagram",
       DnsAnswerBuilder(q).Record(DnsAnswerBuilder::Pointer(0x3FF0), kTypeA, {10, 0, 0, 1}).Build(), Answer::kUndecodable,
       {}, {}},
      {"alias pointer just past the datagram",
       [&] {
         // The CNAME data is a pointer whose offset is still 0, to be set once the datagram's
         // length is known.
         std::vector<uint8_t> datagram = DnsAnswerBuilder(q).Record(DnsAnswerBuilder::Pointer(12), kTypeCname, {0xC0, 0}).Build();
         // The pointer now targets the offset equal to the datagram's own length, one byte past
         // its end. Only the low byte is set, which relies on the datagram being shorter than 256
         // bytes.
         datagram[datagram.size() - 1] = static_cast<uint8_t>(datagram.size());
         return datagram;
       }(),
       Answer::kUndecodable, {}, {}},
      {"pointer cut after its first byte", Bytes({DnsAnswerBuilder(q).AnswerCount(1).Build(), {0xC0}}),
       Answer::kUndecodable, {}, {}},
      // Truncated labels.
      {"owner label running past the end", Bytes({DnsAnswerBuilder(q).AnswerCount(1).Build(), {20, 'a', 'b'}}),
       Answer::kUndecodable, {}, {}},
      {"alias label longer than its record",
       Bytes({DnsAnswerBuilder(q).Record(DnsAnswerBuilder::Pointer(12), kTypeCname, {30, 'a', 'b', 'c'}).Build()}),
       Answer::kUndecodable, {}, {}},
      {"name without its final zero byte", Bytes({DnsAnswerBuilder(q).AnswerCount(1).Build(), {3, 'a', 'b', 'c'}}),
       Answer::kUndecodable, {}, {}},
      // Over-long names.
      {"alias of 130 bytes", DnsAnswerBuilder(q).Cname(longTarget).Build(), Answer::kUndecodable, {}, {}},
      {"owner name of 130 bytes",
       DnsAnswerBuilder(q).Record(DnsAnswerBuilder::Name(longTarget), kTypeA, {10, 0, 0, 1}).Build(), Answer::kUndecodable,
       {}, {}},
      {"alias growing through a pointer back to its own labels",
       DnsAnswerBuilder(q)
           .Record(DnsAnswerBuilder::Pointer(12), kTypeCname, Bytes({label60, label60, DnsAnswerBuilder::Pointer(chainStart)}))
           .Build(),
       Answer::kUndecodable, {}, {}},
  });
}

// Every prefix from 0 bytes up to one byte short of the full answer is tried, so a cut falls
// inside the header, the question, the CNAME's name and the A record's data in turn.
TEST(DnsClientAnswer, EveryTruncationOfAValidAnswerIsRefusedWithoutReadingPastIt) {
  DnsQuery q = AQuery("dl.kavro.test");
  std::vector<uint8_t> full = DnsAnswerBuilder(q).Cname("edge.cdn.test").A("10.0.0.1").Build();
  for (size_t size = 0; size < full.size(); ++size) {
    // A copy of exactly `size` bytes, so a read past it is caught by the address sanitizer.
    std::unique_ptr<uint8_t[]> cut(new uint8_t[size ? size : 1]);
    std::memcpy(cut.get(), full.data(), size);
    std::vector<std::string> addresses;
    std::vector<std::string> aliases;
    // Either failing verdict is accepted, since a cut can make the answer merely ignored or make a
    // name undecodable.
    EXPECT_NE(DnsClient::ParseAnswer(cut.get(), size, kId, addresses, &aliases), Answer::kParsed) << size;
    // Even when the A record is complete, a shorter datagram must leave no address behind.
    EXPECT_TRUE(addresses.empty()) << size;
  }
}

TEST(DnsClientAnswer, AliasesAreNotDecodedWhenNotAskedFor) {
  DnsQuery q = AQuery("dl.kavro.test");
  std::vector<uint8_t> datagram = DnsAnswerBuilder(q).Cname("edge.cdn.test").A("10.0.0.1").Build();
  std::vector<std::string> addresses;
  // With nullptr for the aliases the CNAME is not decoded, yet the A record after it is still
  // found.
  ASSERT_EQ(DnsClient::ParseAnswer(datagram.data(), datagram.size(), kId, addresses, nullptr), Answer::kParsed);
  EXPECT_EQ(addresses, std::vector<std::string>{"10.0.0.1"});
}

TEST(DnsClientWait, LimitDefaultsToTheClientsConstantAndCanBeShortened) {
  DnsClient client;
  // A new client starts at the class constant; SetWaitLimit only replaces the value that WaitLimit
  // reports.
  EXPECT_EQ(client.WaitLimit(), DnsClient::kWaitLimitMs);
  client.SetWaitLimit(200);
  EXPECT_EQ(client.WaitLimit(), 200u);
}
