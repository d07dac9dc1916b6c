// The network-tool thread and its name look-up against scripted DNS servers in a private network
// namespace; the spare look-up of the server list against servers on the spare addresses.

#include "commonlib/logger/NetToolThread.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/ServerList.h"
#include "commonlib/util/StringUtils.h"
#include "tests/support/DnsAnswerBuilder.h"
#include "tests/support/FakeDnsServer.h"
#include "tests/support/TaskLoop.h"
#include "tests/support/TestNetwork.h"

using kvtest::DnsAnswerBuilder;
using kvtest::DnsQuery;
using kvtest::FakeDnsServer;
using kvtest::Replies;

namespace {

// Limit for every wait on the task loop: a look-up whose callback has not arrived within 15
// seconds fails the test's ASSERT instead of hanging.
constexpr int kLimitMs = 15000;

// The arguments of one callback call, copied so that a test can check them after the task loop has
// returned.
struct Outcome {
  int32_t code;
  void* user;
  std::string host;
  std::string result;
};
// Global because OnResult is passed as a plain function pointer and cannot capture state; entries
// are appended in the order the callbacks run, which the ordering test relies on.
std::vector<Outcome> g_outcomes;

// Passed to every StartNameLookUp here; it only records, so a test can assert how many results
// came and in what order.
void OnResult(int32_t code, void* user, const std::string& host, const std::string& result) {
  g_outcomes.push_back({code, user, host, result});
}

class NetToolThreadTest : public ::testing::Test {
 protected:
  // Skips the whole test when the private network namespace cannot be entered, since the scripted
  // servers listen on addresses that exist only there; g_outcomes is cleared because it outlives
  // each test.
  void SetUp() override {
    if (!kvtest::EnterTestNetwork()) GTEST_SKIP() << kvtest::TestNetworkSkipReason();
    kvtest::EnsureMainThreadTasks();
    g_outcomes.clear();
  }

  // The fixture owns each server, so it keeps answering until the fixture is destroyed; a failed
  // Start is only an EXPECT, so the test goes on and fails on its later checks.
  FakeDnsServer& AddServer(const std::string& address) {
    m_servers.push_back(std::make_unique<FakeDnsServer>(address));
    EXPECT_TRUE(m_servers.back()->Start()) << address;
    return *m_servers.back();
  }

  // Declared before m_thread, so the members are destroyed in reverse order: the thread goes first
  // and no server disappears under a running look-up.
  std::vector<std::unique_ptr<FakeDnsServer>> m_servers;
  CNetToolThread m_thread;
  // Only its address matters: it is the user pointer passed in and expected back unchanged in the
  // callback.
  int m_user = 0;
};

}  // namespace

// The first server's reply is only a header built from flags 0x8183 with no addresses; the look-up
// moves to the next entry of the semicolon-separated list, and the second server's two addresses
// come back joined by ';'.
TEST_F(NetToolThreadTest, FirstServerFailsTheSecondAnswers) {
  AddServer("127.0.80.1").SetDefault([](const DnsQuery& q) { return Replies{DnsAnswerBuilder(q).Flags(0x8183).Build()}; });
  AddServer("127.0.80.2").SetDefault(FakeDnsServer::Addresses({"10.2.0.1", "10.2.0.2"}));
  ASSERT_TRUE(StartNameLookUp(&m_user, &m_thread, "probe.kavro.test", "127.0.80.1;127.0.80.2", &OnResult));
  ASSERT_TRUE(kvtest::RunTasksUntil([] { return !g_outcomes.empty(); }, kLimitMs));
  // Exactly one callback, even though two servers were asked.
  ASSERT_EQ(g_outcomes.size(), 1u);
  EXPECT_EQ(g_outcomes[0].code, 0);
  EXPECT_EQ(g_outcomes[0].user, &m_user);
  EXPECT_EQ(g_outcomes[0].host, "probe.kavro.test");
  EXPECT_EQ(g_outcomes[0].result, "10.2.0.1;10.2.0.2");
}

// The first server has no reply set and the second entry is not an address; with no usable answer
// the callback reports -1 and an empty result.
TEST_F(NetToolThreadTest, NoServerAnswersGivesMinusOne) {
  AddServer("127.0.80.1");
  ASSERT_TRUE(StartNameLookUp(&m_user, &m_thread, "probe.kavro.test", "127.0.80.1;not-an-address", &OnResult));
  ASSERT_TRUE(kvtest::RunTasksUntil([] { return !g_outcomes.empty(); }, kLimitMs));
  EXPECT_EQ(g_outcomes[0].code, -1);
  EXPECT_EQ(g_outcomes[0].result, "");
}

TEST_F(NetToolThreadTest, LookUpsInQuickSuccessionArriveInOrder) {
  // The first answer is slow: the second look-up still waits its turn on the one thread.
  FakeDnsServer& server = AddServer("127.0.80.3");
  server.Enqueue(FakeDnsServer::Addresses({"10.3.0.1"}), 400);
  server.Enqueue(FakeDnsServer::Addresses({"10.3.0.2"}));
  server.Enqueue(FakeDnsServer::Addresses({"10.3.0.3"}));
  // Separate variables give each look-up its own user pointer, so each callback shows which
  // request it belongs to.
  int second = 0;
  int third = 0;
  ASSERT_TRUE(StartNameLookUp(&m_user, &m_thread, "one.kavro.test", "127.0.80.3", &OnResult));
  ASSERT_TRUE(StartNameLookUp(&second, &m_thread, "two.kavro.test", "127.0.80.3", &OnResult));
  ASSERT_TRUE(kvtest::RunTasksUntil([] { return g_outcomes.size() >= 2; }, kLimitMs));
  // The thread has found the queue empty by now (or is about to): a new task starts it again.
  ASSERT_TRUE(StartNameLookUp(&third, &m_thread, "three.kavro.test", "127.0.80.3", &OnResult));
  ASSERT_TRUE(kvtest::RunTasksUntil([] { return g_outcomes.size() >= 3; }, kLimitMs));
  ASSERT_EQ(g_outcomes.size(), 3u);
  EXPECT_EQ(g_outcomes[0].host, "one.kavro.test");
  EXPECT_EQ(g_outcomes[0].result, "10.3.0.1");
  EXPECT_EQ(g_outcomes[1].user, &second);
  EXPECT_EQ(g_outcomes[1].result, "10.3.0.2");
  EXPECT_EQ(g_outcomes[2].user, &third);
  EXPECT_EQ(g_outcomes[2].result, "10.3.0.3");
}

TEST_F(NetToolThreadTest, ShortHostOrMissingUserStartsNothing) {
  // A two-character host is refused, and so is a null user pointer; neither refusal may start the
  // thread or leave a task queued.
  EXPECT_FALSE(StartNameLookUp(&m_user, &m_thread, "ab", "127.0.80.1", &OnResult));
  EXPECT_FALSE(StartNameLookUp(nullptr, &m_thread, "probe.kavro.test", "127.0.80.1", &OnResult));
  EXPECT_FALSE(m_thread.IsRunning());
  EXPECT_EQ(m_thread.QueuedTasks(), 0u);
}

// Every answer is delayed 3000 ms, so once the first query has reached the server, the first task
// is blocked and the second is still queued when the thread is destroyed.
TEST_F(NetToolThreadTest, StopDropsQueuedTasksAndPostsNothing) {
  FakeDnsServer& server = AddServer("127.0.80.4");
  server.SetDefault(FakeDnsServer::Addresses({"10.4.0.1"}), 3000);
  ASSERT_TRUE(StartNameLookUp(&m_user, &m_thread, "one.kavro.test", "127.0.80.4", &OnResult));
  ASSERT_TRUE(StartNameLookUp(&m_user, &m_thread, "two.kavro.test", "127.0.80.4", &OnResult));
  ASSERT_TRUE(server.WaitForQueries(1, 5000));
  m_thread.DestroyThread(CNetToolThread::kExitWaitMs);
  // Gives any result posted after destruction a chance to be delivered; none may arrive, and the
  // server's single query shows the queued task never ran.
  kvtest::RunTasksFor(500);
  EXPECT_TRUE(g_outcomes.empty());
  EXPECT_EQ(server.QueryCount(), 1u);
}

TEST_F(NetToolThreadTest, SpareLookUpSwitchesTheServerList) {
  // The spare name servers of the build: the first is silent, the second answers with a code.
  std::vector<std::string> spare;
  // The build's spare name servers are one semicolon-separated wide string; the test needs exactly
  // four entries and starts servers on the first two.
  SplitBySemicolon(WideToAnsi(ServerList::Instance().SpareNameServers()), spare);
  ASSERT_EQ(spare.size(), 4u);
  // Started with no reply set, so the look-up must go past it to the second spare server.
  AddServer(spare[0]);
  FakeDnsServer& answering = AddServer(spare[1]);
  answering.SetDefault(FakeDnsServer::Addresses({"9.9.9.9"}));
  ServerList& list = ServerList::Instance();
  int app = 0;
  ASSERT_TRUE(list.StartSpareLookUp(reinterpret_cast<MainApp*>(&app)));
  ASSERT_TRUE(kvtest::RunTasksUntil([&] { return list.CurrentServers() != list.CodeMap().at(L"4.4.4.4"); }, kLimitMs));
  EXPECT_EQ(list.CurrentServers(), list.CodeMap().at(L"9.9.9.9"));
  ASSERT_EQ(answering.Queries().size(), 1u);
  // The one query the answering server saw asks for the probe host.
  EXPECT_EQ(answering.Queries()[0].name, WideToAnsi(list.ProbeHost()));
  // The spare look-up runs on the shared instance rather than the fixture's m_thread, so it has to
  // be stopped here.
  CNetToolThread::Instance().DestroyThread(CNetToolThread::kExitWaitMs);
}
