// The download engine against in-process HTTP servers: a domain source and two IP sources on
// three loopback addresses, files of edge sizes, faults on one source and on all of them, and
// the CDN fallback. Every finished file is compared byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "commonlib/DownloadEngine.h"
#include "commonlib/DownloadTaskQueue.h"
#include "commonlib/http/Transports.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TaskLoop.h"
#include "tests/support/TempDrives.h"
#include "tests/support/TestHttpServer.h"

namespace {

using kvtest::HttpAnswer;
using kvtest::TestHttpServer;

struct Outcome {
  int calls = 0;
  int et = -1;
  int ec = -1;
  int progressCalls = 0;
};
Outcome g_outcome;

void OnProgress(int32_t, int64_t, int64_t, int32_t) { ++g_outcome.progressCalls; }
void OnDone(int32_t, int et, int ec) {
  ++g_outcome.calls;
  g_outcome.et = et;
  g_outcome.ec = ec;
}

std::string RandomContent(size_t size, unsigned seed) {
  std::string content(size + 8, '\0');
  std::mt19937_64 random(seed);
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t word = random();
    std::memcpy(&content[i], &word, 8);
  }
  content.resize(size);
  return content;
}

// The largest file: 64 MiB in the plain build; the sanitizer builds check the same paths with less.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kLargeFile = 8u << 20;
#else
constexpr size_t kLargeFile = 64u << 20;
#endif

class DownloadEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_outcome = {};
    kvtest::EnsureMainThreadTasks();
    ASSERT_TRUE(domain.Start());
    ip2 = std::make_unique<TestHttpServer>("127.0.0.2", domain.Port());
    ip3 = std::make_unique<TestHttpServer>("127.0.0.3", domain.Port());
    cdn = std::make_unique<TestHttpServer>("127.0.0.4", domain.Port());
    ASSERT_TRUE(ip2->Start());
    ASSERT_TRUE(ip3->Start());
    ASSERT_TRUE(cdn->Start());
    StartDownloadEngine();
    // The application's service timer: time-outs every second tick, retry pauses every tick.
    service = platform::SetThreadTimer(500, [this](uintptr_t) { ServiceTransports(serviceTicks++ % 2 == 0); });
  }

  void TearDown() override {
    platform::KillThreadTimer(service);
    while (!CDownloadTaskQueue::Instance().Tasks().empty()) {
      CancelDownload(CDownloadTaskQueue::Instance().Tasks().front()->GetKey());
    }
    StopDownloadEngine();
  }

  // Ranged answers cut from one shared copy: the server's own resource answer copies the whole
  // content per request, which dominates the time of large files.
  void ServeEverywhere(const std::string& content) {
    shared = std::make_shared<const std::string>(content);
    for (TestHttpServer* server : {&domain, ip2.get(), ip3.get(), cdn.get()}) {
      server->SetDefaultAnswer(HttpAnswer::Resource(""));
      server->SetHandler([data = shared](const kvtest::RecordedRequest& request) { return SliceOf(*data, request); });
    }
  }

  static HttpAnswer SliceOf(const std::string& content, const kvtest::RecordedRequest& request) {
    if (request.range.empty()) return HttpAnswer::Status(200, content);
    const size_t dash = request.range.find('-');
    const size_t start = std::stoull(request.range.substr(6, dash - 6));
    const std::string tail = request.range.substr(dash + 1);
    const size_t end = tail.empty() ? content.size() - 1 : std::min<size_t>(std::stoull(tail), content.size() - 1);
    if (start >= content.size()) return HttpAnswer::Status(416, "");
    HttpAnswer a = HttpAnswer::Status(206, content.substr(start, end - start + 1));
    a.range = HttpAnswer::Range::kIgnore;
    a.headers.push_back({"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                              std::to_string(content.size())});
    return a;
  }

  std::wstring Url() const { return Utf8ToWide(domain.Url("/pkg/file.bin")); }

  // Starts the download and keeps the task's statistics record for inspection.
  bool Download(int64_t size, const std::wstring& cdnHost = L"", const std::wstring& ips = L"127.0.0.2;127.0.0.3",
                const std::wstring& url = L"") {
    const bool started = DownloadFile(url.empty() ? Url() : url, ips, cdnHost, 0, path, L"content-md5", size, "", 1,
                                      &OnProgress, &OnDone);
    if (CDownloadTask* task = CDownloadTaskQueue::Instance().FindTask(path)) record = task->Record();
    return started;
  }

  bool WaitDone(int limitMs = 60000) { return kvtest::RunTasksUntil([] { return g_outcome.calls > 0; }, limitMs); }

  // For the cases that wait out the engine's long limits (the 16 s transfer time-out, the 10 s
  // without sources): the engine's clock runs ten times as fast while the loop runs in real time.
  bool WaitDoneInFastTime(int limitMs = 30000) {
    platform::ManualClock clock;
    const uintptr_t timer = platform::SetThreadTimer(50, [&clock](uintptr_t) { clock.Advance(500); });
    // Time-outs are checked as often in engine time as the application does (every second), not
    // only every ten seconds of it, so a stalled transfer's time-out comes before the engine's
    // later rules (the slow-source takeover) just as it does in real time.
    const uintptr_t checks = platform::SetThreadTimer(50, [](uintptr_t) { ServiceTransports(true); });
    const bool done = WaitDone(limitMs);
    platform::KillThreadTimer(checks);
    platform::KillThreadTimer(timer);
    return done;
  }

  std::string ReadFinal() const {
    std::ifstream in(drives.HostRoot(L'C') + "/file.bin", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  bool HasLine(const std::wstring& part) const {
    for (const std::wstring& line : record->EventLines()) {
      if (line.find(part) != std::wstring::npos) return true;
    }
    return false;
  }

  TempDrives drives;
  TestHttpServer domain{"127.0.0.1"};
  std::unique_ptr<TestHttpServer> ip2, ip3, cdn;
  uintptr_t service = 0;
  int serviceTicks = 0;
  CRefPtr<TaskStatRecord> record;
  std::shared_ptr<const std::string> shared;
  const std::wstring path = drives.Path(L"C:\\file.bin");
};

TEST_F(DownloadEngineTest, EdgeSizesArriveIdentical) {
  const size_t sizes[] = {1, 1310720, 1310721, 3000000, kLargeFile};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    g_outcome = {};
    std::filesystem::remove(drives.HostRoot(L'C') + "/file.bin");
    const std::string content = RandomContent(size, static_cast<unsigned>(size));
    ServeEverywhere(content);
    ASSERT_TRUE(Download(static_cast<int64_t>(size)));
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(g_outcome.et, 0);
    EXPECT_EQ(g_outcome.ec, 0);
    EXPECT_TRUE(ReadFinal() == content);
    EXPECT_FALSE(std::filesystem::exists(drives.HostRoot(L'C') + "/file.bin.kvdt"));
    EXPECT_FALSE(std::filesystem::exists(drives.HostRoot(L'C') + "/file.bin.kvdt.kvmt"));
  }
  // Every address served a part of the largest file.
  EXPECT_GT(ip2->RequestCount(), 0u);
  EXPECT_GT(ip3->RequestCount(), 0u);
  EXPECT_GT(domain.RequestCount(), 0u);
}

// A file of no length can never complete: the task gives up before any source asks.
TEST_F(DownloadEngineTest, EmptyFileEndsWith809) {
  ServeEverywhere("");
  EXPECT_FALSE(Download(0));
  ASSERT_TRUE(WaitDone(30000));
  EXPECT_EQ(g_outcome.et, 3);
  EXPECT_EQ(g_outcome.ec, 809);
  for (TestHttpServer* server : {&domain, ip2.get(), ip3.get(), cdn.get()}) EXPECT_EQ(server->ConnectionCount(), 0);
}

struct FaultCase {
  const char* name;
  std::function<HttpAnswer(const std::string& content, const kvtest::RecordedRequest& request)> answer;
  const wchar_t* failureLine;  // part of the statistics line of the failed source
};

// The slice of content a request asks for, as "bytes=a-b".
std::string Slice(const std::string& content, const std::string& range) {
  const size_t dash = range.find('-');
  const size_t start = std::stoull(range.substr(6, dash - 6));
  const size_t end = std::stoull(range.substr(dash + 1));
  return content.substr(start, end - start + 1);
}

// The Content-Range of an honest answer to a request "bytes=a-b".
std::pair<std::string, std::string> ContentRange(const std::string& content, const std::string& range) {
  return {"Content-Range", "bytes " + range.substr(6) + "/" + std::to_string(content.size())};
}

HttpAnswer Reset(const std::string& content, const kvtest::RecordedRequest&) {
  HttpAnswer a = HttpAnswer::Resource(content);
  a.resetAfter = 100000;
  return a;
}

HttpAnswer IgnoredRange(const std::string& content, const kvtest::RecordedRequest&) {
  HttpAnswer a = HttpAnswer::Resource(content);
  a.range = HttpAnswer::Range::kIgnore;
  return a;
}

HttpAnswer WrongLength(const std::string& content, const kvtest::RecordedRequest& request) {
  HttpAnswer a = HttpAnswer::Status(206, Slice(content, request.range));
  a.headers.push_back(ContentRange(content, request.range));
  a.range = HttpAnswer::Range::kIgnore;
  a.length = HttpAnswer::Length::kWrong;
  a.wrongLength = 1000;
  return a;
}

// A 206 without a length whose connection closes after half of the block.
HttpAnswer ShortBody(const std::string& content, const kvtest::RecordedRequest& request) {
  const std::string slice = Slice(content, request.range);
  HttpAnswer a = HttpAnswer::Status(206, slice.substr(0, slice.size() / 2));
  a.headers.push_back(ContentRange(content, request.range));
  a.range = HttpAnswer::Range::kIgnore;
  a.length = HttpAnswer::Length::kClose;
  return a;
}

// A 206 that sends more than the block: the bytes past its end belong to the next block.
HttpAnswer LongBody(const std::string& content, const kvtest::RecordedRequest& request) {
  const size_t start = std::stoull(request.range.substr(6));
  HttpAnswer a = HttpAnswer::Status(206, std::string(content.size() - start, '\x5a'));
  a.headers.push_back(ContentRange(content, request.range));
  a.range = HttpAnswer::Range::kIgnore;
  a.length = HttpAnswer::Length::kChunked;
  return a;
}

TEST_F(DownloadEngineTest, FaultOnOneSourceStillGivesTheIdenticalFile) {
  const FaultCase cases[] = {
      {"reset mid-block", &Reset, L"源：127.0.0.3失败,et:5"},
      {"500", [](const std::string&, const kvtest::RecordedRequest&) { return HttpAnswer::Status(500, "x"); },
       L"源：127.0.0.3失败,et:4,ec:500"},
      {"404", [](const std::string&, const kvtest::RecordedRequest&) { return HttpAnswer::Status(404, "x"); },
       L"源：127.0.0.3失败,et:4,ec:404"},
      {"ignored range", &IgnoredRange, L"源：127.0.0.3失败,et:4,ec:2008"},
      {"wrong length", &WrongLength, L"源：127.0.0.3失败,et:3,ec:2009"},
      {"short body", &ShortBody, L"源：127.0.0.3失败,et:3,ec:2009"},
      {"long body", &LongBody, L"源：127.0.0.3失败,et:3,ec:2009"},
      {"206 without Content-Range",
       [](const std::string& content, const kvtest::RecordedRequest& request) {
         HttpAnswer a = HttpAnswer::Status(206, Slice(content, request.range));
         a.range = HttpAnswer::Range::kIgnore;
         return a;
       },
       L"源：127.0.0.3失败,et:3,ec:2011"},
  };
  const std::string content = RandomContent(8000000, 7);
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_outcome = {};
    std::filesystem::remove(drives.HostRoot(L'C') + "/file.bin");
    ServeEverywhere(content);
    ip3->SetHandler([&](const kvtest::RecordedRequest& request) { return c.answer(content, request); });
    ASSERT_TRUE(Download(static_cast<int64_t>(content.size())));
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(g_outcome.ec, 0);
    EXPECT_TRUE(ReadFinal() == content);
    EXPECT_TRUE(HasLine(c.failureLine));
  }
}

TEST_F(DownloadEngineTest, StalledSourceTimesOutAndRetries) {
  const std::string content = RandomContent(3000000, 3);
  ServeEverywhere(content);
  HttpAnswer stall = HttpAnswer::Resource(content);  // one-shot answers come before the handler
  stall.stallMs = -1;
  ip3->Enqueue(stall);
  ASSERT_TRUE(Download(static_cast<int64_t>(content.size())));
  ASSERT_TRUE(WaitDoneInFastTime());
  EXPECT_EQ(g_outcome.ec, 0);
  EXPECT_TRUE(ReadFinal() == content);
  // The stall ends with a time-out either way: the request's own (the source retries), or, when a
  // busy machine lets the engine's clock reach the slow-source rule first, the block taken back.
  EXPECT_TRUE(HasLine(L"下载源127.0.0.3 第1次重试 et:3 ec:3002") || HasLine(L"源：127.0.0.3失败,et:3,ec:3002"));
}

// A source learns its server's address from its first answer, a redirect included: the domain
// source records its resolution and names that address in its redirect line; the IP source's
// redirect restarts it unpinned, and its Done lines name the address that sent the redirect.
TEST_F(DownloadEngineTest, RedirectedSourcesNameTheAddressThatAnswered) {
  const std::string content = RandomContent(4000000, 6);
  ServeEverywhere(content);
  const std::string moved = cdn->Url("/pkg/file.bin");
  domain.Enqueue(HttpAnswer::Redirect(302, moved));
  ip2->Enqueue(HttpAnswer::Redirect(302, moved));
  const std::string named = "http://localhost:" + std::to_string(domain.Port()) + "/pkg/file.bin";
  kvtest::StderrCapture log;
  ASSERT_TRUE(Download(static_cast<int64_t>(content.size()), L"", L"127.0.0.2;127.0.0.3", Utf8ToWide(named)));
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(g_outcome.ec, 0);
  EXPECT_TRUE(ReadFinal() == content);
  const std::wstring location = Utf8ToWide(moved);
  EXPECT_TRUE(HasLine(L"[源解析] 域名源localhost解析ip为：127.0.0.1"));
  EXPECT_TRUE(HasLine(L"[源重定向] 源127.0.0.1重定向到:" + location));
  EXPECT_TRUE(HasLine(L"[源重定向] 源127.0.0.2重定向到:" + location));
  EXPECT_TRUE(HasLine(L"[源解析] 重定向源127.0.0.4解析ip为：127.0.0.4"));
  EXPECT_EQ(log.Count("CHttpDownloadFile::Done() begin type:3 code:3003  url:" + named + " ip:127.0.0.2"), 1u)
      << log.Text();
  EXPECT_EQ(log.Count("CHttpDownloadFile::Done() 重试.... type:3 code:3003  url:" + named + " ip:127.0.0.2"), 1u);
}

TEST_F(DownloadEngineTest, AllSourcesFailingWithCdnFinishesThroughTheCdn) {
  const std::string content = RandomContent(4000000, 4);
  ServeEverywhere(content);
  for (TestHttpServer* server : {&domain, ip2.get(), ip3.get()}) {
    server->SetHandler([](const kvtest::RecordedRequest&) { return HttpAnswer::Status(503, "x"); });
  }
  ASSERT_TRUE(Download(static_cast<int64_t>(content.size()), L"127.0.0.4"));
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(g_outcome.ec, 0);
  EXPECT_TRUE(ReadFinal() == content);
  EXPECT_TRUE(HasLine(L"下载源全部失败，切换为第三方cdn下载源：127.0.0.4"));
  EXPECT_EQ(record->ReportValue().get(L"is_cdn").integer(), 1);
}

TEST_F(DownloadEngineTest, AllSourcesFailingWithoutCdnEndsWith809AndKeepsResumeFiles) {
  for (TestHttpServer* server : {&domain, ip2.get(), ip3.get()}) {
    server->SetHandler([](const kvtest::RecordedRequest&) { return HttpAnswer::Status(503, "x"); });
  }
  ASSERT_TRUE(Download(4000000));
  ASSERT_TRUE(WaitDoneInFastTime());
  EXPECT_EQ(g_outcome.et, 3);
  EXPECT_EQ(g_outcome.ec, 809);
  EXPECT_FALSE(std::filesystem::exists(drives.HostRoot(L'C') + "/file.bin"));
  EXPECT_TRUE(std::filesystem::exists(drives.HostRoot(L'C') + "/file.bin.kvdt"));
  EXPECT_TRUE(std::filesystem::exists(drives.HostRoot(L'C') + "/file.bin.kvdt.kvmt"));
}

TEST_F(DownloadEngineTest, CancelledDownloadResumesWithoutRefetchingCompletedBlocks) {
  const std::string content = RandomContent(20000000, 5);
  ServeEverywhere(content);
  for (TestHttpServer* server : {&domain, ip2.get(), ip3.get()}) {
    server->SetHandler([data = shared](const kvtest::RecordedRequest& request) {
      HttpAnswer slow = SliceOf(*data, request);
      slow.bytesPerSecond = 4000000;
      return slow;
    });
  }
  ASSERT_TRUE(Download(static_cast<int64_t>(content.size())));
  kvtest::RunTasksUntil([&] { return CDownloadTaskQueue::Instance().FindTask(path)->GetCompletedSize() > 5000000; });
  const int64_t before = CDownloadTaskQueue::Instance().FindTask(path)->GetCompletedSize();
  ASSERT_TRUE(CancelDownload(path));
  EXPECT_EQ(g_outcome.calls, 0);

  ServeEverywhere(content);
  size_t requestsBefore = domain.RequestCount() + ip2->RequestCount() + ip3->RequestCount();
  ASSERT_TRUE(Download(static_cast<int64_t>(content.size())));
  const int64_t resumedAt = CDownloadTaskQueue::Instance().FindTask(path)->GetCompletedSize();
  EXPECT_GE(resumedAt, before);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(g_outcome.ec, 0);
  EXPECT_TRUE(ReadFinal() == content);
  // Only what was missing is fetched again: about (size - resumedAt) / block size requests.
  size_t requestsAfter = domain.RequestCount() + ip2->RequestCount() + ip3->RequestCount() - requestsBefore;
  EXPECT_LE(requestsAfter, static_cast<size_t>((content.size() - resumedAt) / 1310720 + 4));
}

}  // namespace
