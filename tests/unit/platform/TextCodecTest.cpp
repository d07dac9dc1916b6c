/*
 * Checks the conversions between UTF-8, UTF-16 and wide text under each of the four policies for
 * invalid input. Each test keeps a table of cases with the output expected under every policy, and
 * ExpectEveryPolicy runs one conversion per policy against it. The preserve policy is pinned down
 * most closely: an invalid UTF-8 byte becomes 0xDC00 plus the byte when decoded, and that unit
 * goes back to the raw byte when encoded. This is what lets arbitrary host bytes make the round
 * trip in the last test.
 */
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::InvalidText;

// What each policy gives for one input; nullopt where the conversion must fail.
template <class Output>
struct PolicyResults {
  Output replace;
  Output eachByte;
  Output preserve;
  // Left empty where the kFail conversion must return false.
  std::optional<Output> fail;
};

// Runs convert once per policy on a fresh output, then checks that it succeeds exactly when a
// result is expected and that the output equals that result.
template <class Output, class Convert>
void ExpectEveryPolicy(const char* what, const PolicyResults<Output>& expected, Convert convert) {
  struct Column {
    InvalidText policy;
    const char* name;
    std::optional<Output> expected;
  };
  const Column columns[] = {
      {InvalidText::kReplace, "replace", expected.replace},
      {InvalidText::kReplaceEachByte, "replace each byte", expected.eachByte},
      {InvalidText::kPreserve, "preserve", expected.preserve},
      {InvalidText::kFail, "fail", expected.fail},
  };
  for (const Column& column : columns) {
    Output out;
    out.push_back(0);  // whatever the output held before is replaced
    const bool ok = convert(column.policy, out);
    EXPECT_EQ(ok, column.expected.has_value()) << what << " (" << column.name << ")";
    // A failed conversion must leave the output empty, so value_or compares it with an empty
    // Output rather than with leftover or partial text.
    EXPECT_EQ(out, column.expected.value_or(Output())) << what << " (" << column.name << ")";
  }
}

// Each code point is cast straight to one wchar_t, so values above 0xFFFF survive only where
// wchar_t is 32 bits; the cases beyond U+FFFF rely on that.
std::wstring W(std::initializer_list<char32_t> chars) {
  std::wstring text;
  for (char32_t c : chars) text.push_back(static_cast<wchar_t>(c));
  return text;
}

// U+FFFD, the Unicode replacement character.
constexpr char32_t R = 0xFFFD;

// The policies differ on a cut sequence: for "a\xE4\xB8", kReplace gives a and one R,
// kReplaceEachByte gives a, R, R, and kPreserve gives a, 0xDCE4, 0xDCB8. Overlong forms, encoded
// surrogates and values past U+10FFFF get one R per byte even under kReplace.
TEST(TextCodecTest, DecodeUtf8) {
  struct Case {
    const char* what;
    std::string input;
    PolicyResults<std::wstring> expected;
  };
  const std::wstring abc = L"abc";
  const Case cases[] = {
      {"empty", "", {L"", L"", L"", L""}},
      {"ASCII", "abc", {abc, abc, abc, abc}},
      {"two and three bytes", "\xC3\xA9\xE4\xB8\xAD",
       {L"\u00E9\u4E2D", L"\u00E9\u4E2D", L"\u00E9\u4E2D", L"\u00E9\u4E2D"}},
      {"four bytes beyond U+FFFF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       {W({0x1F600, 0x10FFFF}), W({0x1F600, 0x10FFFF}), W({0x1F600, 0x10FFFF}), W({0x1F600, 0x10FFFF})}},
      {"embedded NUL", std::string("a\0b", 3),
       {W({'a', 0, 'b'}), W({'a', 0, 'b'}), W({'a', 0, 'b'}), W({'a', 0, 'b'})}},
      {"stray continuation byte", "a\x80" "b", {W({'a', R, 'b'}), W({'a', R, 'b'}), W({'a', 0xDC80, 'b'}), {}}},
      {"impossible bytes", "\xFF\xF5\xFE", {W({R, R, R}), W({R, R, R}), W({0xDCFF, 0xDCF5, 0xDCFE}), {}}},
      {"truncated at the end", "a\xE4\xB8", {W({'a', R}), W({'a', R, R}), W({'a', 0xDCE4, 0xDCB8}), {}}},
      {"truncated before ASCII", "\xE4\xB8" "A", {W({R, 'A'}), W({R, R, 'A'}), W({0xDCE4, 0xDCB8, 'A'}), {}}},
      {"truncated four-byte sequence", "\xF0\x9F\x98",
       {W({R}), W({R, R, R}), W({0xDCF0, 0xDC9F, 0xDC98}), {}}},
      {"lead byte cut by another lead", "\xC3\xC3\xA9", {W({R, 0xE9}), W({R, 0xE9}), W({0xDCC3, 0xE9}), {}}},
      {"overlong NUL", "\xC0\x80", {W({R, R}), W({R, R}), W({0xDCC0, 0xDC80}), {}}},
      {"overlong three-byte slash", "\xE0\x80\xAF", {W({R, R, R}), W({R, R, R}), W({0xDCE0, 0xDC80, 0xDCAF}), {}}},
      {"overlong four-byte form", "\xF0\x8F\xBF\xBF",
       {W({R, R, R, R}), W({R, R, R, R}), W({0xDCF0, 0xDC8F, 0xDCBF, 0xDCBF}), {}}},
      {"encoded lone surrogate", "\xED\xA0\x80", {W({R, R, R}), W({R, R, R}), W({0xDCED, 0xDCA0, 0xDC80}), {}}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80",
       {W({R, R, R, R}), W({R, R, R, R}), W({0xDCF4, 0xDC90, 0xDC80, 0xDC80}), {}}},
  };
  for (const Case& c : cases) {
    ExpectEveryPolicy(c.what, c.expected, [&](InvalidText policy, std::wstring& out) {
      return platform::DecodeUtf8(c.input, policy, out);
    });
  }
}

// Under every policy but kPreserve, a high and a low surrogate in wide text are joined into one
// character; 0xD83D, 0xDC80 becomes U+1F480. kPreserve reads 0xDC80 through 0xDCFF as escaped
// bytes instead, so the same input gives a replaced high surrogate and the raw byte 0x80. 0xDC00
// lies below that range and is replaced.
TEST(TextCodecTest, EncodeUtf8) {
  struct Case {
    const char* what;
    std::wstring input;
    PolicyResults<std::string> expected;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string emoji = "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {"empty", L"", {"", "", "", ""}},
      {"ASCII and BMP", L"a\u00E9\u4E2D",
       {"a\xC3\xA9\xE4\xB8\xAD", "a\xC3\xA9\xE4\xB8\xAD", "a\xC3\xA9\xE4\xB8\xAD", "a\xC3\xA9\xE4\xB8\xAD"}},
      {"beyond U+FFFF", W({0x1F600}), {emoji, emoji, emoji, emoji}},
      {"embedded NUL", W({'a', 0, 'b'}),
       {std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)}},
      {"UTF-16 pair in wide text", W({0xD83D, 0xDE00}), {emoji, emoji, fffd + fffd, emoji}},
      {"high surrogate before an escaped byte", W({0xD83D, 0xDC80}),
       {"\xF0\x9F\x92\x80", "\xF0\x9F\x92\x80", fffd + "\x80", "\xF0\x9F\x92\x80"}},
      {"lone high surrogate", W({'a', 0xD800, 'b'}), {"a" + fffd + "b", "a" + fffd + "b", "a" + fffd + "b", {}}},
      {"lone low surrogate below the escapes", W({0xDC00}), {fffd, fffd, fffd, {}}},
      {"escaped bytes", W({0xDC80, 'x', 0xDCFF}), {fffd + "x" + fffd, fffd + "x" + fffd, "\x80x\xFF", {}}},
      {"reversed pair", W({0xDE00, 0xD83D}), {fffd + fffd, fffd + fffd, fffd + fffd, {}}},
      {"beyond Unicode", W({0x110000}), {fffd, fffd, fffd, {}}},
  };
  for (const Case& c : cases) {
    ExpectEveryPolicy(c.what, c.expected, [&](InvalidText policy, std::string& out) {
      return platform::EncodeUtf8(c.input, policy, out);
    });
  }
}

// The fourth argument is the character written for invalid input. The second call reuses out, and
// the expected "?\x80" shows that the earlier text is replaced, not appended to.
TEST(TextCodecTest, EncodeUtf8WritesTheCallersReplacement) {
  std::string out;
  EXPECT_TRUE(platform::EncodeUtf8(W({'a', 0xD800, 0x110000, 'b'}), InvalidText::kReplace, out, U' '));
  EXPECT_EQ(out, "a  b");
  EXPECT_TRUE(platform::EncodeUtf8(W({0xDC00, 0xDC80}), InvalidText::kPreserve, out, U'?'));
  EXPECT_EQ(out, "?\x80");
}

// Under kPreserve, lone or reversed surrogates are copied into the wide text unchanged rather than
// replaced.
TEST(TextCodecTest, DecodeUtf16) {
  struct Case {
    const char* what;
    std::u16string input;
    PolicyResults<std::wstring> expected;
  };
  const Case cases[] = {
      {"empty", u"", {L"", L"", L"", L""}},
      {"BMP", u"a\u4E2D", {L"a\u4E2D", L"a\u4E2D", L"a\u4E2D", L"a\u4E2D"}},
      {"surrogate pairs", u"\U0001F600\U0010FFFF",
       {W({0x1F600, 0x10FFFF}), W({0x1F600, 0x10FFFF}), W({0x1F600, 0x10FFFF}), W({0x1F600, 0x10FFFF})}},
      {"lone high surrogate", {char16_t(0xD800), u'x'}, {W({R, 'x'}), W({R, 'x'}), W({0xD800, 'x'}), {}}},
      {"high surrogate at the end", {u'a', char16_t(0xD800)}, {W({'a', R}), W({'a', R}), W({'a', 0xD800}), {}}},
      {"lone low surrogate", {char16_t(0xDC00)}, {W({R}), W({R}), W({0xDC00}), {}}},
      {"reversed pair", {char16_t(0xDE00), char16_t(0xD83D)}, {W({R, R}), W({R, R}), W({0xDE00, 0xD83D}), {}}},
  };
  for (const Case& c : cases) {
    ExpectEveryPolicy(c.what, c.expected, [&](InvalidText policy, std::wstring& out) {
      return platform::DecodeUtf16(c.input, policy, out);
    });
  }
}

// A surrogate pair already in wide text passes through as the same pair under every policy, kFail
// included; a value past U+10FFFF is replaced even under kPreserve.
TEST(TextCodecTest, EncodeUtf16) {
  struct Case {
    const char* what;
    std::wstring input;
    PolicyResults<std::u16string> expected;
  };
  const std::u16string pair = u"\U0001F600";
  const std::u16string r(1, char16_t(0xFFFD));
  const Case cases[] = {
      {"empty", L"", {u"", u"", u"", u""}},
      {"BMP", L"a\u4E2D", {u"a\u4E2D", u"a\u4E2D", u"a\u4E2D", u"a\u4E2D"}},
      {"beyond U+FFFF", W({0x1F600, 0x10FFFF}),
       {u"\U0001F600\U0010FFFF", u"\U0001F600\U0010FFFF", u"\U0001F600\U0010FFFF", u"\U0001F600\U0010FFFF"}},
      {"UTF-16 pair in wide text", W({0xD83D, 0xDE00}), {pair, pair, pair, pair}},
      {"lone high surrogate", W({0xD800, 'x'}), {r + u"x", r + u"x", {char16_t(0xD800), u'x'}, {}}},
      {"reversed pair", W({0xDE00, 0xD83D}), {r + r, r + r, {char16_t(0xDE00), char16_t(0xD83D)}, {}}},
      {"beyond Unicode", W({0x110000}), {r, r, r, {}}},
  };
  for (const Case& c : cases) {
    ExpectEveryPolicy(c.what, c.expected, [&](InvalidText policy, std::u16string& out) {
      return platform::EncodeUtf16(c.input, policy, out);
    });
  }
}

// ToUtf16Units writes the units of one character and returns how many it wrote, which is zero when
// the policy is kFail and the character is invalid.
TEST(TextCodecTest, Utf16UnitsOfOneCharacter) {
  struct Case {
    char32_t c;
    InvalidText policy;
    std::u16string expected;  // empty: no units
  };
  const Case cases[] = {
      {'a', InvalidText::kFail, u"a"},
      {0x1F600, InvalidText::kFail, u"\U0001F600"},
      {0xDC80, InvalidText::kPreserve, {char16_t(0xDC80)}},
      {0xDC80, InvalidText::kReplace, {char16_t(0xFFFD)}},
      {0xDC80, InvalidText::kFail, u""},
      {0x110000, InvalidText::kPreserve, {char16_t(0xFFFD)}},
      {0x110000, InvalidText::kFail, u""},
  };
  for (const Case& c : cases) {
    // Two units hold the longest result, a surrogate pair.
    char16_t units[2] = {};
    const size_t count = platform::ToUtf16Units(static_cast<wchar_t>(c.c), c.policy, units);
    EXPECT_EQ(std::u16string(units, count), c.expected) << std::hex << static_cast<uint32_t>(c.c);
  }
}

TEST(TextCodecTest, Utf16LittleEndianBytes) {
  std::string bytes;
  ASSERT_TRUE(platform::EncodeUtf16Le(W({'A', 0x4E2D, 0x1F600}), InvalidText::kFail, bytes));
  // Each unit is written low byte first: 'A' gives 41 00, U+4E2D gives 2D 4E, and U+1F600 is the
  // pair D83D DE00, giving 3D D8 00 DE.
  EXPECT_EQ(bytes, std::string("A\0\x2D\x4E\x3D\xD8\x00\xDE", 8));

  std::wstring text;
  // The extra 0x41 leaves an odd byte count, and the decoder drops that last byte.
  ASSERT_TRUE(platform::DecodeUtf16Le(bytes + "\x41", InvalidText::kFail, text));
  EXPECT_EQ(text, W({'A', 0x4E2D, 0x1F600})) << "an odd last byte is dropped";

  // The bytes 00 D8 are a lone high surrogate, which kFail refuses; the output that held the
  // earlier text must be left empty.
  EXPECT_FALSE(platform::DecodeUtf16Le(std::string("\x00\xD8", 2), InvalidText::kFail, text));
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(platform::EncodeUtf16Le(W({0x110000}), InvalidText::kFail, bytes));
  EXPECT_TRUE(bytes.empty());
}

// The names include invalid UTF-8, overlong forms, encoded surrogates and impossible bytes, and
// each must come back byte for byte, because HostToWide escapes invalid bytes and WideToHost
// restores them.
TEST(TextCodecTest, HostBytesSurviveARoundTrip) {
  const std::string names[] = {
      "plain", "\xE4\xB8\xAD\xE6\x96\x87", "bad\xFF\xC3(name", "\xC0\x80", "\xED\xA0\x80", "cut\xE4\xB8",
      std::string("\x80\x81\xFE\xFF", 4), "\xF4\x90\x80\x80\xF0\x9F\x98\x80",
  };
  for (const std::string& name : names) {
    EXPECT_EQ(platform::WideToHost(platform::HostToWide(name)), name);
  }
  // The escaping is visible here: the invalid byte 0xFF becomes the unit 0xDCFF.
  EXPECT_EQ(platform::HostToWide("a\xFF"), W({'a', 0xDCFF}));
}

}  // namespace
