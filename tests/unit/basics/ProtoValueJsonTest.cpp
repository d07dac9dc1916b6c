/*
 * Tests the conversions between ProtoValue and JSON: ParseJson reads text into a ProtoValue,
 * ToJsonText writes the styled text, and JsonToProtoValue and ProtoValueToJson convert to and from
 * a Json::Value tree. Each table case runs under SCOPED_TRACE with its name, so a failure says
 * which case broke. FileLogCapture attaches a temporary stream to the FileLogger singleton for the
 * life of one object. This lets the syntax-error test read back what a failed parse logged. Map
 * and List from the test builders make the expected values.
 */
#include "commonlib/util/ProtoValueJsonConvertor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "commonlib/logger/FileLogger.h"
#include "commonlib/util/StringUtils.h"
#include "platform/TextCodec.h"
#include "tests/support/ProtoValueBuilders.h"
#include "tests/support/TempStream.h"

namespace {

// Collects what the file logger writes (UTF-16LE) while it lives.
class FileLogCapture {
 public:
  // The logger writes into the temporary stream from construction until the destructor detaches
  // it.
  FileLogCapture() : m_file(kvtest::TempStream()) { CSingleton<FileLogger>::Instance().AttachStream(m_file); }
  ~FileLogCapture() {
    // Detaches before closing, so the logger no longer holds the FILE once it is closed; a null
    // stream from TempStream is never closed.
    CSingleton<FileLogger>::Instance().AttachStream(nullptr);
    if (m_file) std::fclose(m_file);
  }

  std::wstring Text() {
    if (!m_file) return L"";
    // Flushes buffered output and rewinds, so the read starts at the first byte the logger wrote.
    std::fflush(m_file);
    std::rewind(m_file);
    std::string bytes;
    for (int c = 0; (c = std::fgetc(m_file)) != EOF;) bytes.push_back(static_cast<char>(c));
    std::wstring text;
    platform::DecodeUtf16Le(bytes, platform::InvalidText::kPreserve, text);
    return text;
  }

 private:
  FILE* m_file;
};

TEST(ProtoValueJsonTest, ParseMapsEveryJsonType) {
  struct Case {
    const char* name;
    const wchar_t* text;
    ProtoValue expected;
  };
  // Empty arrays and objects become Null, even when nested. Integers above INT64_MAX keep their
  // 64-bit pattern, so 2^64 - 1 reads as -1 and 2^63 reads as INT64_MIN.
  const Case cases[] = {
      {"booleans become 1 and 0", L"{\"a\": true, \"b\": false}", Map({{L"a", 1}, {L"b", 0}})},
      {"1.0 is a Real", L"{\"a\": 1.0}", Map({{L"a", 1.0}})},
      {"1 is an Integer", L"{\"a\": 1}", Map({{L"a", 1}})},
      {"empty array is Null", L"[]", ProtoValue()},
      {"empty object is Null", L"{}", ProtoValue()},
      {"nested empty array is a Null entry", L"{\"list\": []}", Map({{L"list", ProtoValue()}})},
      {"nested empty object is a Null element", L"[{}, 1]", List({ProtoValue(), 1})},
      {"null", L"null", ProtoValue()},
      {"string", L"\"x\"", ProtoValue(L"x")},
      {"negative integer", L"-42", ProtoValue(-42)},
      {"int64 min", L"-9223372036854775808", ProtoValue(INT64_MIN)},
      {"int64 max", L"9223372036854775807", ProtoValue(INT64_MAX)},
      {"above int64 keeps the bit pattern", L"18446744073709551615", ProtoValue(-1)},
      {"2^63 keeps the bit pattern", L"9223372036854775808", ProtoValue(INT64_MIN)},
      {"array keeps order", L"[3, \"a\", null, 2.5]", List({3, L"a", ProtoValue(), 2.5})},
      {"escapes and non-ASCII", L"{\"k\u00e9\": \"\\u4e2d\\ud83d\\ude00\u00fc\"}",
       Map({{L"k\u00e9", L"\u4E2D\U0001F600\u00FC"}})},
      {"escaped NUL stays in the string", L"\"a\\u0000b\"", ProtoValue(std::wstring(L"a\0b", 3))},
      {"comments are accepted", L"// note\n{\"a\": /* x */ 1}", Map({{L"a", 1}})},
      {"deep nesting", L"[[[[[[[[[[1]]]]]]]]]]",
       List({List({List({List({List({List({List({List({List({List({1})})})})})})})})})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtoValue value;
    ASSERT_TRUE(ProtoValueJsonConvertor::ParseJson(c.text, value));
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(value.type(), c.expected.type());
  }
}

// Callers normally pass a Null; a filled target must never turn a good parse into an exception.
TEST(ProtoValueJsonTest, ParseIntoAFilledTarget) {
  struct Case {
    const char* name;
    ProtoValue target;
    const wchar_t* text;
    ProtoValue expected;
  };
  // A parse replaces a non-Map target, an object merges its members into a Map target, and an
  // empty array leaves the target as it was.
  const Case cases[] = {
      {"array into an Integer", ProtoValue(5), L"[1]", List({1})},
      {"object into a List", List({1}), L"{\"a\": 2}", Map({{L"a", 2}})},
      {"object into a Map adds its members", Map({{L"b", 1}}), L"{\"a\": 2}", Map({{L"a", 2}, {L"b", 1}})},
      {"empty array leaves an Integer", ProtoValue(5), L"[]", ProtoValue(5)},
      {"scalar replaces a Map", Map({{L"b", 1}}), L"7", ProtoValue(7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases are const, so each parse works on a copy of the target.
    ProtoValue value = c.target;
    EXPECT_TRUE(ProtoValueJsonConvertor::ParseJson(c.text, value));
    EXPECT_EQ(value, c.expected);
  }
}

TEST(ProtoValueJsonTest, SyntaxErrorLogsTextAndLeavesTargetUnchanged) {
  struct Case {
    const char* name;
    std::wstring text;
  };
  const Case cases[] = {
      {"missing closing brace", L"{\"a\": 1"},
      {"garbage", L"not json"},
      {"lone high surrogate escape", L"\"\\ud800\""},
      {"deeper than the reader allows", std::wstring(5000, L'[') + std::wstring(5000, L']')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case, so each case reads only what its own parse logged.
    FileLogCapture log;
    ProtoValue value = Map({{L"kept", 1}});
    EXPECT_FALSE(ProtoValueJsonConvertor::ParseJson(c.text, value));
    EXPECT_EQ(value, Map({{L"kept", 1}}));
    const std::wstring logged = log.Text();
    // The log must hold the fixed prefix, the whole input text and the error part; on failure its
    // first 300 characters are printed as UTF-8.
    EXPECT_NE(logged.find(L"解析 AddGameInvite json失败，data:" + c.text + L" error:"), std::wstring::npos)
        << WideToUtf8(logged.substr(0, 300));
    EXPECT_NE(logged.find(L"ERRO"), std::wstring::npos);
  }
}

TEST(ProtoValueJsonTest, ToJsonTextWritesTheStyledForm) {
  struct Case {
    const char* name;
    ProtoValue value;
    const wchar_t* text;
  };
  // Members come out sorted, with three-space indentation and a closing newline; Binary inside a
  // container and empty containers become null.
  const Case cases[] = {
      {"members in sorted order", Map({{L"b", List({1, 2})}, {L"a", 1}}),
       L"{\n   \"a\" : 1,\n   \"b\" : [ 1, 2 ]\n}\n"},
      {"Binary in a list is null", List({1, ProtoValue("x", 1)}), L"[ 1, null ]\n"},
      {"Binary in a map is null", Map({{L"a", ProtoValue("x", 1)}}), L"{\n   \"a\" : null\n}\n"},
      {"empty List is null", ProtoValue(ProtoValue::List), L"null\n"},
      {"empty Map is null", ProtoValue(ProtoValue::Map), L"null\n"},
      {"Null", ProtoValue(), L"null\n"},
      {"Integer min", ProtoValue(INT64_MIN), L"-9223372036854775808\n"},
      {"Real", ProtoValue(1.5), L"1.5\n"},
      {"Real integral", ProtoValue(2.0), L"2.0\n"},
      // The styled writer escapes everything outside ASCII.
      {"String non-ASCII", ProtoValue(L"\u4E2D\U0001F600"), L"\"\\u4e2d\\ud83d\\ude00\"\n"},
      // A name is written whole: cut at its NUL it would be the same as the other one.
      {"member name with NUL", Map({{std::wstring(L"a\0b", 3), 1}, {L"a", 2}}),
       L"{\n   \"a\" : 2,\n   \"a\\u0000b\" : 1\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from "old" to show that the text is replaced, not appended to.
    std::wstring text = L"old";
    EXPECT_TRUE(ProtoValueJsonConvertor::ToJsonText(c.value, text));
    EXPECT_EQ(text, c.text) << WideToUtf8(text);
  }
}

TEST(ProtoValueJsonTest, TopLevelBinaryHasNoJson) {
  // A Binary at the top has no JSON form, so both functions return false and leave their output as
  // it was.
  std::wstring text = L"old";
  EXPECT_FALSE(ProtoValueJsonConvertor::ToJsonText(ProtoValue("x", 1), text));
  EXPECT_EQ(text, L"old");
  Json::Value json;
  EXPECT_FALSE(ProtoValueJsonConvertor::ProtoValueToJson(ProtoValue(ProtoValue::Binary), json));
  EXPECT_TRUE(json.isNull());
}

TEST(ProtoValueJsonTest, TreeConversionKeepsTypes) {
  Json::Value json;
  // 0x8000000000000001 as an unsigned JSON value becomes the int64 with the same bits, which is
  // negative.
  json["u"] = Json::Value(Json::UInt64(0x8000000000000001ULL));
  json["i"] = Json::Value(Json::Int64(-7));
  json["t"] = true;
  json["s"] = "\xE4\xB8\xAD";
  json["l"].append(Json::Value());
  ProtoValue value;
  ASSERT_TRUE(ProtoValueJsonConvertor::JsonToProtoValue(json, value));
  EXPECT_EQ(value, Map({{L"u", ProtoValue(static_cast<int64_t>(0x8000000000000001ULL))},
                        {L"i", -7},
                        {L"t", 1},
                        {L"s", L"\u4E2D"},
                        {L"l", List({ProtoValue()})}}));

  Json::Value back;
  ASSERT_TRUE(ProtoValueJsonConvertor::ProtoValueToJson(value, back));
  // Integers come back from the tree conversion as Int64 values.
  EXPECT_TRUE(back["i"].isInt64());
  EXPECT_EQ(back["i"].asInt64(), -7);
  EXPECT_EQ(back["t"].asInt64(), 1);  // a boolean comes back as an integer
  EXPECT_FALSE(back["t"].isBool());
  EXPECT_EQ(back["s"].asString(), "\xE4\xB8\xAD");
  EXPECT_TRUE(back["l"].isArray());
}

// What a source's parameters or a report carry survives text and back unchanged.
TEST(ProtoValueJsonTest, TextRoundTrip) {
  // The value carries a 64-bit size, a Real, a List and a key above U+FFFF. The styled writer
  // escapes that key as a surrogate pair, and ParseJson must join the pair again.
  const ProtoValue value = Map({{L"url", L"http://example.test/p?x=1&y=\u00e9"},
                                {L"size", int64_t{5368709120}},
                                {L"rate", 0.25},
                                {L"hosts", List({L"a", L"b"})},
                                {L"\U0001F600", Map({{L"n", -1}})}});
  std::wstring text;
  ASSERT_TRUE(ProtoValueJsonConvertor::ToJsonText(value, text));
  ProtoValue parsed;
  ASSERT_TRUE(ProtoValueJsonConvertor::ParseJson(text, parsed));
  EXPECT_EQ(parsed, value);
}

}  // namespace
