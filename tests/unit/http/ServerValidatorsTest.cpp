// Validators per server: an answer is compared only with what its own server said before, the
// first validator of a server is recorded, and the set survives the resume file's form.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/ServerValidators.h"

namespace {

using Verdict = ServerValidators::Verdict;

// A validator holds an ETag and a Last-Modified date. Each constant fills only one side, so tag
// cases and date cases stay apart.
const ContentValidator kTagA{L"\"a\"", L""};
const ContentValidator kTagB{L"\"b\"", L""};
const ContentValidator kDate1{L"", L"Mon, 01 Jan 2024 00:00:00 GMT"};
const ContentValidator kDate2{L"", L"Tue, 02 Jan 2024 00:00:00 GMT"};

// The first validator offered for an unknown server is recorded with kRecorded, and a tag is
// preferred when tag and date come together. A known server is compared only on the kind it
// recorded. A missing or other kind gives kSame and changes nothing. A differing value gives
// kChanged and keeps the old record. An empty validator for an unknown server records nothing.
// Server names compare as plain strings, so "cdn.example." is a server of its own.
TEST(ServerValidatorsTest, ComparesEachAnswerWithItsOwnServerOnly) {
  struct Case {
    const char* name;
    std::wstring server;
    ContentValidator seen;  // the answer's ETag and date
    Verdict expected;
    ContentValidator recordedAfter;
  };
  // Recorded before each case: 10.0.0.1 tagged "a", the CDN dated 1.
  const std::vector<Case> cases = {
      {"first answer of a server", L"10.0.0.2", kTagB, Verdict::kRecorded, kTagB},
      {"another server's tag is no change", L"10.0.0.2", kTagA, Verdict::kRecorded, kTagA},
      {"same tag", L"10.0.0.1", kTagA, Verdict::kSame, kTagA},
      {"changed tag", L"10.0.0.1", kTagB, Verdict::kChanged, kTagA},
      {"tag and date: the tag is recorded", L"10.0.0.3", {L"\"c\"", kDate1.lastModified}, Verdict::kRecorded,
       {L"\"c\"", L""}},
      {"answer without a validator", L"10.0.0.1", {}, Verdict::kSame, kTagA},
      {"answer without one, unknown server", L"10.0.0.4", {}, Verdict::kSame, {}},
      {"recorded tag, answer has only a date", L"10.0.0.1", kDate2, Verdict::kSame, kTagA},
      {"same date", L"cdn.example", kDate1, Verdict::kSame, kDate1},
      {"changed date", L"cdn.example", kDate2, Verdict::kChanged, kDate1},
      {"recorded date, answer adds a tag", L"cdn.example", {L"\"x\"", kDate1.lastModified}, Verdict::kSame, kDate1},
      {"host and address are different servers", L"cdn.example.", kDate2, Verdict::kRecorded, kDate2},
  };
  for (const Case& c : cases) {
    // A fresh set per case gives every row the same two records to start from.
    ServerValidators validators;
    validators.Offer(L"10.0.0.1", kTagA);
    validators.Offer(L"cdn.example", kDate1);
    EXPECT_EQ(validators.Offer(c.server, c.seen), c.expected) << c.name;
    EXPECT_EQ(validators.For(c.server), c.recordedAfter) << c.name;
    // Offering for one server must never touch another server's record, whatever the verdict.
    EXPECT_EQ(validators.For(L"10.0.0.1"), kTagA) << c.name;
  }
}

TEST(ServerValidatorsTest, ResumeFormRoundTripsAndRefusesForeignShapes) {
  ServerValidators saved;
  saved.Offer(L"10.0.0.1", kTagA);
  saved.Offer(L"cdn.example", kDate1);
  ServerValidators loaded;
  // A full round trip through the resume form must give back the same server-to-validator set.
  ASSERT_TRUE(loaded.FromProto(saved.ToProto()));
  EXPECT_EQ(loaded.All(), saved.All());

  ProtoValue notAMap(std::wstring(L"x"));
  ProtoValue entryNotAMap(ProtoValue::Map);
  entryNotAMap[L"10.0.0.1"] = ProtoValue(std::wstring(L"\"a\""));
  ProtoValue tagNotAString(ProtoValue::Map);
  tagNotAString[L"10.0.0.1"] = ProtoValue(ProtoValue::Map);
  // An entry must map field names to strings, so an integer "etag" makes the whole load fail.
  tagNotAString[L"10.0.0.1"][L"etag"] = ProtoValue(static_cast<int64_t>(7));
  struct Case {
    const char* name;
    ProtoValue value;
    bool loads;
  };
  // An absent value, as in an older resume file, loads as an empty set. Wrong shapes are refused.
  const std::vector<Case> cases = {
      {"no validators saved (older file)", ProtoValue(), true},
      {"empty set", ProtoValue(ProtoValue::Map), true},
      {"not a map", notAMap, false},
      {"entry not a map", entryNotAMap, false},
      {"tag not a string", tagNotAString, false},
  };
  for (const Case& c : cases) {
    ServerValidators validators;
    // The stale entry shows that FromProto clears the set first, both when it loads and when it
    // refuses, so nothing from before survives.
    validators.Offer(L"stale", kTagB);
    EXPECT_EQ(validators.FromProto(c.value), c.loads) << c.name;
    EXPECT_TRUE(validators.All().empty()) << c.name;
  }
}

}  // namespace
