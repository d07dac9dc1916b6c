/*
 * Tests the binary form of ProtoValue: exact bytes per type, round trips, the forms decoding
 * tolerates, rejection of broken or hostile input, the nesting limit, and the buffer streams
 * underneath. A value is one type code byte followed by a body. Integers and counts are
 * LEB128-style varints of the 64-bit pattern, strings are UTF-16LE with a byte count, and map keys
 * are written in sorted order without a type code. Decoding returns the number of bytes read, 0
 * for empty input or -1 on failure; DecodeProtoValue reports success only when that number is
 * positive.
 */
#include "commonlib/core/ProtoValueBinary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commonlib/core/IBufferStream.h"
#include "commonlib/core/IProtoValueStream.h"
#include "commonlib/core/OBufferStream.h"
#include "commonlib/core/OProtoValueStream.h"
#include "tests/support/ProtoValueBuilders.h"

namespace {

// "01 AC 02" -> bytes.
std::string Hex(const char* text) {
  std::string bytes;
  unsigned int byte = 0;
  int used = 0;
  // Spaces are skipped, up to two hex digits are read, and %n records how many characters that
  // took. The loop stops at the first place with no hex digit.
  while (std::sscanf(text, " %2x%n", &byte, &used) == 1) {
    bytes.push_back(static_cast<char>(byte));
    text += used;
  }
  return bytes;
}

std::string ToHex(const std::string& bytes) {
  std::string text;
  char part[4];
  for (unsigned char b : bytes) {
    // Only the first byte is printed without a leading space, giving the "01 AC 02" layout Hex
    // accepts.
    std::snprintf(part, sizeof part, text.empty() ? "%02X" : " %02X", b);
    text += part;
  }
  return text;
}

// Reads from an exactly sized heap copy so that a read past the end shows under AddressSanitizer.
int Decode(const std::string& bytes, ProtoValue& value) {
  std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  // Empty input passes a null pointer with size 0, so no pointer into an empty vector is ever
  // formed.
  IProtoValueStream stream(exact.empty() ? nullptr : exact.data(), static_cast<uint32_t>(exact.size()));
  return stream.ReadValue(value);
}

std::string Encode(const ProtoValue& value) {
  std::string bytes;
  // A failed encode records a test failure but still returns whatever bytes were produced, so the
  // caller's comparison runs too.
  EXPECT_TRUE(EncodeProtoValue(value, bytes));
  return bytes;
}

std::string Repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(ProtoValueBinaryTest, EncodesToTheExactBytesAndDecodesBack) {
  struct Case {
    const char* name;
    ProtoValue value;
    const char* hex;
  };
  // Integers are varints of the raw 64-bit pattern, 7 bits per byte, low group first. For example,
  // 300 has low bits 0101100, which gives 0xAC with the continuation bit set, and then 2. Negative
  // values are not zigzag-encoded, so -1 has 64 one bits and needs nine full groups plus one final
  // bit: 10 bytes ending in 01. Reals are the 8 little-endian bytes of the double.
  const Case cases[] = {
      {"Null", ProtoValue(), "00"},
      {"Integer 0", ProtoValue(0), "01 00"},
      {"Integer 127", ProtoValue(127), "01 7F"},
      {"Integer 128", ProtoValue(128), "01 80 01"},
      {"Integer 300", ProtoValue(300), "01 AC 02"},
      {"Integer -1", ProtoValue(-1), "01 FF FF FF FF FF FF FF FF FF 01"},
      {"Integer min", ProtoValue(INT64_MIN), "01 80 80 80 80 80 80 80 80 80 01"},
      {"Integer max", ProtoValue(INT64_MAX), "01 FF FF FF FF FF FF FF FF 7F"},
      {"Real 1.5", ProtoValue(1.5), "02 00 00 00 00 00 00 F8 3F"},
      {"Real -0.0", ProtoValue(-0.0), "02 00 00 00 00 00 00 00 80"},
      {"Binary", ProtoValue("\x00\xFF", 2), "03 02 00 FF"},
      {"String ab", ProtoValue(L"ab"), "04 04 61 00 62 00"},
      {"String with NUL", ProtoValue(L"a\0b", 3), "04 06 61 00 00 00 62 00"},
      {"String above U+FFFF as a surrogate pair", ProtoValue(L"\U0001F600"), "04 04 3D D8 00 DE"},
      {"String non-ASCII", ProtoValue(L"\u4E2D"), "04 02 2D 4E"},
      {"List of Null and Real 1.5", List({ProtoValue(), ProtoValue(1.5)}),
       "05 02 00 02 00 00 00 00 00 00 F8 3F"},
      {"Map a -> 1", Map({{L"a", 1}}), "06 01 02 61 00 01 01"},
      {"Map keys b, a written a first", Map({{L"b", 2}, {L"a", 1}}),
       "06 02 02 61 00 01 01 02 62 00 01 02"},
      {"Map keys in UTF-16 order", Map({{L"\uFFFF", 1}, {L"\U00010000", 2}}),
       "06 02 04 00 D8 00 DC 01 02 02 FF FF 01 01"},
      {"Map with the empty key", Map({{L"", ProtoValue()}}), "06 01 00 00"},
      {"Nested", Map({{L"gl", List({Map({{L"end", 99}, {L"start", 0}})})}}),
       "06 01 04 67 00 6C 00 05 01 06 02 06 65 00 6E 00 64 00 01 63 0A 73 00 74 00 61 00 72 00 74 00 01 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Encode(c.value);
    EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.hex)));
    ProtoValue decoded;
    EXPECT_EQ(Decode(bytes, decoded), static_cast<int>(bytes.size()));
    EXPECT_EQ(decoded, c.value);
    // Re-encoding the decoded value must give the same bytes, so the ordering and the varint forms
    // are canonical.
    EXPECT_EQ(Encode(decoded), bytes);
  }
}

// Empty containers are written, but reading only appends to / stores into the target.
TEST(ProtoValueBinaryTest, EmptyContainersComeBackAsTheTargetWas) {
  struct Case {
    ProtoValue value;
    const char* hex;
  };
  const Case cases[] = {
      {ProtoValue(ProtoValue::List), "05 00"},
      {ProtoValue(ProtoValue::Map), "06 00"},
      {Map({{L"gl", ProtoValue(ProtoValue::List)}}), "06 01 04 67 00 6C 00 05 00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToHex(Encode(c.value)), ToHex(Hex(c.hex)));
  }
  ProtoValue target;
  // Decoding an empty list consumes both bytes but leaves the Null target as it was, because
  // reading only appends elements.
  EXPECT_EQ(Decode(Hex("05 00"), target), 2);
  EXPECT_EQ(target.type(), ProtoValue::Null);

  ProtoValue nested;
  // The key is stored with a Null value, since the empty list added nothing to it.
  ASSERT_EQ(Decode(Hex("06 01 04 67 00 6C 00 05 00"), nested), 9);
  EXPECT_TRUE(nested.has(L"gl"));
  EXPECT_EQ(nested.get(L"gl").type(), ProtoValue::Null);

  ProtoValue kept = List({1});
  // A List target stays unchanged after an empty map is decoded into it, because nothing was
  // stored.
  EXPECT_EQ(Decode(Hex("06 00"), kept), 2);
  EXPECT_EQ(kept, List({1}));
}

TEST(ProtoValueBinaryTest, DecodeToleratesWhatTheFormAllows) {
  struct Case {
    const char* name;
    const char* hex;
    int result;
    ProtoValue value;
  };
  // Each case reads only as far as the form allows. For example, in "04 03 61 00 62" the byte
  // count 3 gives one whole UTF-16 unit, yet all 5 bytes are consumed. A map count with no entries
  // after it still returns 11 consumed bytes and a Null value.
  const Case cases[] = {
      {"nothing at all", "", 0, ProtoValue()},
      {"trailing bytes are left alone", "00 00 07", 1, ProtoValue()},
      {"string without its count is empty", "04", 1, ProtoValue(L"")},
      {"binary without its count is empty", "03", 1, ProtoValue(ProtoValue::Binary)},
      {"odd string byte count drops the last byte", "04 03 61 00 62", 5, ProtoValue(L"a")},
      {"key ends at its first NUL", "06 01 06 61 00 00 00 62 00 01 01", 11, Map({{L"a", 1}})},
      {"map ends after two of three entries", "06 03 02 61 00 01 01 02 62 00 01 02", 12,
       Map({{L"a", 1}, {L"b", 2}})},
      {"map ends between a key and its value", "06 02 02 61 00 01 01 02 62 00", 10, Map({{L"a", 1}})},
      {"map count without entries", "06 FF FF FF FF FF FF FF FF FF 01", 11, ProtoValue()},
      {"bits past 64 in the tenth varint byte are dropped", "01 FF FF FF FF FF FF FF FF FF 7F", 11,
       ProtoValue(-1)},
      {"a duplicate key keeps the last value", "06 02 02 61 00 01 01 02 61 00 01 02", 12,
       Map({{L"a", 2}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtoValue value;
    EXPECT_EQ(Decode(Hex(c.hex), value), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(DecodeProtoValue(Hex(c.hex), value), c.result > 0);
  }
}

// Bytes from a resume file are outside input: every one of these must fail cleanly, quickly and
// without reading past the data.
TEST(ProtoValueBinaryTest, HostileOrBrokenDataFails) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each case must return -1 and make DecodeProtoValue return false. That covers bad type codes,
  // varints longer than 10 bytes, bodies shorter than their count, counts near 2^64, and nesting
  // deeper than the limit, including 100000 levels.
  const Case cases[] = {
      {"unknown type code", Hex("07")},
      {"type code 0xFF", Hex("FF 00")},
      {"integer without body", Hex("01")},
      {"truncated varint", Hex("01 80")},
      {"eleven-byte varint", Hex("01 FF FF FF FF FF FF FF FF FF FF 01")},
      {"real without body", Hex("02")},
      {"real of 7 bytes", Hex("02 00 00 00 00 00 00 F8")},
      {"string count 6, 4 bytes follow", Hex("04 06 61 00 62 00")},
      {"binary count past the end", Hex("03 05 01 02")},
      {"binary count 2^64-1", Hex("03 FF FF FF FF FF FF FF FF FF 01")},
      {"string count overlong varint", Hex("04 FF FF FF FF FF FF FF FF FF FF")},
      {"list count larger than the data", Hex("05 05 00 00")},
      {"list count 2^64-1", Hex("05 FF FF FF FF FF FF FF FF FF 01 00")},
      {"list cut off inside", Hex("05 02 01 05")},
      {"list element broken", Hex("05 02 00 07")},
      {"map key past the end", Hex("06 01 08 61 00")},
      {"map key count overlong", Hex("06 01 FF FF FF FF FF FF FF FF FF FF")},
      {"map value broken", Hex("06 01 02 61 00 02 00")},
      {"map inside list cut inside its key", Hex("05 01 06 01 04 61")},
      {"65 nested lists", Repeat(Hex("05 01"), 65) + Hex("00")},
      {"65 nested maps", Repeat(Hex("06 01 00"), 65) + Hex("00")},
      {"100000 nested lists", Repeat(Hex("05 01"), 100000) + Hex("00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtoValue value;
    EXPECT_EQ(Decode(c.bytes, value), -1);
    EXPECT_FALSE(DecodeProtoValue(c.bytes, value));
  }
}

TEST(ProtoValueBinaryTest, NestingUpToTheLimitDecodes) {
  const int depth = IProtoValueStream::kMaxDepth;
  // "05 01" opens a one-element list. "06 01 00" opens a one-entry map whose key is empty, so the
  // loop below steps in through [0] or get(L"").
  for (const std::string& open : {Hex("05 01"), Hex("06 01 00")}) {
    // kMaxDepth levels of containers around integer 42 must still decode completely and re-encode
    // to the same bytes.
    const std::string bytes = Repeat(open, depth) + Hex("01 2A");
    ProtoValue value;
    ASSERT_EQ(Decode(bytes, value), static_cast<int>(bytes.size()));
    const ProtoValue* inner = &value;
    for (int i = 0; i < depth; ++i) {
      inner = inner->type() == ProtoValue::List ? &(*inner)[0] : &inner->get(L"");
    }
    EXPECT_EQ(inner->integer(), 42);
    EXPECT_EQ(Encode(value), bytes);
  }
}

// A decoded container replaces a target of another type instead of throwing.
TEST(ProtoValueBinaryTest, DecodeIntoAFilledTarget) {
  ProtoValue integer(5);
  // The decoded value replaces the target whatever type it held before: Integer becomes Map, Map
  // becomes List, and List becomes Integer.
  EXPECT_TRUE(DecodeProtoValue(Hex("06 01 02 61 00 01 01"), integer));
  EXPECT_EQ(integer, Map({{L"a", 1}}));

  ProtoValue map = Map({{L"b", 2}});
  EXPECT_TRUE(DecodeProtoValue(Hex("05 01 00"), map));
  EXPECT_EQ(map, List({ProtoValue()}));

  ProtoValue list = List({1});
  EXPECT_TRUE(DecodeProtoValue(Hex("01 07"), list));
  EXPECT_EQ(list, ProtoValue(7));

  std::string bytes = "unchanged";
  ProtoValue unused;
  EXPECT_FALSE(DecodeProtoValue(std::string(), unused));
  // Encoding replaces the output string rather than appending, so "unchanged" becomes the single
  // byte 00.
  EXPECT_TRUE(EncodeProtoValue(ProtoValue(), bytes));
  EXPECT_EQ(bytes, Hex("00"));
}

TEST(ProtoValueBinaryTest, LargeValuesSurviveBufferGrowth) {
  ProtoValue value;
  std::wstring text(200000, L'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<wchar_t>(L'a' + i % 26);
  // 200000 characters make 400000 string bytes, well past the output buffer's first 65535-byte
  // capacity, so encoding must grow the buffer several times.
  value[L"text"] = text;
  for (int i = 0; i < 50000; ++i) value[L"list"].append(i * 1000003LL);
  const std::string bytes = Encode(value);
  ProtoValue decoded;
  ASSERT_EQ(Decode(bytes, decoded), static_cast<int>(bytes.size()));
  EXPECT_EQ(decoded, value);
}

TEST(ProtoValueBinaryTest, BufferStreamReadRules) {
  const uint8_t data[] = {1, 2, 3};
  IBufferStream stream(data, sizeof data);
  uint8_t out[4] = {};
  EXPECT_EQ(stream.Size(), 3);
  // A read asking for more than remains fails with -1. A negative count also fails with -1, while
  // a zero count returns 0 without moving.
  EXPECT_EQ(stream.Read(out, 4), -1);  // fewer than asked: nothing copied, nothing consumed
  EXPECT_EQ(stream.Position(), 0u);
  EXPECT_EQ(stream.Read(out, 2), 2);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(stream.Read(out, 0), 0);
  EXPECT_EQ(stream.Read(out, -1), -1);
  EXPECT_EQ(stream.Read(out, 1), 1);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(stream.Read(out, 5), 0);  // at the end, whatever the count
  EXPECT_EQ(stream.Read(out, 1), 0);

  // Built from a string, the stream reads its own bytes. Close drops them and makes Size 0, and
  // later reads return 0.
  IBufferStream owned(std::string("xyz"));
  EXPECT_EQ(owned.Read(out, 3), 3);
  EXPECT_EQ(std::memcmp(out, "xyz", 3), 0);
  owned.Close();
  EXPECT_EQ(owned.Size(), 0);
  EXPECT_EQ(owned.Read(out, 1), 0);

  IBufferStream view(data, sizeof data);
  view.Close();  // a view's bytes stay with the caller
  EXPECT_EQ(view.Size(), 0);
  EXPECT_EQ(data[0], 1);
}

TEST(ProtoValueBinaryTest, OutputBufferGrowsByDoublingWithTenSpareBytes) {
  OBufferStream stream;
  // Every write keeps 10 spare bytes. 65525 bytes plus 10 fit the first 65535 exactly, and one
  // more byte doubles the capacity to 131070.
  EXPECT_EQ(stream.Capacity(), 65535u);
  const std::string block(65525, 'a');
  ASSERT_EQ(stream.Write(block.data(), static_cast<int>(block.size())), 65525);
  EXPECT_EQ(stream.Capacity(), 65535u);  // 65,525 + 10 fits exactly
  ASSERT_EQ(stream.Write("b", 1), 1);
  EXPECT_EQ(stream.Capacity(), 131070u);
  EXPECT_EQ(stream.Length(), 65526u);
  EXPECT_EQ(stream.Bytes(), block + "b");
  // A negative length is rejected with -1 and writes nothing.
  EXPECT_EQ(stream.Write("c", -1), -1);
  EXPECT_EQ(stream.Length(), 65526u);

  stream.Finish();  // drops the block
  EXPECT_EQ(stream.Capacity(), 0u);
  EXPECT_EQ(stream.Length(), 0u);
  ASSERT_EQ(stream.Write("d", 1), 1);
  // After Finish, the first write allocates a fresh 524288-byte block instead of doubling a zero
  // capacity.
  EXPECT_EQ(stream.Capacity(), 524288u);
  EXPECT_EQ(stream.Bytes(), "d");
  EXPECT_EQ(stream.ErrorCode(), 0);
  EXPECT_EQ(stream.ErrorKind(), 0);
}

TEST(ProtoValueBinaryTest, VarintWriterKeepsItsRoomAtTheEndOfTheBuffer) {
  OProtoValueStream stream;
  const std::string block(65525, 'a');
  ASSERT_EQ(stream.Write(block.data(), static_cast<int>(block.size())), 65525);
  // A full 64-bit varint takes 10 bytes, exactly the spare room kept after the block, so the
  // buffer fills to 65535 without growing.
  EXPECT_EQ(stream.WriteVarint(UINT64_MAX), 10);  // exactly the reserved room
  EXPECT_EQ(stream.Capacity(), 65535u);
  EXPECT_EQ(stream.Length(), 65535u);
  EXPECT_EQ(ToHex(stream.Bytes().substr(block.size())), "FF FF FF FF FF FF FF FF FF 01");
  // The spare room is now used up, so even a 1-byte varint doubles the capacity to 131070.
  EXPECT_EQ(stream.WriteVarint(0), 1);
  EXPECT_EQ(stream.Capacity(), 131070u);
  EXPECT_EQ(stream.Length(), 65536u);
}

}  // namespace
