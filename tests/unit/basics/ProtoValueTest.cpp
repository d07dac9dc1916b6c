/*
 * Tests ProtoValue, a tree value holding Null, Integer, Real, Binary, String, List or Map. The
 * tests cover construction, typed readers that throw on another type, and index writes that turn a
 * Null into a List while key writes turn it into a Map. They also cover the read-only get, has and
 * const indexing, Map key order, deep copies, assignment from parts of itself, move, clear and
 * deep equality. ExpectThrows checks each ProtoValueException's code, message, file and line: code
 * 1 for index errors, 2 for key writes on a non-Map, 3 for typed reads. A failing call must leave
 * the value as before, except that a Null has already become a List.
 */
#include "commonlib/core/ProtoValue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "commonlib/core/ProtoValueException.h"
#include "commonlib/util/StringUtils.h"

namespace {

using Type = ProtoValue::Type;

// Starts from an explicit List, so an empty vector still gives an empty List rather than Null.
ProtoValue MakeList(std::vector<ProtoValue> elements) {
  ProtoValue list(ProtoValue::List);
  for (auto& element : elements) list.append(std::move(element));
  return list;
}

// Runs op, expects a ProtoValueException with the code and message, thrown from the value's own
// source file, and returns it for further checks.
void ExpectThrows(const std::function<void()>& op, int code, const std::wstring& message) {
  // An exception of any other type escapes and fails the test; a normal return is recorded as a
  // failure.
  try {
    op();
    ADD_FAILURE() << "no exception, expected code " << code;
  } catch (const ProtoValueException& e) {
    EXPECT_EQ(e.Code(), code);
    EXPECT_EQ(e.Message(), message);
    EXPECT_NE(e.File().find(L"ProtoValue.cpp"), std::wstring::npos) << WideToUtf8(e.File());
    EXPECT_GT(e.Line(), 0);
  }
}

TEST(ProtoValueTest, ConstructionGivesTypeAndEmptyValue) {
  struct Case {
    ProtoValue value;
    Type type;
    size_t size;
  };
  // An unknown type number such as 7 falls back to Null, a bool becomes an Integer, and size
  // counts only List elements.
  const Case cases[] = {
      {ProtoValue(), ProtoValue::Null, 0},
      {ProtoValue(ProtoValue::Null), ProtoValue::Null, 0},
      {ProtoValue(ProtoValue::Integer), ProtoValue::Integer, 0},
      {ProtoValue(ProtoValue::Real), ProtoValue::Real, 0},
      {ProtoValue(ProtoValue::Binary), ProtoValue::Binary, 0},
      {ProtoValue(ProtoValue::String), ProtoValue::String, 0},
      {ProtoValue(ProtoValue::List), ProtoValue::List, 0},
      {ProtoValue(ProtoValue::Map), ProtoValue::Map, 0},
      {ProtoValue(static_cast<Type>(7)), ProtoValue::Null, 0},
      {ProtoValue(int64_t{-5}), ProtoValue::Integer, 0},
      {ProtoValue(true), ProtoValue::Integer, 0},
      {ProtoValue(2.5), ProtoValue::Real, 0},
      {ProtoValue(L"text"), ProtoValue::String, 0},
      {ProtoValue("\x01\x02", 2), ProtoValue::Binary, 0},
      {MakeList({1, 2, 3}), ProtoValue::List, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.type(), c.type);
    EXPECT_EQ(c.value.size(), c.size);
  }
  EXPECT_EQ(ProtoValue(ProtoValue::Integer).integer(), 0);
  EXPECT_EQ(ProtoValue(ProtoValue::Real).real(), 0.0);
  EXPECT_EQ(ProtoValue(ProtoValue::String).string(), L"");
  EXPECT_EQ(ProtoValue(true).integer(), 1);
  // The largest uint64 keeps its bit pattern and reads back as -1.
  EXPECT_EQ(ProtoValue(uint64_t{0xFFFFFFFFFFFFFFFF}).integer(), -1);
  // With an explicit length, the embedded NUL is kept in both String and Binary.
  EXPECT_EQ(ProtoValue(L"a\0b", 3).string(), std::wstring(L"a\0b", 3));
  EXPECT_EQ(ProtoValue("\x00\xFF", 2).binary(), std::string("\x00\xFF", 2));
}

TEST(ProtoValueTest, NullReadsAsZeroOrEmptyAndStaysNull) {
  // Unlike the other types, a Null answers every typed reader with zero or empty instead of
  // throwing.
  const ProtoValue null;
  EXPECT_EQ(null.integer(), 0);
  EXPECT_EQ(null.real(), 0.0);
  EXPECT_EQ(null.string(), L"");
  EXPECT_EQ(null.binary(), "");
  EXPECT_EQ(null.type(), ProtoValue::Null);
}

TEST(ProtoValueTest, ReadersOfAnotherTypeThrowCodeThree) {
  struct Case {
    const char* name;
    ProtoValue value;
    std::function<void(const ProtoValue&)> read;
    const wchar_t* message;
  };
  const auto integer = [](const ProtoValue& v) { v.integer(); };
  const auto real = [](const ProtoValue& v) { v.real(); };
  const auto string = [](const ProtoValue& v) { v.string(); };
  const auto binary = [](const ProtoValue& v) { v.binary(); };
  // A reader never converts: even a Real holding 3.0 throws on integer().
  const Case cases[] = {
      {"integer of Real 3.0", ProtoValue(3.0), integer, L"ProtoValue::integer wrong type"},
      {"integer of String", ProtoValue(L"1"), integer, L"ProtoValue::integer wrong type"},
      {"integer of List", MakeList({1}), integer, L"ProtoValue::integer wrong type"},
      {"real of Integer", ProtoValue(3), real, L"ProtoValue::real wrong type"},
      {"real of Map", ProtoValue(ProtoValue::Map), real, L"ProtoValue::real wrong type"},
      {"string of Integer", ProtoValue(3), string, L"ProtoValue::string wrong type"},
      {"string of Binary", ProtoValue("ab", 2), string, L"ProtoValue::string wrong type"},
      {"binary of String", ProtoValue(L"ab"), binary, L"ProtoValue::binary wrong type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy lets the test check that a failed read leaves the value unchanged.
    const ProtoValue before = c.value;
    ExpectThrows([&] { c.read(c.value); }, 3, c.message);
    EXPECT_EQ(c.value, before);
  }
}

TEST(ProtoValueTest, IndexWritesFillAListInTurn) {
  ProtoValue value;
  // The first index write turns the Null into a List; an index equal to the size appends, and a
  // smaller index overwrites.
  value[0] = 10;
  ASSERT_EQ(value.type(), ProtoValue::List);
  value[1] = 11;
  value[0] = 9;
  value.append(L"x");
  ASSERT_EQ(value.size(), 3u);
  EXPECT_EQ(value[0].integer(), 9);
  EXPECT_EQ(value[1].integer(), 11);
  EXPECT_EQ(value[2].string(), L"x");

  ProtoValue appended;
  appended.append(5);
  EXPECT_EQ(appended, MakeList({5}));
}

TEST(ProtoValueTest, IndexPastTheEndOrOnAnotherTypeThrowsCodeOne) {
  struct Case {
    const char* name;
    ProtoValue value;
    int index;
    ProtoValue after;  // a Null has already become an empty List when the throw comes
  };
  // Index 3 on a two-element List is one past the end; -1 becomes a huge unsigned index and fails
  // the same way.
  const Case cases[] = {
      {"index 1 of Null", ProtoValue(), 1, ProtoValue(ProtoValue::List)},
      {"index size + 1", MakeList({1, 2}), 3, MakeList({1, 2})},
      {"negative index is a huge unsigned one", MakeList({1}), -1, MakeList({1})},
      {"Integer", ProtoValue(7), 0, ProtoValue(7)},
      {"Map", ProtoValue(ProtoValue::Map), 0, ProtoValue(ProtoValue::Map)},
      {"String", ProtoValue(L"s"), 0, ProtoValue(L"s")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtoValue value = c.value;
    ExpectThrows([&] { value[c.index] = 1; }, 1, L"ProtoValue operator[int] out of range");
    EXPECT_EQ(value, c.after);
    EXPECT_EQ(value.type(), c.after.type());
  }
  ProtoValue map(ProtoValue::Map);
  // append on a Map fails with the same code and message as an index write.
  ExpectThrows([&] { map.append(1); }, 1, L"ProtoValue operator[int] out of range");
}

TEST(ProtoValueTest, KeyWritesMakeAMapOrThrowCodeTwo) {
  ProtoValue value;
  // Reading a key through the non-const operator[] on a Null creates a Map with a Null member.
  value[L"a"];
  ASSERT_EQ(value.type(), ProtoValue::Map);
  ASSERT_EQ(value.size(), 1u);
  EXPECT_TRUE(value.has(L"a"));
  EXPECT_EQ(value.get(L"a").type(), ProtoValue::Null);

  // Every other type, a Real included, throws code 2 and stays unchanged.
  for (ProtoValue other : {ProtoValue(3), MakeList({1}), ProtoValue(L"s"), ProtoValue(1.0)}) {
    const ProtoValue before = other;
    ExpectThrows([&] { other[L"a"] = 1; }, 2, L"ProtoValue operator[string] wrong type");
    EXPECT_EQ(other, before);
  }
}

TEST(ProtoValueTest, GetAndHasNeverInsert) {
  ProtoValue map;
  map[L"x"] = 1;
  // get and has on a missing key leave the Map at one member.
  EXPECT_EQ(map.get(L"missing").type(), ProtoValue::Null);
  EXPECT_FALSE(map.has(L"missing"));
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.get(L"x").integer(), 1);

  const ProtoValue list = MakeList({ProtoValue(1)});
  // On a List or a String the key readers answer Null and false; the const index of a List answers
  // Null past either end instead of throwing as writes do.
  EXPECT_EQ(list.get(L"x").type(), ProtoValue::Null);
  EXPECT_FALSE(list.has(L"x"));
  EXPECT_FALSE(ProtoValue(L"x").has(L"x"));
  EXPECT_EQ(list[0].integer(), 1);
  EXPECT_EQ(list[1].type(), ProtoValue::Null);
  EXPECT_EQ(list[-1].type(), ProtoValue::Null);
  EXPECT_EQ(list.size(), 1u);
}

TEST(ProtoValueTest, SizeCountsOnlyContainers) {
  // size counts only List and Map elements, so text and bytes give 0; list() and map() of a String
  // are empty.
  EXPECT_EQ(ProtoValue(L"abc").size(), 0u);
  EXPECT_EQ(ProtoValue("abc", 3).size(), 0u);
  EXPECT_EQ(ProtoValue(3).size(), 0u);
  EXPECT_EQ(ProtoValue().size(), 0u);
  EXPECT_TRUE(ProtoValue(L"abc").list().empty());
  EXPECT_TRUE(ProtoValue(L"abc").map().empty());
}

std::vector<std::wstring> KeysOf(const ProtoValue& map) {
  std::vector<std::wstring> keys;
  for (const auto& [key, value] : map.map()) keys.push_back(key);
  return keys;
}

TEST(ProtoValueTest, MapIteratesInUtf16CodeUnitOrderPrefixFirst) {
  ProtoValue map;
  // Keys compare by code unit, prefix first: "" before "B" (0x42) before "a" (0x61) before "ab".
  for (const wchar_t* key : {L"B", L"ab", L"a", L""}) map[key] = 1;
  EXPECT_EQ(KeysOf(map), (std::vector<std::wstring>{L"", L"B", L"a", L"ab"}));

  // Above U+FFFF the first code unit is a surrogate (D800-DBFF), which sorts below U+E000-U+FFFF.
  ProtoValue wide;
  for (const wchar_t* key : {L"\uFFFF", L"\U00010000", L"\uE000", L"\uD7FF", L"\U0001F600"}) wide[key] = 1;
  // So U+10000 and U+1F600, led by D800 and D83D, land between U+D7FF and U+E000.
  EXPECT_EQ(KeysOf(wide), (std::vector<std::wstring>{L"\uD7FF", L"\U00010000", L"\U0001F600",
                                                     L"\uE000", L"\uFFFF"}));
}

// The order must be the one of the written UTF-16 units, whatever the wide string holds: lone
// surrogates stay as they are and values past U+10FFFF are written as U+FFFD.
TEST(ProtoValueTest, KeyOrderAgreesWithTheWrittenUtf16Units) {
  // Seventeen keys, among them lone surrogates, a split pair, values past U+10FFFF and an embedded
  // NUL, give 289 ordered pairs to compare.
  const std::vector<std::wstring> keys = {
      L"", L"a", L"ab", L"B", L"\uFFFF", L"\uFFFD", L"\U00010000", L"\U0010FFFF", L"\U0001F600",
      L"\U0001F600a", std::wstring(1, static_cast<wchar_t>(0xD83D)),
      std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE01)},
      std::wstring(1, static_cast<wchar_t>(0xDFFF)), std::wstring(1, static_cast<wchar_t>(0x110000)),
      std::wstring(1, static_cast<wchar_t>(-1)), std::wstring(L"a\0b", 3), L"\uE000"};
  const ProtoValue::KeyLess less;
  for (const auto& left : keys) {
    for (const auto& right : keys) {
      // KeyLess must agree, on every pair and in both directions, with a plain compare of the
      // UTF-16 conversions.
      EXPECT_EQ(less(left, right), WideToUtf16(left) < WideToUtf16(right))
          << WideToUtf8(left) << " / " << WideToUtf8(right);
    }
  }
}

TEST(ProtoValueTest, CopiesAreDeep) {
  ProtoValue source;
  source[L"list"] = MakeList({1, 2});
  source[L"map"][L"inner"] = L"text";
  source[L"bytes"] = ProtoValue("ab", 2);

  // Each write through the copy, into the nested List, Map and Binary, must leave the source as it
  // was.
  ProtoValue copy = source;
  copy[L"list"][0] = 100;
  copy[L"list"].append(3);
  copy[L"map"][L"inner"] = L"changed";
  copy[L"bytes"] = ProtoValue("zz", 2);

  EXPECT_EQ(source.get(L"list"), MakeList({1, 2}));
  EXPECT_EQ(source.get(L"map").get(L"inner").string(), L"text");
  EXPECT_EQ(source.get(L"bytes").binary(), "ab");

  ProtoValue assigned;
  // Copy assignment into an existing value is deep in the same way.
  assigned = source;
  EXPECT_EQ(assigned, source);
  assigned[L"list"][1] = 5;
  EXPECT_EQ(source.get(L"list"), MakeList({1, 2}));
}

TEST(ProtoValueTest, AssigningItselfOrAPartOfItselfIsSafe) {
  ProtoValue value;
  value[L"a"][L"b"] = MakeList({1, 2});
  const ProtoValue original = value;

  ProtoValue& alias = value;
  // Assignment through a reference to itself must leave the value intact.
  value = alias;
  EXPECT_EQ(value, original);

  value = value[L"a"];  // a descendant replaces its own ancestor
  EXPECT_EQ(value, original.get(L"a"));

  // value is now the former "a" Map, so moving its "b" child into it leaves the List {1, 2}.
  value = std::move(value[L"b"]);
  EXPECT_EQ(value, MakeList({1, 2}));

  value.append(value);  // copies before the list grows
  EXPECT_EQ(value, MakeList({1, 2, MakeList({1, 2})}));

  // value[0] is 1; after the append the List has four elements and the last one is 1.
  value.append(value[0]);
  EXPECT_EQ(value[3].integer(), 1);
}

TEST(ProtoValueTest, ClearAndMoveLeaveNull) {
  ProtoValue value = MakeList({1, L"two"});
  ProtoValue moved = std::move(value);
  EXPECT_EQ(value.type(), ProtoValue::Null);  // NOLINT(bugprone-use-after-move): moved-from is Null
  EXPECT_EQ(moved.size(), 2u);
  // clear resets the value to Null with size 0, not to an empty List.
  moved.clear();
  EXPECT_EQ(moved.type(), ProtoValue::Null);
  EXPECT_EQ(moved.size(), 0u);
}

TEST(ProtoValueTest, EqualityComparesDeeply) {
  struct Case {
    ProtoValue left;
    ProtoValue right;
    bool equal;
  };
  ProtoValue mapA;
  mapA[L"k"] = MakeList({1});
  ProtoValue mapB;
  mapB[L"k"] = MakeList({2});
  // Equality needs the same type and content: 1 and 1.0 differ, 0 and Null differ, Binary "a" and
  // String "a" differ, and List order matters; an empty String equals a default String.
  const Case cases[] = {
      {ProtoValue(), ProtoValue(), true},
      {ProtoValue(1), ProtoValue(1.0), false},
      {ProtoValue(0), ProtoValue(), false},
      {ProtoValue(L""), ProtoValue(ProtoValue::String), true},
      {ProtoValue("a", 1), ProtoValue(L"a"), false},
      {mapA, mapA, true},
      {mapA, mapB, false},
      {MakeList({1, 2}), MakeList({2, 1}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.left == c.right, c.equal);
}

}  // namespace
