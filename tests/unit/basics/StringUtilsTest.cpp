/*
 * Tests the text helpers: FormatW and FormatA printf-style formatting, with the Windows reading of
 * conversions, integer texts, and conversions between wide text and UTF-8, the system code page
 * and UTF-16. It also tests number parsing, Trim, ToLower, ReplaceAll and the splitting functions.
 * Most tests are tables whose rows hold the actual result next to the expected one, computed as
 * the table is built. The conversion rows pin down what each direction does with invalid input:
 * replacement characters, spaces, or units kept as they are.
 */
#include "commonlib/util/StringUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace {

// Case results are computed where the table is built, since each format takes its own arguments.
struct WideFormatCase {
  const char* what;
  std::wstring actual;
  std::wstring expected;
};

TEST(StringUtilsTest, FormatWReadsWindowsConversions) {
  // A typed null, so the variadic argument is passed as a wide-character pointer.
  const wchar_t* const kNull = nullptr;
  // In FormatW, %s, %c, %ls and %ws take wide arguments, while %S, %C, %hs and %hc take narrow
  // ones, with %S decoded as UTF-8; %lu reads a 32-bit value.
  const WideFormatCase cases[] = {
      {"%s is wide", FormatW(L"<%s>", L"wide"), L"<wide>"},
      {"%S is narrow", FormatW(L"<%S>", "narrow"), L"<narrow>"},
      {"%S decodes UTF-8", FormatW(L"%S", "\xE4\xB8\xAD\xE6\x96\x87"), L"\u4E2D\u6587"},
      {"%hs is narrow", FormatW(L"%hs", "n"), L"n"},
      {"%ls is wide", FormatW(L"%ls", L"w"), L"w"},
      {"%ws is wide", FormatW(L"%ws", L"w"), L"w"},
      {"%s keeps characters above U+FFFF", FormatW(L"%s", L"\U0001F600"), L"\U0001F600"},
      {"%s of null", FormatW(L"%s", kNull), L"(null)"},
      {"%c is a wide character", FormatW(L"%c%c", L'x', L'\u4E2D'), L"x\u4E2D"},
      {"%C is a narrow character", FormatW(L"%C", 'n'), L"n"},
      {"%hc is a narrow character", FormatW(L"%hc", 'n'), L"n"},
      {"%I64d", FormatW(L"%I64d", INT64_MIN), L"-9223372036854775808"},
      {"%I64u", FormatW(L"%I64u", UINT64_MAX), L"18446744073709551615"},
      {"%I64x", FormatW(L"%I64x", uint64_t{0x123456789ABCDEF0}), L"123456789abcdef0"},
      {"%lld", FormatW(L"%lld", int64_t{12345678901}), L"12345678901"},
      {"64-bit then 32-bit", FormatW(L"%I64u/%d", uint64_t{1} << 40, 7), L"1099511627776/7"},
      {"%lu is 32-bit", FormatW(L"%lu|%d", uint32_t{4000000000u}, 5), L"4000000000|5"},
      {"%u of the largest 32-bit value", FormatW(L"%u", UINT32_MAX), L"4294967295"},
      {"%d of a negative value", FormatW(L"%d", -1), L"-1"},
      {"%% stays one percent", FormatW(L"%d%%", 50), L"50%"},
      {"%% only", FormatW(L"%%"), L"%"},
      {"width right", FormatW(L"[%6s]", L"ab"), L"[    ab]"},
      {"width left", FormatW(L"[%-6s]", L"ab"), L"[ab    ]"},
      {"precision cuts a string", FormatW(L"%.2s", L"abcdef"), L"ab"},
      {"narrow precision", FormatW(L"%.3S", "abcdef"), L"abc"},
      {"star width", FormatW(L"[%*d]", 5, 42), L"[   42]"},
      {"negative star width aligns left", FormatW(L"[%*d]", -4, 7), L"[7   ]"},
      {"star precision", FormatW(L"%.*s", 3, L"abcdef"), L"abc"},
      {"zero padding", FormatW(L"%05d", 42), L"00042"},
      {"plus flag", FormatW(L"%+d", 5), L"+5"},
      {"alternate hex", FormatW(L"%#x", 255), L"0xff"},
      {"%02x", FormatW(L"%02x%02X", 0xab, 0x0c), L"ab0C"},
      {"%4s level tag", FormatW(L"[%4s]", L"INFO"), L"[INFO]"},
      {"float", FormatW(L"%08.3f", 3.14159), L"0003.142"},
      {"%.2f", FormatW(L"%.2f KB/s", 1.5), L"1.50 KB/s"},
      {"text ends at the first NUL", FormatW(L"a%cb", 0), L"a"},
      {"nothing to format", FormatW(L"%s", L""), L""},
      {"null format", FormatW(nullptr), L""},
      {"%n is refused", FormatW(L"abc%n", nullptr), L""},
      {"format ending in a lone percent", FormatW(L"abc%"), L""},
  };
  // The last rows fix the edge cases: output stops at the first NUL, a null %s prints "(null)",
  // and a null format, %n or a trailing lone % gives an empty result.
  for (const WideFormatCase& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.what;
  }
}

TEST(StringUtilsTest, FormatAReadsWindowsConversions) {
  struct Case {
    const char* what;
    std::string actual;
    std::string expected;
  };
  // FormatA mirrors FormatW: %s and %c are narrow, %S and %C are wide and written as UTF-8, and a
  // lone surrogate in %S becomes a space.
  const Case cases[] = {
      {"%s is narrow", FormatA("<%s>", "narrow"), "<narrow>"},
      {"%S is wide, as UTF-8", FormatA("<%S>", L"\u4E2D"), "<\xE4\xB8\xAD>"},
      {"%ls is wide", FormatA("%ls", L"w"), "w"},
      {"%S of a lone surrogate gives a space", FormatA("%S", L"a\xD800" L"b"), "a b"},
      {"%C is a wide character", FormatA("%C", L'\u00E9'), "\xC3\xA9"},
      {"%c", FormatA("%c", 'z'), "z"},
      {"%I64u", FormatA("%I64u", UINT64_MAX), "18446744073709551615"},
      {"%I64d", FormatA("%I64d", int64_t{-5}), "-5"},
      {"%%", FormatA("100%%"), "100%"},
      {"width", FormatA("%-3d|", 1), "1  |"},
      {"null format", FormatA(nullptr), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.what;
  }
}

TEST(StringUtilsTest, FormatHasNoLengthLimit) {
  // 100000 characters and a width of 3000 show that the result is not cut to any fixed length.
  const std::wstring longText(100000, L'x');
  EXPECT_EQ(FormatW(L"<%s>", longText.c_str()), L"<" + longText + L">");
  EXPECT_EQ(FormatW(L"%3000d", 1).size(), 3000u);
  const std::string longNarrow(70000, 'y');
  EXPECT_EQ(FormatA("%s!", longNarrow.c_str()), longNarrow + "!");
}

TEST(StringUtilsTest, IntegerTexts) {
  EXPECT_EQ(IntToString(INT32_MIN), "-2147483648");
  EXPECT_EQ(IntToString(0), "0");
  EXPECT_EQ(UIntToString(UINT32_MAX), "4294967295");
}

TEST(StringUtilsTest, Utf8ToWide) {
  struct Case {
    const char* what;
    std::string input;
    std::wstring expected;
  };
  const std::wstring fffd(1, L'\uFFFD');
  // Each byte of a malformed sequence gives its own U+FFFD, but a sequence cut short by the end or
  // by ASCII gives one. So an overlong NUL gives two, an encoded surrogate three, and a value
  // above U+10FFFF four.
  const Case cases[] = {
      {"empty", "", L""},
      {"ASCII", "abc", L"abc"},
      {"two and three bytes", "\xC3\xA9\xE4\xB8\xAD", L"\u00E9\u4E2D"},
      {"four bytes are one character", "\xF0\x9F\x98\x80", L"\U0001F600"},
      {"embedded NUL is converted", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"stray continuation byte", "a\x80" "b", L"a" + fffd + L"b"},
      {"invalid byte", "\xFF", fffd},
      {"truncated at the end", "a\xE4\xB8", L"a" + fffd},
      {"truncated before ASCII", "\xE4\xB8" "A", fffd + L"A"},
      {"overlong NUL", "\xC0\x80", fffd + fffd},
      {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.input), c.expected) << c.what;
    // AnsiToWide is held to the same table, so these rows expect the system code page to decode
    // like UTF-8.
    EXPECT_EQ(AnsiToWide(c.input), c.expected) << c.what << " (system code page)";
  }
}

TEST(StringUtilsTest, WideToUtf8AndAnsi) {
  struct Case {
    const char* what;
    std::wstring input;
    std::string utf8;
    std::string ansi;
  };
  // WideToUtf8 writes each invalid unit as the UTF-8 form of U+FFFD, and WideToAnsi writes it as
  // one space. A surrogate pair held in two wide units becomes one four-byte character, while a
  // reversed pair gives two replacements.
  const Case cases[] = {
      {"empty", L"", "", ""},
      {"ASCII", L"abc", "abc", "abc"},
      {"BMP", L"\u00E9\u4E2D", "\xC3\xA9\xE4\xB8\xAD", "\xC3\xA9\xE4\xB8\xAD"},
      {"above U+FFFF", L"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"UTF-16 pair is one character", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)},
       "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"lone surrogate", std::wstring{L'a', wchar_t(0xDC00), L'b'}, "a\xEF\xBF\xBD" "b", "a b"},
      {"reversed pair", std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)},
       "\xEF\xBF\xBD\xEF\xBF\xBD", "  "},
      {"beyond Unicode", std::wstring{wchar_t(0x110000)}, "\xEF\xBF\xBD", " "},
      {"embedded NUL", std::wstring(L"a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideToUtf8(c.input), c.utf8) << c.what;
    EXPECT_EQ(WideToAnsi(c.input), c.ansi) << c.what;
  }
}

TEST(StringUtilsTest, Utf16Conversions) {
  struct Case {
    const char* what;
    std::wstring wide;
    std::u16string utf16;
  };
  // Lone surrogates pass through unchanged in both directions, so UTF-16 that is not valid still
  // round-trips.
  const Case cases[] = {
      {"empty", L"", u""},
      {"BMP", L"a\u4E2D", u"a\u4E2D"},
      {"surrogate pair", L"\U0001F600", u"\U0001F600"},
      {"lone high surrogate survives", std::wstring{wchar_t(0xD800), L'x'},
       std::u16string{char16_t(0xD800), u'x'}},
      {"lone low surrogate survives", std::wstring{wchar_t(0xDC00)}, std::u16string{char16_t(0xDC00)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideToUtf16(c.wide), c.utf16) << c.what;
    EXPECT_EQ(Utf16ToWide(c.utf16), c.wide) << c.what;
  }
  // A reversed pair stays as two separate units rather than being joined or replaced.
  const std::u16string reversed{char16_t(0xDE00), char16_t(0xD83D)};
  EXPECT_EQ(Utf16ToWide(reversed), (std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}));
  // A value past U+10FFFF has no UTF-16 form and becomes U+FFFD.
  EXPECT_EQ(WideToUtf16(std::wstring{wchar_t(0x110000)}), u"\uFFFD");
}

TEST(StringUtilsTest, NumberParsing) {
  struct Case {
    const wchar_t* text;
    int64_t asInt64;
    int32_t asInt;
  };
  // Parsing skips leading whitespace, takes one optional sign right before the digits and stops at
  // the first non-digit. So " 42x" is 42, "- 5" is 0, and "0x10" stops after its 0. ToInt64
  // saturates at the int64 bounds and ToInt clamps to int32, so "12345678901" gives INT32_MAX.
  const Case cases[] = {
      {L"12345678901", 12345678901LL, INT32_MAX},
      {L" 42x", 42, 42},
      {L"x", 0, 0},
      {L"", 0, 0},
      {L"-17", -17, -17},
      {L"+5", 5, 5},
      {L"\t\r\n 7", 7, 7},
      {L"- 5", 0, 0},
      {L"0x10", 0, 0},
      {L"2147483648", 2147483648LL, INT32_MAX},
      {L"-2147483648", -2147483648LL, INT32_MIN},
      {L"-2147483649", -2147483649LL, INT32_MIN},
      {L"9223372036854775807", INT64_MAX, INT32_MAX},
      {L"9223372036854775808", INT64_MAX, INT32_MAX},
      {L"-9223372036854775808", INT64_MIN, INT32_MIN},
      {L"-99999999999999999999", INT64_MIN, INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToInt64(c.text), c.asInt64) << "ToInt64 of \"" << WideToUtf8(c.text) << "\"";
    EXPECT_EQ(ToInt(c.text), c.asInt) << "ToInt of \"" << WideToUtf8(c.text) << "\"";
  }
}

TEST(StringUtilsTest, TrimAndLower) {
  struct Case {
    std::wstring input;
    std::wstring expected;
  };
  // Trim works in place and drops spaces, tabs, CR and LF from both ends; text made only of blanks
  // becomes empty.
  const Case cases[] = {
      {L"  a b  ", L"a b"}, {L"   ", L""}, {L"", L""}, {L"\t\r\na\n", L"a"}, {L"a", L"a"},
  };
  for (const Case& c : cases) {
    std::wstring text = c.input;
    Trim(text);
    EXPECT_EQ(text, c.expected) << "\"" << WideToUtf8(c.input) << "\"";
  }
  // ToLower lowers the letters and leaves digits and spaces as they are.
  EXPECT_EQ(ToLower(L"D41D8CD98F00B204E9800998ECF8427E"), L"d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(ToLower(L"MiXeD 123"), L"mixed 123");
}

TEST(StringUtilsTest, ReplaceAll) {
  struct Case {
    std::wstring source, from, to, expected;
  };
  // Matches are replaced left to right without overlap, and the inserted text is not searched
  // again. So "aaa" with "aa" gives "ba", and "aaaa" with "a" to "aa" gives eight a's; an empty
  // pattern changes nothing.
  const Case cases[] = {
      {L"a.b.c", L".", L"::", L"a::b::c"},
      {L"aaa", L"aa", L"b", L"ba"},
      {L"abc", L"x", L"y", L"abc"},
      {L"", L"a", L"b", L""},
      {L"abab", L"ab", L"", L""},
      {L"aaaa", L"a", L"aa", L"aaaaaaaa"},
      {L"x/y\\z", L"\\", L"/", L"x/y/z"},
      {L"abc", L"", L"z", L"abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAll(c.source, c.from, c.to), c.expected)
        << WideToUtf8(c.source) << " " << WideToUtf8(c.from) << " -> " << WideToUtf8(c.to);
  }
}

TEST(StringUtilsTest, Split) {
  struct Case {
    std::wstring text;
    const wchar_t* separator;
    std::vector<std::wstring> expected;
  };
  // Every separator marks a boundary, so a trailing one adds an empty segment and empty text gives
  // one empty segment. A separator may be longer than one character, and a null or empty one
  // returns the whole text.
  const Case cases[] = {
      {L"a;b", L";", {L"a", L"b"}},
      {L"a;b;", L";", {L"a", L"b", L""}},
      {L";", L";", {L"", L""}},
      {L"", L";", {L""}},
      {L"x", L";", {L"x"}},
      {L";;a", L";", {L"", L"", L"a"}},
      {L"a::b:c", L"::", {L"a", L"b:c"}},
      {L"a;b", nullptr, {L"a;b"}},
      {L"a;b", L"", {L"a;b"}},
  };
  for (const Case& c : cases) {
    // The output starts non-empty to show that Split replaces its contents rather than appending
    // to them.
    std::vector<std::wstring> segments{L"left over"};
    Split(c.text, c.separator, segments);
    EXPECT_EQ(segments, c.expected) << "\"" << WideToUtf8(c.text) << "\"";

    // Only rows split on ";" are run again through SplitBySemicolon, once into a std::list and
    // once on the UTF-8 text into a narrow vector.
    if (c.separator == nullptr || std::wstring(c.separator) != L";") continue;
    std::list<std::wstring> list{L"left over"};
    SplitBySemicolon(c.text, list);
    EXPECT_EQ(std::vector<std::wstring>(list.begin(), list.end()), c.expected);

    std::vector<std::string> narrow{"left over"};
    SplitBySemicolon(WideToUtf8(c.text), narrow);
    std::vector<std::string> expectedNarrow;
    for (const std::wstring& s : c.expected) expectedNarrow.push_back(WideToUtf8(s));
    EXPECT_EQ(narrow, expectedNarrow);
  }
}

}  // namespace
