// The check of an answer's status and header block against what a download source asked for:
// the range, the file's size, the validator of the version the download began with.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/ResponseExpectation.h"

namespace {

using Headers = std::vector<std::pair<std::wstring, std::wstring>>;

// The map keeps each field name exactly as written. The "content-range" case therefore shows that
// Check matches header names without regard to case itself.
ProtoValue MakeHeaders(const Headers& fields) {
  ProtoValue map(ProtoValue::Map);
  for (const auto& [name, value] : fields) map[name] = ProtoValue(value);
  return map;
}

// Block [1000, 1999] of a 5000-byte file, asked as a range.
ResponseExpectation Asked(ContentValidator validator = {}) {
  // With the default, empty validator none of the rows built from it expect kChanged, so only
  // status, range and length decide.
  ResponseExpectation expectation;
  expectation.rangeStart = 1000;
  expectation.rangeEnd = 1999;
  expectation.ranged = true;
  expectation.total = 5000;
  expectation.validator = std::move(validator);
  return expectation;
}

// A default ResultCode is what Check returns for an answer it lets through. A whole body sent to a
// ranged request is an HTTP-type error. Range, length and content mismatches are user-type errors.
const ResultCode kAccept{};
const ResultCode kNoResume{kErrorTypeHttp, kUserNoResume};
const ResultCode kLength{kErrorTypeUser, kUserLengthMismatch};
const ResultCode kRange{kErrorTypeUser, kUserRangeMismatch};
const ResultCode kChanged{kErrorTypeUser, kUserContentChanged};

struct Case {
  const char* name;
  ResponseExpectation expectation;
  int32_t status;
  Headers headers;
  ResultCode expected;
};

TEST(ResponseExpectationTest, AcceptsOnlyTheAnswerAskedFor) {
  const ContentValidator etag{L"\"v1\"", L""};
  const ContentValidator modified{L"", L"Mon, 01 Jan 2024 00:00:00 GMT"};
  ResponseExpectation whole;  // block [0, 0] of a one-byte file, no range asked
  whole.total = 1;
  // A task total of 0 means the size is not known, so any total on the wire is taken, as 7777
  // shows.
  ResponseExpectation unknownTotal = Asked();
  unknownTotal.total = 0;
  // A 200 or 203 to a ranged request gives kNoResume. Without a range, Content-Length must equal
  // the total, so 2 against 1 gives kLength. A 302 is accepted even with a gopher Location, and so
  // is a 404 with no headers. A recorded ETag is compared as an exact string, so W/"v1" counts as
  // changed; a missing ETag passes, and the date is then ignored. A recorded date is compared the
  // same way. A wrong range wins over a changed ETag.
  const std::vector<Case> cases = {
      {"exact range", Asked(), 206, {{L"Content-Range", L"bytes 1000-1999/5000"}, {L"Content-Length", L"1000"}}, kAccept},
      {"unit and name in any case", Asked(), 206, {{L"content-range", L"BYTES 1000-1999/5000"}}, kAccept},
      {"unknown total on the wire", Asked(), 206, {{L"Content-Range", L"bytes 1000-1999/*"}}, kAccept},
      {"task's total unknown", unknownTotal, 206, {{L"Content-Range", L"bytes 1000-1999/7777"}}, kAccept},
      {"another start", Asked(), 206, {{L"Content-Range", L"bytes 1001-2000/5000"}}, kRange},
      {"another end", Asked(), 206, {{L"Content-Range", L"bytes 1000-1998/5000"}}, kRange},
      {"another total", Asked(), 206, {{L"Content-Range", L"bytes 1000-1999/5001"}}, kRange},
      {"total one byte short", Asked(), 206, {{L"Content-Range", L"bytes 1000-1999/4999"}}, kRange},
      {"no Content-Range", Asked(), 206, {{L"Content-Length", L"1000"}}, kRange},
      {"other unit", Asked(), 206, {{L"Content-Range", L"items 1000-1999/5000"}}, kRange},
      {"unsatisfied form", Asked(), 206, {{L"Content-Range", L"bytes */5000"}}, kRange},
      {"signed start", Asked(), 206, {{L"Content-Range", L"bytes +1000-1999/5000"}}, kRange},
      {"garbage total", Asked(), 206, {{L"Content-Range", L"bytes 1000-1999/5000x"}}, kRange},
      {"range right, length wrong", Asked(), 206,
       {{L"Content-Range", L"bytes 1000-1999/5000"}, {L"Content-Length", L"999"}}, kLength},
      {"whole body to a range", Asked(), 200, {{L"Content-Length", L"5000"}}, kNoResume},
      {"other success to a range", Asked(), 203, {{L"Content-Length", L"5000"}}, kNoResume},
      {"whole body, nothing ranged", whole, 200, {{L"Content-Length", L"1"}}, kAccept},
      {"whole body, longer than the file", whole, 200, {{L"Content-Length", L"2"}}, kLength},
      {"redirect passes", Asked(), 302, {{L"Location", L"gopher://127.0.0.1/"}}, kAccept},
      {"error status passes", Asked(), 404, {}, kAccept},
      {"same etag", Asked(etag), 206, {{L"Content-Range", L"bytes 1000-1999/5000"}, {L"ETag", L"\"v1\""}}, kAccept},
      {"changed etag", Asked(etag), 206, {{L"Content-Range", L"bytes 1000-1999/5000"}, {L"ETag", L"\"v2\""}}, kChanged},
      {"weak form of the etag is another etag", Asked(etag), 206,
       {{L"Content-Range", L"bytes 1000-1999/5000"}, {L"ETag", L"W/\"v1\""}}, kChanged},
      {"etag recorded, answer has none", Asked(etag), 206, {{L"Content-Range", L"bytes 1000-1999/5000"}}, kAccept},
      {"etag recorded, only the date changed", Asked(etag), 206,
       {{L"Content-Range", L"bytes 1000-1999/5000"}, {L"ETag", L"\"v1\""}, {L"Last-Modified", L"Tue, 02 Jan 2024 00:00:00 GMT"}},
       kAccept},
      {"same date", Asked(modified), 206,
       {{L"Content-Range", L"bytes 1000-1999/5000"}, {L"Last-Modified", L"Mon, 01 Jan 2024 00:00:00 GMT"}}, kAccept},
      {"changed date", Asked(modified), 206,
       {{L"Content-Range", L"bytes 1000-1999/5000"}, {L"Last-Modified", L"Tue, 02 Jan 2024 00:00:00 GMT"}}, kChanged},
      {"range wins over the validator", Asked(etag), 206,
       {{L"Content-Range", L"bytes 1000-1999/6000"}, {L"ETag", L"\"v2\""}}, kRange},
  };
  // The case name is streamed so a failure says which row broke.
  for (const Case& c : cases) {
    EXPECT_EQ(c.expectation.Check(c.status, MakeHeaders(c.headers)), c.expected) << c.name;
  }
}

// After a followed redirect the answer is compared with the validator of the server it came
// from, not with the one of the server asked first.
TEST(ResponseExpectationTest, RedirectedAnswerIsComparedWithItsOwnServer) {
  // Every case answers with the tag "m" and a correct range, so only the validator chosen for
  // comparison changes the result.
  const ProtoValue answer = MakeHeaders({{L"Content-Range", L"bytes 1000-1999/5000"}, {L"ETag", L"\"m\""}});
  struct FollowCase {
    const char* name;
    std::wstring url;
    ResultCode expected;
  };
  const std::vector<FollowCase> cases = {
      {"mirror recorded the same tag", L"http://mirror.example:8080/f.bin", kAccept},
      {"mirror recorded another tag", L"http://old.example/f.bin", kChanged},
      {"nothing recorded for the mirror", L"http://new.example/f.bin", kAccept},
  };
  for (const FollowCase& c : cases) {
    // The expectation is built fresh in each pass so that one case's FollowedTo cannot leak into
    // the next. The origin's own tag "origin" is what Check uses until a redirect is followed.
    ResponseExpectation expectation = Asked({L"\"origin\"", L""});
    expectation.byServer = {{L"mirror.example", {L"\"m\"", L""}}, {L"old.example", {L"\"o\"", L""}}};
    // Before following, "m" is compared with "origin" and so counts as a change, whatever server
    // the case goes to.
    EXPECT_EQ(expectation.Check(206, answer), kChanged) << c.name << ": before the redirect";
    // FollowedTo picks the validator recorded for the new URL's host. "mirror.example:8080"
    // matches the key "mirror.example", so the port plays no part. A host with no entry leaves
    // nothing to compare against, so the answer passes.
    expectation.FollowedTo(c.url);
    EXPECT_EQ(expectation.Check(206, answer), c.expected) << c.name;
  }
}

// The ETag wins when both fields are present, and its header name matches in any case. The date is
// used only without an ETag. Neither field yields an empty validator.
TEST(ResponseExpectationTest, ValidatorIsTheEtagElseTheDate) {
  struct ValidatorCase {
    Headers headers;
    ContentValidator expected;
  };
  const std::vector<ValidatorCase> cases = {
      {{{L"ETag", L"\"a\""}, {L"Last-Modified", L"d"}}, {L"\"a\"", L""}},
      {{{L"etag", L"\"a\""}}, {L"\"a\"", L""}},
      {{{L"Last-Modified", L"d"}}, {L"", L"d"}},
      {{{L"Content-Length", L"3"}}, {}},
  };
  for (const ValidatorCase& c : cases) {
    EXPECT_EQ(ResponseExpectation::ValidatorOf(MakeHeaders(c.headers)), c.expected);
  }
}

}  // namespace
