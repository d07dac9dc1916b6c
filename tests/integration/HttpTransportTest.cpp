// The transports end to end: real workshops (transfer threads), managers and requests against
// the in-process test server on loopback addresses.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/http/Transports.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Clock.h"
#include "tests/support/RecordingHttpRequest.h"
#include "tests/support/TaskLoop.h"
#include "tests/support/TestHttpServer.h"

using kvtest::HttpAnswer;
using kvtest::RecordingHttpRequest;
using kvtest::TestHttpServer;

namespace {

// Exercises the command and download transports end to end. RecordingHttpRequest objects bound to
// a workshop and a manager are queued with AddRequest, and main-thread tasks are pumped until the
// request reports done. Outcomes are checked both from the callbacks the request recorded and from
// what the loopback TestHttpServer saw; results appear as ResultCode{type, code} pairs. SetUp
// makes sure the main-thread task queue exists and starts the command transport, while TearDown
// stops both transports and pumps briefly so tasks queued before the stop still run.
// Time-sensitive paths use slow, stalled or resetting answers, and one test swaps in a
// ManualClock.
std::wstring Wide(const std::string& text) { return AnsiToWide(text); }

// The search restarts one character after each hit, so overlapping matches count: "aa" occurs
// twice in "aaa".
int Occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Starts a server on address with the port of `other` (several addresses, one port).
bool StartOnSamePort(TestHttpServer& server, const TestHttpServer& other) {
  // Start is evaluated first; a false result means the second server could not share the port, and
  // callers then skip their checks on it.
  return server.Start() && server.Port() == other.Port();
}

class HttpTransport : public testing::Test {
 protected:
  void SetUp() override {
    kvtest::EnsureMainThreadTasks();
    // The result is not checked here; tests that depend on it fail when their request never
    // completes.
    StartCommandTransport();
  }
  void TearDown() override {
    StopCommandTransport();
    StopDownloadTransport();
    kvtest::RunTasksFor(20);  // drain what was queued before the stop
  }

  // Always bound to the command workshop and manager; the download test builds its requests
  // separately.
  std::unique_ptr<RecordingHttpRequest> Request(const std::string& url) {
    return std::make_unique<RecordingHttpRequest>(CommandCurlWorkshop(), CommandHttpMgr(), Wide(url));
  }
  static bool RunUntilDone(RecordingHttpRequest& request) {
    return kvtest::RunTasksUntil([&] { return request.IsDone(); });
  }
};

TEST_F(HttpTransport, PinnedRequestReachesThePinnedAddressWithTheUrlsHost) {
  TestHttpServer pinned("127.0.0.7");
  ASSERT_TRUE(pinned.Start());
  TestHttpServer other("127.0.0.1", pinned.Port());
  bool otherRuns = StartOnSamePort(other, pinned);
  pinned.SetDefaultAnswer(HttpAnswer::Resource("pinned body"));
  other.SetDefaultAnswer(HttpAnswer::Resource("wrong server"));
  std::string port = std::to_string(pinned.Port());

  auto request = Request("http://some.host.name:" + port + "/x");
  request->SetIP(L"some.host.name", L"127.0.0.7", pinned.Port());
  CommandHttpMgr()->AddRequest(request.get());
  ASSERT_TRUE(RunUntilDone(*request));

  // Type 5 with code 0 is a completed transfer.
  EXPECT_EQ(request->doneCalls[0], (ResultCode{5, 0}));
  EXPECT_EQ(request->body, "pinned body");
  // The request reports the address it actually connected to, not the name in the URL.
  EXPECT_EQ(request->serverAddress, "127.0.0.7");
  ASSERT_EQ(pinned.RequestCount(), 1u);
  kvtest::RecordedRequest seen = pinned.Requests()[0];
  EXPECT_EQ(seen.host, "some.host.name:" + port);
  EXPECT_EQ(seen.localAddress, "127.0.0.7");
  EXPECT_EQ(seen.path, "/x");
  EXPECT_EQ(seen.headers["user-agent"], "HTTP-KVQL-1.0");
  if (otherRuns) {
    EXPECT_EQ(other.RequestCount(), 0u);
  }
}

// The pinned server answers first with a 302 to another address. The request must drop its pinning
// and log the cancellation once, while still receiving both header blocks.
TEST_F(HttpTransport, RedirectRemovesThePinningAndLogsOnce) {
  TestHttpServer pinned("127.0.0.7");
  ASSERT_TRUE(pinned.Start());
  TestHttpServer target("127.0.0.8");
  ASSERT_TRUE(target.Start());
  pinned.Enqueue(HttpAnswer::Redirect(302, target.Url("/moved")));
  pinned.SetDefaultAnswer(HttpAnswer::Resource("after redirect"));
  target.SetDefaultAnswer(HttpAnswer::Resource("after redirect"));

  auto request = Request("http://pinned.host.test:" + std::to_string(pinned.Port()) + "/x");
  request->SetIP(L"pinned.host.test", L"127.0.0.7", pinned.Port());
  testing::internal::CaptureStderr();
  CommandHttpMgr()->AddRequest(request.get());
  bool done = RunUntilDone(*request);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done);

  EXPECT_EQ(request->doneCalls[0], (ResultCode{5, 0}));
  EXPECT_TRUE(request->ConnectToEntries().empty());
  EXPECT_TRUE(request->IsPinCancelled());
  EXPECT_EQ(Occurrences(log, "取消指定ip"), 1);
  ASSERT_EQ(request->headers.size(), 2u);
  EXPECT_EQ(request->headers[0].status, 302);
  EXPECT_EQ(request->headers[1].status, 200);
  // The running transfer keeps its connect-to list: libcurl follows the redirect on the pinned
  // address (the entry matches every host). Only later attempts go unpinned.
  ASSERT_EQ(pinned.RequestCount(), 2u);
  // The followed request arrives at the pinned server, but its Host header names the redirect
  // target.
  EXPECT_EQ(pinned.Requests()[1].host, "127.0.0.8:" + std::to_string(target.Port()));
}

// The request refuses the error body, so the transfer ends with libcurl's CURLE_WRITE_ERROR (23),
// while FinalResult carries the HTTP status as type 4.
TEST_F(HttpTransport, ErrorStatusEndsWithWriteErrorAndHttpResult) {
  TestHttpServer server("127.0.0.9");
  ASSERT_TRUE(server.Start());
  server.SetDefaultAnswer(HttpAnswer::Status(404, "not here, and a body to refuse"));

  auto request = Request(server.Url("/missing"));
  CommandHttpMgr()->AddRequest(request.get());
  ASSERT_TRUE(RunUntilDone(*request));

  EXPECT_EQ(request->doneCalls[0], (ResultCode{5, 23}));
  EXPECT_EQ(request->FinalResult(), (ResultCode{4, 404}));
  ASSERT_FALSE(request->headers.empty());
  for (const auto& header : request->headers) {
    EXPECT_EQ(header.status, 404);
    // Header blocks of an error response are delivered without parsed headers.
    EXPECT_EQ(header.headers.type(), ProtoValue::Null);
  }
  EXPECT_TRUE(request->body.empty());
}

// Each response in a redirect chain yields its own header block, in order, with the headers
// belonging to that response.
TEST_F(HttpTransport, RedirectThenSuccessDeliversBothHeaderBlocks) {
  TestHttpServer first("127.0.0.10");
  TestHttpServer second("127.0.0.11");
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  first.SetDefaultAnswer(HttpAnswer::Redirect(302, second.Url("/final")));
  HttpAnswer final = HttpAnswer::Resource("done");
  final.headers.emplace_back("X-Second", "yes");
  second.SetDefaultAnswer(final);

  auto request = Request(first.Url("/start"));
  CommandHttpMgr()->AddRequest(request.get());
  ASSERT_TRUE(RunUntilDone(*request));

  EXPECT_EQ(request->doneCalls[0], (ResultCode{5, 0}));
  EXPECT_EQ(request->body, "done");
  ASSERT_EQ(request->headers.size(), 2u);
  EXPECT_EQ(request->headers[0].status, 302);
  EXPECT_EQ(request->headers[0].headers.get(L"Location").string(), Wide(second.Url("/final")));
  EXPECT_FALSE(request->headers[0].headers.has(L"X-Second"));
  EXPECT_EQ(request->headers[1].status, 200);
  EXPECT_TRUE(request->headers[1].headers.has(L"Location"));
  EXPECT_EQ(request->headers[1].headers.get(L"X-Second").string(), L"yes");
  // Four is the length of the body "done".
  EXPECT_EQ(request->headers[1].headers.get(L"Content-Length").string(), L"4");
}

// When form fields are present, the POST goes out as multipart and the body set with SetPost is
// not sent. A second request with only SetPost sends the raw body.
TEST_F(HttpTransport, PostWithFormFieldsSendsTheFormNotTheBody) {
  TestHttpServer server("127.0.0.12");
  ASSERT_TRUE(server.Start());
  server.SetDefaultAnswer(HttpAnswer::Resource("ok"));

  auto form = Request(server.Url("/form"));
  form->SetPost("RAW-BODY-MUST-NOT-BE-SENT");
  form->AddFormField("sign", "abc123");
  form->AddFormField("data", std::string("{\"k\": \"v\"}\r\nsecond line"));
  CommandHttpMgr()->AddRequest(form.get());
  ASSERT_TRUE(RunUntilDone(*form));

  auto raw = Request(server.Url("/raw"));
  raw->SetPost("plain body");
  CommandHttpMgr()->AddRequest(raw.get());
  ASSERT_TRUE(RunUntilDone(*raw));

  ASSERT_EQ(server.RequestCount(), 2u);
  kvtest::RecordedRequest formSeen = server.Requests()[0];
  EXPECT_EQ(formSeen.method, "POST");
  EXPECT_NE(formSeen.headers["content-type"].find("multipart/form-data"), std::string::npos);
  EXPECT_EQ(formSeen.body.find("RAW-BODY"), std::string::npos);
  ASSERT_EQ(formSeen.formParts.size(), 2u);
  EXPECT_EQ(formSeen.formParts[0].name, "sign");
  EXPECT_EQ(formSeen.formParts[0].value, "abc123");
  EXPECT_EQ(formSeen.formParts[1].name, "data");
  EXPECT_EQ(formSeen.formParts[1].value, "{\"k\": \"v\"}\r\nsecond line");
  EXPECT_TRUE(form->FormFields().empty());  // Abort drops them

  kvtest::RecordedRequest rawSeen = server.Requests()[1];
  EXPECT_EQ(rawSeen.method, "POST");
  EXPECT_EQ(rawSeen.body, "plain body");
  EXPECT_TRUE(rawSeen.formParts.empty());
}

TEST_F(HttpTransport, RangesAreSentAndAnIgnoredRangeClearsTheOutputOnce) {
  std::string content;
  // 2000 bytes cycling a to z, so every substring identifies its offset.
  for (int i = 0; i < 2000; ++i) content += static_cast<char>('a' + i % 26);
  TestHttpServer honour("127.0.0.13");
  TestHttpServer ignore("127.0.0.14");
  ASSERT_TRUE(honour.Start());
  ASSERT_TRUE(ignore.Start());
  honour.SetDefaultAnswer(HttpAnswer::Resource(content));
  HttpAnswer whole = HttpAnswer::Resource(content);
  whole.range = HttpAnswer::Range::kIgnore;
  ignore.SetDefaultAnswer(whole);

  struct Case {
    TestHttpServer* server;
    uint64_t start, end;
    const char* rangeHeader;
    std::string body;
    int finishCalls;
  };
  // An end of 0 means open-ended ("bytes=1990-"), and start and end both 0 send no Range header.
  // Against the server that ignores ranges, the whole content arrives and the output is cleared
  // exactly once before it is written.
  const Case cases[] = {
      {&honour, 10, 19, "bytes=10-19", content.substr(10, 10), 0},
      {&honour, 1990, 0, "bytes=1990-", content.substr(1990), 0},
      {&honour, 0, 0, "", content, 0},
      {&ignore, 1000, 1999, "bytes=1000-1999", content, 1},
  };
  for (const Case& c : cases) {
    size_t before = c.server->RequestCount();
    auto request = Request(c.server->Url("/file"));
    request->SetRange(c.start, c.end);
    // The resume flag is set only for a real range, matching the no-header case.
    request->SetResumeFlag(c.start > 0 || c.end > 0);
    CommandHttpMgr()->AddRequest(request.get());
    ASSERT_TRUE(RunUntilDone(*request));
    EXPECT_EQ(request->doneCalls[0], (ResultCode{5, 0})) << c.rangeHeader;
    EXPECT_EQ(c.server->Requests()[before].range, c.rangeHeader);
    EXPECT_EQ(request->body, c.body) << c.rangeHeader;
    EXPECT_EQ(request->finishCount, c.finishCalls) << c.rangeHeader;
  }
}

// 2 MiB at 200 KiB/s takes about ten seconds, so the transfer is still running when it is aborted
// after the first progress report.
TEST_F(HttpTransport, AbandonedTransferStopsAndItsNotificationsReachNoRequest) {
  TestHttpServer server("127.0.0.15");
  ASSERT_TRUE(server.Start());
  HttpAnswer slow = HttpAnswer::Resource(std::string(2 * 1024 * 1024, 'x'));
  slow.bytesPerSecond = 200 * 1024;
  server.SetDefaultAnswer(slow);

  auto request = Request(server.Url("/slow"));
  request->SetProgressFlag(true);
  CommandHttpMgr()->AddRequest(request.get());
  ASSERT_TRUE(kvtest::RunTasksUntil([&] { return request->progressCalls > 0; }));
  // The reference keeps the transfer alive so its easy handle can be observed after the request
  // lets go of it.
  CRefPtr<CCurlHttp> transfer = request->Transfer();
  request->Abort();
  // Snapshot of the notifications before the abort; no later notification may reach the request.
  int seen = request->NotificationCount();

  // The next callback refuses the data: libcurl ends the transfer and the thread frees it.
  ASSERT_TRUE(kvtest::RunTasksUntil([&] { return transfer->EasyHandle() == nullptr; }, 5000));
  kvtest::RunTasksFor(200);
  EXPECT_EQ(request->NotificationCount(), seen);
  EXPECT_FALSE(request->IsDone());
  // The aborted transfer must also have left the manager's running set.
  EXPECT_EQ(CommandHttpMgr()->RunningCount(), 0);
}

// With the clock advanced past the 16000 ms timeout, an odd service call (false) must not time the
// request out and an even one (true) must, with {3, 3002}. A further even call must not deliver
// the result again.
TEST_F(HttpTransport, SilentRequestTimesOutOnEvenServiceTicksOnly) {
  platform::ManualClock clock;
  TestHttpServer server("127.0.0.16");
  ASSERT_TRUE(server.Start());
  HttpAnswer stall = HttpAnswer::Resource("late");
  // The server holds its answer back, so only the timeout can end the request.
  stall.stallMs = -1;
  server.SetDefaultAnswer(stall);

  auto request = Request(server.Url("/stall"));
  request->SetTimeoutMs(16000);
  CommandHttpMgr()->AddRequest(request.get());
  // Waits for the start so the timeout runs from a recorded start before the manual clock jumps.
  ASSERT_TRUE(kvtest::RunTasksUntil([&] { return request->startedCount == 1; }));
  clock.Advance(17000);

  ServiceTransports(false);
  EXPECT_FALSE(request->IsDone());
  ServiceTransports(true);
  ASSERT_EQ(request->doneCalls.size(), 1u);
  EXPECT_EQ(request->doneCalls[0], (ResultCode{3, 3002}));
  ServiceTransports(true);
  EXPECT_EQ(request->doneCalls.size(), 1u);
  server.Stop();
}

// Stalled answers hold every transfer slot: only ten of eleven requests reach the server until one
// is aborted, which lets the eleventh start.
TEST_F(HttpTransport, ElevenRequestsRunTenAtATime) {
  TestHttpServer server("127.0.0.17");
  ASSERT_TRUE(server.Start());
  HttpAnswer stall = HttpAnswer::Resource("late");
  stall.stallMs = -1;
  server.SetDefaultAnswer(stall);

  std::vector<std::unique_ptr<RecordingHttpRequest>> requests;
  for (int i = 0; i < 11; ++i) {
    requests.push_back(Request(server.Url("/r" + std::to_string(i))));
    CommandHttpMgr()->AddRequest(requests.back().get());
  }
  ASSERT_TRUE(server.WaitForRequests(10, 5000));
  // Extra pumping gives the eleventh request a chance to start wrongly before the count is
  // checked.
  kvtest::RunTasksFor(100);
  EXPECT_EQ(server.RequestCount(), 10u);
  EXPECT_EQ(requests[10]->startedCount, 0);

  requests[0]->Abort();
  ASSERT_TRUE(kvtest::RunTasksUntil([&] { return requests[10]->startedCount == 1; }));
  ASSERT_TRUE(server.WaitForRequests(11, 5000));
  EXPECT_EQ(server.Requests()[10].path, "/r10");
  server.Stop();
}

// Covers the download transport's lifecycle. Stopping before any start does nothing, and a second
// start keeps the same workshop. Stopping with three slow transfers running frees their handles,
// detaches the requests and posts nothing afterwards.
TEST_F(HttpTransport, StoppingWithTransfersRunningFreesThemAndPostsNothing) {
  StopDownloadTransport();  // before any start: nothing happens
  ASSERT_TRUE(StartDownloadTransport());
  CCurlWorkshop* workshop = DownloadCurlWorkshop();
  ASSERT_TRUE(StartDownloadTransport());  // a second start keeps the running transport
  EXPECT_EQ(DownloadCurlWorkshop(), workshop);

  TestHttpServer server("127.0.0.18");
  ASSERT_TRUE(server.Start());
  HttpAnswer slow = HttpAnswer::Resource(std::string(1024 * 1024, 'y'));
  // 1 MiB at 100 KiB/s keeps all three transfers running while the transport is stopped.
  slow.bytesPerSecond = 100 * 1024;
  server.SetDefaultAnswer(slow);

  std::vector<std::unique_ptr<RecordingHttpRequest>> requests;
  for (int i = 0; i < 3; ++i) {
    requests.push_back(std::make_unique<RecordingHttpRequest>(
        DownloadCurlWorkshop(), DownloadHttpMgr(), Wide(server.Url("/d"))));
    requests.back()->SetProgressFlag(true);
    DownloadHttpMgr()->AddRequest(requests.back().get());
  }
  ASSERT_TRUE(kvtest::RunTasksUntil([&] {
    for (auto& r : requests) {
      if (r->progressCalls == 0) return false;
    }
    return true;
  }));
  std::vector<CRefPtr<CCurlHttp>> transfers;
  // The references let the test check after the stop that every easy handle was released.
  for (auto& r : requests) transfers.push_back(r->Transfer());

  ASSERT_TRUE(StopDownloadTransport());
  EXPECT_EQ(DownloadCurlWorkshop(), nullptr);
  EXPECT_EQ(DownloadHttpMgr(), nullptr);
  for (auto& transfer : transfers) EXPECT_EQ(transfer->EasyHandle(), nullptr);
  std::vector<int> seen;
  for (auto& r : requests) {
    EXPECT_EQ(r->Manager(), nullptr);
    EXPECT_EQ(r->Workshop(), nullptr);
    seen.push_back(r->progressCalls);
  }
  kvtest::RunTasksFor(200);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_FALSE(requests[i]->IsDone());
    EXPECT_EQ(requests[i]->removedCount, 0);
  }
  EXPECT_TRUE(StopDownloadTransport());  // twice: nothing
  requests.clear();  // their Abort finds neither manager nor workshop
}

}  // namespace
