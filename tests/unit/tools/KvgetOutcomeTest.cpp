// kvget's words for (et, ec) pairs and source failures, its retry rule, and the options that
// drive them.

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "tools/kvget/KvgetOptions.h"
#include "tools/kvget/KvgetRetryRule.h"
#include "tools/kvget/ResultWords.h"

namespace {

// Each (et, ec) pair maps to a fixed phrase, and unknown codes fall back to generic text carrying
// the numbers. For example, (3, 4242) gives "error 4242" and the unknown type 9 gives "error type
// 9 code 1". Different types can share a phrase: (3, 3002) and (5, 28) both read "timed out". A
// code under type 4 is not always an HTTP status: 2008 has its own wording.
TEST(KvgetOutcomeTest, ResultWordsNameTheCause) {
  struct Case {
    int et;
    int ec;
    const char* words;
  } const cases[] = {
      {0, 0, "done"},
      {1, 112, "disk full"},
      {1, 5, "access denied"},
      {1, 32, "another process downloads to the same file"},
      {1, 2, "file not found"},
      {1, 1460, "system error 1460"},
      {3, 2010, "redirect to another scheme refused"},
      {3, 2011, "range mismatch"},
      {3, 2012, "content changed on the server"},
      {3, 809, "no source left"},
      {3, 6, "the temporary file could not be created"},
      {3, 2009, "the answer's length does not match the request"},
      {3, 3002, "timed out"},
      {3, 4242, "error 4242"},
      {4, 503, "HTTP 503"},
      {4, 404, "HTTP 404"},
      {4, 2008, "the server does not resume (range ignored)"},
      {5, 7, "connection refused"},
      {5, 28, "timed out"},
      {5, 6, "host name not resolved"},
      {5, 56, "connection reset"},
      {5, 52, "empty reply from the server"},
      {5, 60, "server certificate not trusted"},
      {5, 99, "transfer error 99"},
      {9, 1, "error type 9 code 1"},
  };
  // The trace names the pair, so a failure shows which row broke.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.et) + "," + std::to_string(c.ec));
    EXPECT_EQ(ResultWords(c.et, c.ec), c.words);
  }
}

TEST(KvgetOutcomeTest, LastSourceFailureIsTheNewestFailureLine) {
  struct Case {
    const char* name;
    std::list<std::wstring> lines;
    bool found;
    std::string words;
  } const cases[] = {
      {"none", {L"[2024-03-05 07:08:09] [选取源] 选取域名源：127.0.0.2"}, false, ""},
      {"http",
       {L"[2024-03-05 07:08:09] [选取源] 选取域名源：127.0.0.2",
        L"[2024-03-05 07:08:10] [源失败] 源：127.0.0.2失败,et:4,ec:503",
        L"[2024-03-05 07:08:20] [任务状态] 下载完成 code:809"},
       true, "HTTP 503 from 127.0.0.2"},
      {"newest wins",
       {L"[2024-03-05 07:08:10] [源失败] 源：127.0.0.3失败,et:4,ec:503",
        L"[2024-03-05 07:08:11] [源失败] 源：127.0.0.2失败,et:5,ec:7"},
       true, "connection refused at 127.0.0.2"},
      {"user code", {L"[2024-03-05 07:08:10] [源失败] 源：dl.kavro.test失败,et:3,ec:3002"}, true,
       "timed out at dl.kavro.test"},
      {"negative code", {L"[2024-03-05 07:08:10] [源失败] 源：h失败,et:3,ec:-1"}, true,
       "a download of the same file is already running at h"},
      {"no address", {L"[2024-03-05 07:08:10] [源失败] 源：失败,et:5,ec:28"}, true, "timed out"},
      {"damaged line", {L"[2024-03-05 07:08:10] [源失败] 源：h失败,et:x,ec:28"}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceFailure failure;
    // Words are compared only when a failure is found; on false the struct's contents are not
    // checked.
    ASSERT_EQ(LastSourceFailure(c.lines, failure), c.found);
    if (c.found) {
      EXPECT_EQ(SourceFailureWords(failure), c.words);
    }
  }
}

// A success is done whatever retries remain. A retry happens only for no source, disk full,
// content changed, or a digest mismatch after a resumed download, and only while retriesLeft is
// above zero: 1 still retries, 0 gives up. Access denied, a file held by another process, a size
// of zero or below, and a mismatch after a fresh download give up at once.
TEST(KvgetOutcomeTest, RetryRuleRetriesOnlyWhatAnotherAttemptCanChange) {
  // Named values keep the fresh column readable in the table.
  enum Fresh : bool { kResumed = false, kFresh = true };
  struct Case {
    const char* name;
    int et;
    int ec;
    bool digestMismatch;
    bool fresh;
    int64_t size;
    int retriesLeft;
    KvgetStep step;
  } const cases[] = {
      {"done", 0, 0, false, kFresh, 10, 3, KvgetStep::kDone},
      {"done without retries left", 0, 0, false, kResumed, 10, 0, KvgetStep::kDone},
      {"no source", 3, 809, false, kFresh, 10, 3, KvgetStep::kRetry},
      {"no source, last retry", 3, 809, false, kResumed, 10, 1, KvgetStep::kRetry},
      {"no source, retries used", 3, 809, false, kResumed, 10, 0, KvgetStep::kGiveUp},
      {"disk full", 1, 112, false, kFresh, 10, 3, KvgetStep::kRetry},
      {"content changed", 3, 2012, false, kResumed, 10, 3, KvgetStep::kRetry},
      {"access denied", 1, 5, false, kFresh, 10, 3, KvgetStep::kGiveUp},
      {"another process", 1, 32, false, kResumed, 10, 3, KvgetStep::kGiveUp},
      {"size 0", 3, 809, false, kFresh, 0, 3, KvgetStep::kGiveUp},
      {"negative size", 3, 809, false, kFresh, -1, 3, KvgetStep::kGiveUp},
      {"mismatch after resume", 0, 0, true, kResumed, 10, 3, KvgetStep::kRetry},
      {"mismatch after fresh download", 0, 0, true, kFresh, 10, 3, KvgetStep::kGiveUp},
      {"mismatch, retries used", 0, 0, true, kResumed, 10, 0, KvgetStep::kGiveUp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvgetAttempt attempt;
    attempt.et = c.et;
    attempt.ec = c.ec;
    attempt.digestMismatch = c.digestMismatch;
    attempt.fresh = c.fresh;
    attempt.size = c.size;
    attempt.retriesLeft = c.retriesLeft;
    EXPECT_EQ(NextKvgetStep(attempt), c.step);
  }
}

// Every case starts from a complete command: URL, output and size. With no retry flags the
// defaults are 3 retries and a 5000 ms pause. --retry accepts 0 and 7 but refuses -1 and 1001. A
// flag with no value, or a non-numeric pause, fails with a non-empty error.
TEST(KvgetOutcomeTest, RetryOptions) {
  const std::vector<std::string> base = {"http://h/f", "--out", "f", "--size", "10"};
  struct Case {
    std::vector<std::string> extra;
    bool ok;
    int64_t retries;
    int64_t pauseMs;
  } const cases[] = {
      {{}, true, 3, 5000},
      {{"--retry", "0"}, true, 0, 5000},
      {{"--retry", "7", "--retry-pause-ms", "20"}, true, 7, 20},
      {{"--retry", "-1"}, false, 0, 0},
      {{"--retry", "1001"}, false, 0, 0},
      {{"--retry"}, false, 0, 0},
      {{"--retry-pause-ms", "x"}, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // The last argument names the case's flag or value.
    SCOPED_TRACE(args.back());
    KvgetOptions options;
    std::string error;
    ASSERT_EQ(options.Parse(args, error), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(options.retries, c.retries);
    EXPECT_EQ(options.retryPauseMs, c.pauseMs);
  }
}

// --help on its own parses, while a command with no URL and no size fails, so those are needed
// only when help is not asked for.
TEST(KvgetOutcomeTest, HelpNeedsNothingElse) {
  KvgetOptions options;
  std::string error;
  ASSERT_TRUE(options.Parse({"--help"}, error)) << error;
  EXPECT_TRUE(options.help);
  KvgetOptions without;
  EXPECT_FALSE(without.Parse({"--out", "f"}, error));
}

}  // namespace
