// The request base on its own: range texts, result records, pinning entries, the retry pause.

#include <gtest/gtest.h>

#include <string>

#include "commonlib/http/HttpBase.h"
#include "commonlib/http/HttpMgr.h"
#include "platform/Clock.h"

namespace {

// Exposes the protected fields of the base so the tests can set range, pause and result record
// directly; the first base argument is null and the manager is optional.
class Request : public CHttpBase {
 public:
  explicit Request(CHttpMgr* manager = nullptr) : CHttpBase(nullptr, manager) { m_url = L"http://h.test/x"; }
  // Completion does nothing here, so a test can finish a request without any side effect.
  void Done(int32_t et, int32_t ec) override {}
  void SetRange(uint64_t start, uint64_t end) {
    m_rangeStart = start;
    m_rangeEnd = end;
  }
  void SetPause(uint32_t start) { m_pauseStart = start; }
  // The record that GetResult reads, keyed by error kind, each entry a map holding "code".
  ProtoValue& ResultRecord() { return m_result; }
};

// Starts the next search one byte after each hit, so overlapping occurrences are counted too.
int Occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST(HttpBase, RangeText) {
  struct Case {
    uint64_t start, end;
    const char* text;
  };
  // End 0 with a nonzero start gives an open range "start-", and an end above the start gives
  // "start-end". Equal values, both zero, or a start past the end give no range at all. The
  // 5000000000 and 4294967296 cases check that values above 32 bits are printed whole.
  const Case cases[] = {
      {1000, 0, "1000-"},
      {0, 499, "0-499"},
      {500, 500, ""},
      {0, 0, ""},
      {800, 200, ""},
      {5000000000ull, 0, "5000000000-"},
      {4294967296ull, 6442450943ull, "4294967296-6442450943"},
  };
  for (const Case& c : cases) {
    Request request;
    request.SetRange(c.start, c.end);
    EXPECT_EQ(request.RangeText(), c.text) << c.start << "-" << c.end;
  }
}

TEST(HttpBase, GetResultLooksAtTheRecordInOrder) {
  // Wraps a code as the {"code": value} entry that GetResult expects.
  auto entry = [](int64_t code) {
    ProtoValue value;
    value[L"code"] = ProtoValue(code);
    return value;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<const wchar_t*, int64_t>> record;
    ResultCode expected;
  };
  // The kinds map to types sys 1, user 3, http 4 and curl 5. In every case the first listed entry
  // that carries a failure decides the result, and a zero code counts as no failure. HTTP 206 and
  // 302 pass, while 99, 404 and 500 fail with type 4.
  const Case cases[] = {
      {"empty", {}, {0, 0}},
      {"404 then write error", {{L"http", 404}, {L"curl", 23}}, {4, 404}},
      {"206 then time-out", {{L"http", 206}, {L"curl", 28}}, {5, 28}},
      {"redirect status is fine", {{L"http", 302}}, {0, 0}},
      {"below 100", {{L"http", 99}}, {4, 99}},
      {"user before http", {{L"user", 2009}, {L"http", 500}}, {3, 2009}},
      {"sys first", {{L"sys", 5}, {L"user", 2009}}, {1, 5}},
      {"zero codes are no failure", {{L"sys", 0}, {L"user", 0}, {L"curl", 0}}, {0, 0}},
  };
  for (const Case& c : cases) {
    Request request;
    for (const auto& [key, code] : c.record) request.ResultRecord()[key] = entry(code);
    EXPECT_EQ(request.GetResult(), c.expected) << c.name;
  }
}

TEST(HttpBase, SetIPPinsAndUnpins) {
  Request request;
  request.SetIP(L"h.test", L"127.0.0.5", 8080);
  ASSERT_EQ(request.ConnectToEntries().size(), 1u);
  // A pin is written as a connect-to entry whose host and port before the address are left empty,
  // then the address and port.
  EXPECT_EQ(request.ConnectToEntries()[0], "::127.0.0.5:8080");
  request.SetIP(L"h.test", L"127.0.0.6", 443);  // replaces, never accumulates
  ASSERT_EQ(request.ConnectToEntries().size(), 1u);
  EXPECT_EQ(request.ConnectToEntries()[0], "::127.0.0.6:443");

  // Stderr is captured to show that unpinning with an empty address does not write the log text
  // that setting an address writes.
  testing::internal::CaptureStderr();
  request.SetIP(L"h.test", L"", 443);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(request.ConnectToEntries().empty());
  EXPECT_EQ(log.find("设置ip"), std::string::npos);
}

TEST(HttpBase, RedirectUnpinsOnceAndStaysCancelled) {
  Request request;
  request.SetIP(L"h.test", L"127.0.0.5", 80);
  testing::internal::CaptureStderr();
  // A non-redirect status leaves the pin in place.
  request.OnHeader(200, ProtoValue());
  EXPECT_FALSE(request.IsPinCancelled());
  request.OnHeader(301, ProtoValue());
  request.OnHeader(302, ProtoValue());
  request.OnHeader(200, ProtoValue());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(request.ConnectToEntries().empty());
  EXPECT_TRUE(request.IsPinCancelled());
  // The two redirects and the later 200 together write the unpin log text exactly once, and the
  // pin is not restored.
  EXPECT_EQ(Occurrences(log, "取消指定ip"), 1) << log;
}

TEST(HttpBase, RedirectOnUnpinnedRequestLogsNothing) {
  Request request;
  testing::internal::CaptureStderr();
  // A redirect marks the pin as cancelled even when nothing was pinned, but then writes no unpin
  // log.
  request.OnHeader(307, ProtoValue());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(request.IsPinCancelled());
  EXPECT_EQ(Occurrences(log, "取消指定ip"), 0);
}

TEST(HttpBase, WaitIsOverOnlyAfterMoreThan500Ms) {
  struct Case {
    uint32_t pauseStart, now;
    bool over;
  };
  // The wait is over only when now minus the start exceeds 500: 1500 - 1000 = 500 is not over,
  // 1501 is. A start later than now counts as not over. For 0xFFFFFF00 and 0x400, an unsigned
  // difference would be 1280, yet the case stays not over.
  const Case cases[] = {
      {1000, 1500, false}, {1000, 1501, true}, {1000, 1000, false},
      {2000, 1000, false},  // pause start after now: the counter wrapped
      {0xFFFFFF00u, 0x00000400u, false},
  };
  for (const Case& c : cases) {
    // The clock lives for one case and supplies the tick that IsWaitOver reads.
    platform::ManualClock clock;
    clock.SetTick(c.now);
    Request request;
    request.SetPause(c.pauseStart);
    EXPECT_EQ(request.IsWaitOver(), c.over) << c.pauseStart << " " << c.now;
  }
}

TEST(HttpBase, ShortenedPauseIsOverAfterMoreThanItsOwnLength) {
  struct Case {
    uint32_t pauseMs, now;
    bool over;
  };
  // The comparison is strictly greater than the set pause: a 50 ms pause ends at 1051, not 1050,
  // and a 0 ms pause is not over at its own start tick but is one tick later.
  const Case cases[] = {{50, 1050, false}, {50, 1051, true}, {0, 1000, false}, {0, 1001, true}};
  for (const Case& c : cases) {
    platform::ManualClock clock;
    clock.SetTick(c.now);
    Request request;
    // Checked before SetWaitPause, so the default comes from the class constant.
    EXPECT_EQ(request.WaitPause(), CHttpBase::kWaitPauseMs);
    request.SetWaitPause(c.pauseMs);
    request.SetPause(1000);
    EXPECT_EQ(request.IsWaitOver(), c.over) << c.pauseMs << " " << c.now;
  }
}

TEST(HttpBase, StartTwiceIsRefusedAndAbortResets) {
  Request request;
  EXPECT_EQ(request.Start(), (ResultCode{0, 0}));
  // A second Start is refused with {3, -1} and does not count as an attempt.
  EXPECT_EQ(request.Start(), (ResultCode{3, -1}));
  EXPECT_EQ(request.Attempts(), 1);
  request.AddFormField("a", "1");
  // Abort succeeds on a started request, clears the started flag and drops form fields added
  // since, so the next Start is accepted and counts as attempt 2.
  EXPECT_TRUE(request.Abort());
  EXPECT_FALSE(request.IsStarted());
  EXPECT_TRUE(request.FormFields().empty());
  EXPECT_EQ(request.Start(), (ResultCode{0, 0}));
  EXPECT_EQ(request.Attempts(), 2);
}

TEST(HttpBase, AbortLeavesTheManager) {
  CHttpMgr manager;
  Request request(&manager);
  // A lone request is started at once on registration, so Abort must also give back its running
  // slot.
  manager.AddRequest(&request);
  ASSERT_TRUE(request.IsScheduled());
  request.Abort();
  EXPECT_FALSE(manager.IsRegistered(&request));
  EXPECT_EQ(request.Manager(), nullptr);
  EXPECT_EQ(manager.RunningCount(), 0);
}

}  // namespace
