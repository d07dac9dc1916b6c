// The command's retry policy against real peers in a private network namespace: HTTP servers
// on 127.0.x.y, scripted DNS servers as the public resolvers, the command transport and the
// service timer running as in the application, with the timer period and the retry pause
// shortened (the sequence of attempts is the same).

#include "commonlib/http/HttpCommand.h"

#include <gtest/gtest.h>

#include <memory>

#include "BuildSettings.h"
#include "commonlib/http/Transports.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/Thread.h"
#include "tests/support/DnsAnswerBuilder.h"
#include "tests/support/FakeDnsServer.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TaskLoop.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestNetwork.h"

using kvtest::FakeDnsServer;
using kvtest::HttpAnswer;
using kvtest::TestHttpServer;

namespace {

// Drives CHttpCommand through its retry paths against loopback HTTP servers and scripted DNS
// servers inside the test network. Attempts are counted three ways: from stderr log lines, from
// the servers' recorded requests and from the resolvers' query counts. SetUp enters the namespace,
// or skips the test when it cannot. It then starts the command transport, arms a thread timer that
// calls ServiceTransports every kServicePeriodMs, and starts one FakeDnsServer per
// semicolon-separated address in BuildSettings::kPUBLIC_RESOLVERS. Each test sends with
// OnCompleted and a Completion, then pumps main-thread tasks until the callback has run.
constexpr uint16_t kPort = 8081;
// Upper bound for every task-pumping wait, so a command that never completes fails through a false
// from RunTasksUntil instead of hanging the run.
constexpr int kLimitMs = 30000;
constexpr uint32_t kServicePeriodMs = 20;
// Retry pause given to every ShortPauseCommand; timing assertions compare elapsed ticks against
// multiples of WaitPause(), not against this constant directly.
constexpr uint32_t kPauseMs = 40;
// libcurl's CURLE_COULDNT_CONNECT, the error expected when every connection in the namespace is
// refused.
constexpr int32_t kCurlCouldNotConnect = 7;

// Filled by OnCompleted. The -1 defaults tell "never called" apart from a real result, and calls
// lets tests check that the callback fired exactly once.
struct Completion {
  int calls = 0;
  std::string body;
  int32_t et = -1;
  int32_t ec = -1;
  uint32_t tick = 0;
};

// user is the Completion handed to SendGet or SendPost; the tick is taken at delivery so tests can
// bound the total time spent in retries.
void OnCompleted(void* user, const std::string& body, int32_t et, int32_t ec) {
  auto* completion = static_cast<Completion*>(user);
  ++completion->calls;
  completion->body = body;
  completion->et = et;
  completion->ec = ec;
  completion->tick = platform::TickCount();
}

std::wstring Wide(const std::string& text) { return Utf8ToWide(text); }

// Setting the pause in the constructor makes every send from this command use the shortened pause.
class ShortPauseCommand : public CHttpCommand {
 public:
  ShortPauseCommand() { SetWaitPause(kPauseMs); }
};

class HttpCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::EnterTestNetwork()) GTEST_SKIP() << kvtest::TestNetworkSkipReason();
    kvtest::EnsureMainThreadTasks();
    ASSERT_TRUE(StartCommandTransport());
    // m_tick is post-incremented, so the first service call passes true and later calls alternate
    // false, true, and so on.
    m_timer = platform::SetThreadTimer(kServicePeriodMs, [this](uintptr_t) { ServiceTransports(m_tick++ % 2 == 0); });
    std::vector<std::string> resolvers;
    // Every listed public resolver gets its own fake server, so DnsQueries() catches a query sent
    // to any of them.
    SplitBySemicolon(WideToAnsi(BuildSettings::kPUBLIC_RESOLVERS), resolvers);
    for (const std::string& address : resolvers) {
      m_resolvers.push_back(std::make_unique<FakeDnsServer>(address));
      ASSERT_TRUE(m_resolvers.back()->Start());
    }
  }

  void TearDown() override {
    // The timer is killed first so that no ServiceTransports call can run after the transport has
    // been stopped.
    if (m_timer) platform::KillThreadTimer(m_timer);
    StopCommandTransport();
  }

  // The first resolver is the one tests script with SetDefault; the tests expect the command's
  // single query to land here.
  FakeDnsServer& Resolver() { return *m_resolvers[0]; }
  size_t DnsQueries() {
    size_t count = 0;
    for (auto& server : m_resolvers) count += server->QueryCount();
    return count;
  }

  static bool WaitFor(const Completion& completion) {
    return kvtest::RunTasksUntil([&] { return completion.calls > 0; }, kLimitMs);
  }

  std::vector<std::unique_ptr<FakeDnsServer>> m_resolvers;
  uintptr_t m_timer = 0;
  uint32_t m_tick = 0;
};

// EXPECT rather than ASSERT because ASSERT cannot be used in a function returning a value; a
// failed start is reported and the server is still returned.
std::unique_ptr<TestHttpServer> Serve(const std::string& address) {
  auto server = std::make_unique<TestHttpServer>(address, kPort);
  EXPECT_TRUE(server->Start()) << address;
  return server;
}

}  // namespace

// localhost resolves to two refused addresses, so the command exhausts the URL, then each pinned
// address, and ends with the last transport error.
TEST_F(HttpCommandTest, RefusedNameIsResolvedAndEveryAddressTriedTwice) {
  // Nothing listens anywhere in the namespace: every connection is refused.
  Resolver().SetDefault(FakeDnsServer::Addresses({"127.0.70.1", "127.0.70.2"}));
  kvtest::StderrCapture log;
  ShortPauseCommand command;
  Completion completion;
  uint32_t start = platform::TickCount();
  // SendGet returns true once the command is registered and its first attempt is queued.
  ASSERT_TRUE(command.SendGet(L"http://localhost:8081/kvminiinstall.txt", &completion, &OnCompleted));
  ASSERT_TRUE(WaitFor(completion));
  // Keeps pumping after completion so a stray second callback would still show up in calls.
  kvtest::RunTasksFor(200);

  EXPECT_EQ(completion.calls, 1);
  // Type 5 is paired here with the libcurl code of the last failed connection, not with an HTTP
  // status.
  EXPECT_EQ(completion.et, 5);
  EXPECT_EQ(completion.ec, kCurlCouldNotConnect);
  EXPECT_EQ(DnsQueries(), 1u);
  ASSERT_EQ(Resolver().Queries().size(), 1u);
  EXPECT_EQ(Resolver().Queries()[0].name, "localhost");
  // Same-URL retries 2, one per address 2; pinned attempts 2 per address.
  EXPECT_EQ(log.Count("CHttpCommand::Done() 重试...."), 4u);
  EXPECT_EQ(log.Count("开始重试DNS解析"), 1u);
  EXPECT_EQ(log.Count("重试DNS解析到的ip列表"), 1u);
  EXPECT_EQ(log.Count("重试ip列表"), 1u);
  EXPECT_EQ(log.Count("CHttpCommand setip http://localhost:8081/kvminiinstall.txt 127.0.70.1"), 2u);
  EXPECT_EQ(log.Count("CHttpCommand setip http://localhost:8081/kvminiinstall.txt 127.0.70.2"), 2u);
  EXPECT_EQ(log.Count("CHttpCommand::Done() type:5 code:7"), 1u);
  // Seven attempts, six pauses of more than the pause between them.
  EXPECT_GT(completion.tick - start, 6 * command.WaitPause());
  // The command unregisters itself once the final callback has been delivered.
  EXPECT_FALSE(IsCommandRegistered(&command));
}

TEST_F(HttpCommandTest, PinnedAttemptsKeepTheUrlAndHostAndSkipSevenCharacterAddresses) {
  Resolver().SetDefault(FakeDnsServer::Addresses({"1.2.3.4", "127.0.70.1", "127.0.70.2"}));
  auto server = Serve("127.0.70.2");
  server->SetDefaultAnswer(HttpAnswer::Resource("[Install]\nver=1\n"));
  kvtest::StderrCapture log;
  ShortPauseCommand command;
  Completion completion;
  ASSERT_TRUE(command.SendGet(L"http://localhost:8081/kvminiinstall.txt", &completion, &OnCompleted));
  ASSERT_TRUE(WaitFor(completion));

  EXPECT_EQ(completion.et, 0);
  EXPECT_EQ(completion.ec, 0);
  EXPECT_EQ(completion.body, "[Install]\nver=1\n");
  ASSERT_EQ(server->RequestCount(), 1u);
  EXPECT_EQ(server->Requests()[0].host, "localhost:8081");
  EXPECT_EQ(server->Requests()[0].target, "/kvminiinstall.txt");
  // The leading space matches the address as it would follow the URL in a setip line.
  EXPECT_EQ(log.Count(" 1.2.3.4"), 0u) << "seven characters: not an address to try";
  EXPECT_EQ(log.Count("CHttpCommand setip http://localhost:8081/kvminiinstall.txt 127.0.70.1"), 2u);
}

// When every resolved address is filtered out, the resolution counts as failed and the command
// reports the error left by its direct attempts, with an empty body.
TEST_F(HttpCommandTest, ResolutionWithOnlyShortAddressesEndsWithTheLastError) {
  Resolver().SetDefault(FakeDnsServer::Addresses({"1.2.3.4", "5.6.7.8"}));
  kvtest::StderrCapture log;
  ShortPauseCommand command;
  Completion completion;
  ASSERT_TRUE(command.SendGet(L"http://localhost:8081/x", &completion, &OnCompleted));
  ASSERT_TRUE(WaitFor(completion));
  EXPECT_EQ(completion.et, 5);
  EXPECT_EQ(completion.ec, kCurlCouldNotConnect);
  EXPECT_EQ(completion.body, "");
  EXPECT_EQ(log.Count("解析DNS失败"), 1u);
  EXPECT_EQ(log.Count("CHttpCommand setip"), 0u);
}

// The 404 from the first URL is not retried; the command pauses once and moves on. Both hosts are
// dotted numbers, so no DNS query is made.
TEST_F(HttpCommandTest, HttpErrorMovesToTheNextUrlWithoutRetry) {
  auto first = Serve("127.0.71.1");
  auto second = Serve("127.0.71.2");
  first->SetDefaultAnswer(HttpAnswer::Status(404, "missing"));
  second->SetDefaultAnswer(HttpAnswer::Resource("second body"));
  ShortPauseCommand command;
  Completion completion;
  // The URL added with AddUrl is tried before the one passed to SendGet, as the request counts of
  // both servers show.
  command.AddUrl(Wide(first->Url("/kvminiinstall.txt")));
  uint32_t start = platform::TickCount();
  ASSERT_TRUE(command.SendGet(Wide(second->Url("/kvminiinstall.txt")), &completion, &OnCompleted));
  ASSERT_TRUE(WaitFor(completion));

  EXPECT_EQ(first->RequestCount(), 1u);
  EXPECT_EQ(second->RequestCount(), 1u);
  EXPECT_EQ(completion.et, 0);
  EXPECT_EQ(completion.ec, 0);
  EXPECT_EQ(completion.body, "second body");
  EXPECT_GT(completion.tick - start, command.WaitPause());
  EXPECT_EQ(DnsQueries(), 0u);
}

// An HTTPS URL is placed ahead of plain ones even when the plain URL was added first; GetUrl
// reports it right after SendGet.
TEST_F(HttpCommandTest, HttpsUrlsAreTriedFirst) {
  auto plain = Serve("127.0.71.3");
  plain->SetDefaultAnswer(HttpAnswer::Resource("plain"));
  ShortPauseCommand command;
  Completion completion;
  // Nothing listens for TLS on 127.0.71.4: the HTTPS URL fails first, then the plain one answers.
  command.AddUrl(Wide(plain->Url("/x")));
  ASSERT_TRUE(command.SendGet(L"https://127.0.71.4:8081/x", &completion, &OnCompleted));
  EXPECT_EQ(command.GetUrl(), L"https://127.0.71.4:8081/x");
  ASSERT_TRUE(WaitFor(completion));
  EXPECT_EQ(completion.body, "plain");
}

// A dotted-number host leaves NameUrl empty, so the command retries the same URL but never starts
// a resolution.
TEST_F(HttpCommandTest, DottedNumberHostIsRetriedButNeverResolved) {
  kvtest::StderrCapture log;
  ShortPauseCommand command;
  Completion completion;
  ASSERT_TRUE(command.SendGet(L"http://127.0.72.1:8081/x", &completion, &OnCompleted));
  EXPECT_TRUE(command.NameUrl().empty());
  ASSERT_TRUE(WaitFor(completion));
  EXPECT_EQ(completion.et, 5);
  EXPECT_EQ(completion.ec, kCurlCouldNotConnect);
  EXPECT_EQ(log.Count("CHttpCommand::Done() 重试...."), 2u);
  EXPECT_EQ(log.Count("开始重试DNS解析"), 0u);
  EXPECT_EQ(DnsQueries(), 0u);
}

// The command must still finish with a nonzero error and unregister when the resolver cannot even
// be started.
TEST_F(HttpCommandTest, ResolutionThatCannotStartEndsTheCommand) {
  // A two-letter host: the resolver refuses it, and nothing else would ever end the wait.
  ShortPauseCommand command;
  Completion completion;
  ASSERT_TRUE(command.SendGet(L"http://ab:8081/x", &completion, &OnCompleted));
  ASSERT_TRUE(WaitFor(completion));
  EXPECT_EQ(completion.et, 5);
  EXPECT_NE(completion.ec, 0);
  EXPECT_FALSE(IsCommandRegistered(&command));
}

// SendGet rejects a two-character URL outright, and nothing is registered.
TEST_F(HttpCommandTest, ShortUrlOnAnIdleCommandIsRefused) {
  ShortPauseCommand command;
  Completion completion;
  EXPECT_FALSE(command.SendGet(L"ab", &completion, &OnCompleted));
  EXPECT_FALSE(IsCommandRegistered(&command));
}

// The test waits for the resolving phase, then spins without pumping tasks until the resolver
// thread has ended, so the DNS result sits queued. Destroying the command before pumping must only
// produce the stale-callback log lines, never an OnCompleted call.
TEST_F(HttpCommandTest, ResolutionAnswerForADestroyedCommandIsOnlyLogged) {
  // The answer comes late enough that the test can stop pumping tasks before it is posted.
  Resolver().SetDefault(FakeDnsServer::Addresses({"127.0.70.1"}), 300);
  kvtest::StderrCapture log;
  Completion completion;
  auto command = std::make_unique<ShortPauseCommand>();
  ASSERT_TRUE(command->SendGet(L"http://localhost:8081/x", &completion, &OnCompleted));
  ASSERT_TRUE(kvtest::RunTasksUntil([&] { return command->Phase() == CommandPhase::kResolving; }, kLimitMs));
  // Not running tasks now: once the resolver thread has ended, its outcome is posted and queued.
  uint32_t waitStart = platform::TickCount();
  while (command->Resolver().IsRunning() && platform::TickCount() - waitStart < kLimitMs) platform::SleepMs(5);
  ASSERT_FALSE(command->Resolver().IsRunning());
  EXPECT_EQ(Resolver().QueryCount(), 1u);
  // Destroyed while its DNS result task is still queued.
  command.reset();
  kvtest::RunTasksFor(300);
  EXPECT_EQ(completion.calls, 0);
  EXPECT_EQ(log.Count("DNS回调失效 找不到相关任务 id:0x"), 1u);
  EXPECT_EQ(log.Count("cmd_dns_result_callback 解析成功"), 1u);
}

// The first answer drops the connection partway through a 1000-byte body, forcing one retry; both
// POSTs must carry the two form parts in order.
TEST_F(HttpCommandTest, RetriedPostCarriesItsFormFieldsEveryTime) {
  auto server = Serve("127.0.73.1");
  HttpAnswer reset = HttpAnswer::Resource(std::string(1000, 'x'));
  // The connection is reset after 10 bytes of the 1000-byte body.
  reset.resetAfter = 10;
  server->Enqueue(reset);
  server->SetDefaultAnswer(HttpAnswer::Resource("stored"));
  ShortPauseCommand command;
  Completion completion;
  command.AddFormField("sign", "abc123");
  command.AddFormField("data", "{\"records\":1}");
  // SendPost takes the callback before the user pointer, the reverse of SendGet.
  ASSERT_TRUE(command.SendPost("", Wide(server->Url("/api/ql/data/rece_download_data")), &OnCompleted, &completion));
  ASSERT_TRUE(WaitFor(completion));

  EXPECT_EQ(completion.et, 0);
  EXPECT_EQ(completion.body, "stored");
  std::vector<kvtest::RecordedRequest> requests = server->Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const kvtest::RecordedRequest& request : requests) {
    EXPECT_EQ(request.method, "POST");
    ASSERT_EQ(request.formParts.size(), 2u);
    EXPECT_EQ(request.formParts[0].name, "sign");
    EXPECT_EQ(request.formParts[0].value, "abc123");
    EXPECT_EQ(request.formParts[1].name, "data");
    EXPECT_EQ(request.formParts[1].value, "{\"records\":1}");
  }
  EXPECT_TRUE(command.FormFields().empty()) << "dropped once the command completed";
}

// After a pinned first send, a second send to a dotted-number URL must reach its own server; the
// pinned server's count stays at one.
TEST_F(HttpCommandTest, CompletedCommandCanBeReusedWithoutItsOldPinning) {
  Resolver().SetDefault(FakeDnsServer::Addresses({"127.0.70.2"}));
  auto pinned = Serve("127.0.70.2");
  pinned->SetDefaultAnswer(HttpAnswer::Resource("pinned"));
  auto direct = Serve("127.0.74.1");
  direct->SetDefaultAnswer(HttpAnswer::Resource("direct"));
  ShortPauseCommand command;
  Completion first;
  ASSERT_TRUE(command.SendGet(L"http://localhost:8081/x", &first, &OnCompleted));
  ASSERT_TRUE(WaitFor(first));
  ASSERT_EQ(first.body, "pinned");

  Completion second;
  ASSERT_TRUE(command.SendGet(Wide(direct->Url("/y")), &second, &OnCompleted));
  ASSERT_TRUE(WaitFor(second));
  EXPECT_EQ(second.et, 0);
  EXPECT_EQ(second.body, "direct");
  EXPECT_EQ(pinned->RequestCount(), 1u);
}
