// The DNS client and the resolution thread against scripted DNS servers on 127.0.x.y:53 in a
// private network namespace. Tests that sit out time-outs shorten the wait limit.

#include <gtest/gtest.h>

#include <thread>

#include "BuildSettings.h"
#include "commonlib/http/DNSThread.h"
#include "commonlib/http/DnsClient.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "tests/support/DnsAnswerBuilder.h"
#include "tests/support/FakeDnsServer.h"
#include "tests/support/TestNetwork.h"

using kvtest::DnsAnswerBuilder;
using kvtest::DnsQuery;
using kvtest::FakeDnsServer;
using kvtest::Replies;

namespace {

// The record type of an address answer, used both to check the query and to build records by hand.
constexpr uint16_t kTypeA = 1;
// The longest a test waits for the resolution thread's outcomes before the size assertions report
// what was missing.
constexpr int64_t kLoopLimitMs = 15000;
constexpr uint32_t kShortLimitMs = 300;

// The build's resolver list, split at semicolons; SetUp starts one fake server per entry, and
// ServerAddress re-parses it each time to get the numeric address.
std::vector<std::string> PublicResolvers() {
  std::vector<std::string> resolvers;
  SplitBySemicolon(WideToAnsi(BuildSettings::kPUBLIC_RESOLVERS), resolvers);
  return resolvers;
}

// Each callback's arguments plus the tick at arrival, so a test can measure how long the thread
// took to answer.
struct Outcome {
  int32_t code;
  void* user;
  std::string name;
  std::string result;
  uint32_t tick;
};
// Global because OnResolved is a plain function pointer with no captured state; SetUp clears it
// for each test.
std::vector<Outcome> g_outcomes;

void OnResolved(int32_t code, void* user, const std::string& name, const std::string& result) {
  g_outcomes.push_back({code, user, name, result, platform::TickCount()});
}

class DnsResolution : public ::testing::Test {
 protected:
  // The fake servers listen on the resolvers' own addresses on port 53, which needs the private
  // test network, so without it the test is skipped.
  void SetUp() override {
    if (!kvtest::EnterTestNetwork()) GTEST_SKIP() << kvtest::TestNetworkSkipReason();
    InitMainThreadTasks();
    g_outcomes.clear();
    for (const std::string& address : PublicResolvers()) {
      m_servers.push_back(std::make_unique<FakeDnsServer>(address));
      ASSERT_TRUE(m_servers.back()->Start()) << address;
    }
    // Exactly four servers, since the thread tests count queries on each of four resolvers.
    ASSERT_EQ(m_servers.size(), 4u);
    ASSERT_TRUE(m_client.Open());
  }

  FakeDnsServer& Server(size_t i) { return *m_servers[i]; }
  uint32_t ServerAddress(size_t i) { return platform::Ipv4FromText(PublicResolvers()[i]); }

  // Every direct client query goes to the first resolver's server.
  bool Query(const std::string& name, std::vector<std::string>& addresses, uint32_t& elapsed,
             std::vector<std::string>* aliases = nullptr) {
    return m_client.Query(name, ServerAddress(0), addresses, aliases, elapsed);
  }

  // Returns on reaching count or after kLoopLimitMs; callers then assert the exact size, so a
  // time-out shows as a size mismatch.
  static void WaitForOutcomes(size_t count) {
    platform::RunNestedLoop([&] { return g_outcomes.size() >= count; }, kLoopLimitMs);
  }

  std::vector<std::unique_ptr<FakeDnsServer>> m_servers;
  DnsClient m_client;
};

// Answers the query with `bad` first and a good answer right after it.
kvtest::DnsResponder BadThenGood(std::function<std::vector<uint8_t>(const DnsQuery&)> bad) {
  return [bad](const DnsQuery& q) { return Replies{bad(q), DnsAnswerBuilder(q).A("10.0.0.9").Build()}; };
}

}  // namespace

TEST_F(DnsResolution, QueryGoesOutAsOneDatagramAndTheAnswerComesBack) {
  Server(0).Enqueue(FakeDnsServer::Addresses({"10.0.0.1", "10.0.0.2"}));
  std::vector<std::string> addresses = {"stale"};
  uint32_t elapsed = 0;
  // A successful query replaces the addresses vector's contents, so the "stale" entry must be
  // gone.
  ASSERT_TRUE(Query("abc.example.com", addresses, elapsed));
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_LT(elapsed, DnsClient::kTimedOutElapsed);

  std::vector<DnsQuery> seen = Server(0).Queries();
  ASSERT_EQ(seen.size(), 1u);
  // 33 bytes is one question and nothing else: 12 bytes of header, 17 for abc.example.com as
  // length-prefixed labels (1+3 + 1+7 + 1+3 + 1), and 4 for type and class.
  EXPECT_EQ(seen[0].raw.size(), 33u);
  EXPECT_EQ(seen[0].name, "abc.example.com");
  EXPECT_EQ(seen[0].flags, 0x0100);
  EXPECT_EQ(seen[0].type, kTypeA);
}

TEST_F(DnsResolution, CnameThenAGivesTheAddressAndTheAlias) {
  // The alias and the address are returned separately: the CNAME goes to aliases, only the A
  // record to addresses.
  Server(0).Enqueue([](const DnsQuery& q) { return Replies{DnsAnswerBuilder(q).Cname("edge.cdn.test").A("10.0.0.5").Build()}; });
  std::vector<std::string> addresses;
  std::vector<std::string> aliases;
  uint32_t elapsed = 0;
  ASSERT_TRUE(Query("dl.kavro.test", addresses, elapsed, &aliases));
  EXPECT_EQ(addresses, std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(aliases, std::vector<std::string>{"edge.cdn.test"});
}

TEST_F(DnsResolution, UnacceptedDatagramsAreIgnoredAndTheNextAnswerIsUsed) {
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>(const DnsQuery&)> bad;
  };
  const std::vector<Case> cases = {
      {"foreign id", [](const DnsQuery& q) { return DnsAnswerBuilder(q).Id(q.id ^ 0x5555).A("10.6.6.6").Build(); }},
      {"name error", [](const DnsQuery& q) { return DnsAnswerBuilder(q).Flags(0x8183).A("10.6.6.6").Build(); }},
      {"truncated", [](const DnsQuery& q) { return DnsAnswerBuilder(q).Flags(0x8380).A("10.6.6.6").Build(); }},
      {"no answers", [](const DnsQuery& q) { return DnsAnswerBuilder(q).Build(); }},
      {"record data past the end",
       [](const DnsQuery& q) {
         // Pointer(12) names the question's name just after the 12-byte header; the last argument
         // is larger than the four data bytes given, which the case name calls record data past
         // the end.
         return DnsAnswerBuilder(q).Record(DnsAnswerBuilder::Pointer(12), kTypeA, {10, 6, 6, 6}, 40).Build();
       }},
  };
  for (const Case& c : cases) {
    Server(0).Enqueue(BadThenGood(c.bad));
    std::vector<std::string> addresses;
    uint32_t elapsed = 0;
    // For every case the query still succeeds, with the good reply's address.
    ASSERT_TRUE(Query("dl.kavro.test", addresses, elapsed)) << c.what;
    EXPECT_EQ(addresses, std::vector<std::string>{"10.0.0.9"}) << c.what;
  }
}

// Unlike the ignored datagrams above, a name that cannot be decoded ends the query at once: it
// fails without waiting, leaves elapsed at 77, and clears the addresses.
TEST_F(DnsResolution, UndecodableNameFailsTheQueryAtOnce) {
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>(const DnsQuery&)> bad;
  };
  const size_t firstRecord = 12 + 15 + 4;  // header, "dl.kavro.test" encoded, type and class
  const std::vector<Case> cases = {
      {"looping pointer",
       [&](const DnsQuery& q) {
         // firstRecord is 31, the offset of the record itself, so the record's name points back to
         // itself and following it would never end.
         return DnsAnswerBuilder(q).Record(DnsAnswerBuilder::Pointer(firstRecord), kTypeA, {10, 6, 6, 6}).Build();
       }},
      {"pointer past the end",
       [](const DnsQuery& q) { return DnsAnswerBuilder(q).Record(DnsAnswerBuilder::Pointer(900), kTypeA, {10, 6, 6, 6}).Build(); }},
      {"name over 128 bytes",
       [](const DnsQuery& q) {
         // 63 + 1 + 63 + 1 + 2 gives a 130-character name, over the 128-byte limit.
         std::string longName = std::string(63, 'a') + "." + std::string(63, 'b') + ".cc";
         return DnsAnswerBuilder(q).Record(DnsAnswerBuilder::Name(longName), kTypeA, {10, 6, 6, 6}).Build();
       }},
  };
  for (const Case& c : cases) {
    // The good answer right behind it is not waited for. A client of its own per case: the good
    // answer stays unread in the socket.
    Server(0).Enqueue(BadThenGood(c.bad));
    DnsClient client;
    ASSERT_TRUE(client.Open());
    std::vector<std::string> addresses = {"stale"};
    const uint32_t untouched = 77;
    uint32_t elapsed = untouched;
    EXPECT_FALSE(client.Query("dl.kavro.test", ServerAddress(0), addresses, nullptr, elapsed)) << c.what;
    EXPECT_EQ(elapsed, untouched) << c.what << ": no time-out, no answer";
    EXPECT_TRUE(addresses.empty()) << c.what;
  }
}

TEST_F(DnsResolution, AnswersFromAnyoneButTheAskedServerAreIgnored) {
  // A forged answer with the right id from another address (and one from the right address but
  // another port) arrives first; only the server's own answer counts.
  platform::UdpSocket forger;
  ASSERT_TRUE(forger.Open());
  // The forger uses the DNS port on another address; samehost uses the asked server's address but
  // an ephemeral port, so each fails a different part of the sender check.
  ASSERT_TRUE(forger.Bind(platform::Ipv4FromText("127.0.99.1"), DnsClient::kPort));
  platform::UdpSocket samehost;
  ASSERT_TRUE(samehost.Open());
  ASSERT_TRUE(samehost.Bind(ServerAddress(0), 0));
  Server(0).Enqueue([&](const DnsQuery& q) {
    std::vector<uint8_t> forged = DnsAnswerBuilder(q).A("10.6.6.6").Build();
    forger.SendTo(forged.data(), forged.size(), q.fromAddress, q.fromPort);
    samehost.SendTo(forged.data(), forged.size(), q.fromAddress, q.fromPort);
    return Replies{DnsAnswerBuilder(q).A("10.0.0.9").Build()};
  });
  std::vector<std::string> addresses;
  uint32_t elapsed = 0;
  bool answered = Query("dl.kavro.test", addresses, elapsed);
  Server(0).Stop();  // its thread used the two sockets of this test
  ASSERT_TRUE(answered);
  EXPECT_EQ(addresses, std::vector<std::string>{"10.0.0.9"});
}

// Both replies are ones the client ignores (a name error, then record data past the end), and
// nothing else comes, so the query waits out its full limit and reports kTimedOutElapsed.
TEST_F(DnsResolution, OnlyUnacceptedDatagramsTimeOut) {
  m_client.SetWaitLimit(kShortLimitMs);
  Server(0).Enqueue([](const DnsQuery& q) {
    return Replies{DnsAnswerBuilder(q).Flags(0x8183).Build(),
                   DnsAnswerBuilder(q).Record(DnsAnswerBuilder::Pointer(12), 1, {1, 2, 3, 4}, 40).Build()};
  });
  std::vector<std::string> addresses;
  uint32_t elapsed = 0;
  uint32_t start = platform::TickCount();
  EXPECT_FALSE(Query("dl.kavro.test", addresses, elapsed));
  EXPECT_EQ(elapsed, DnsClient::kTimedOutElapsed);
  EXPECT_GE(platform::TickCount() - start, kShortLimitMs);
}

TEST_F(DnsResolution, AnswerWithinTheLimitIsTakenALaterOneIsNot) {
  m_client.SetWaitLimit(kShortLimitMs);
  // The answer is delayed 100 ms, a third of the limit, so it must be taken with elapsed above 50.
  const uint32_t early = kShortLimitMs / 3;
  Server(0).Enqueue(FakeDnsServer::Addresses({"10.0.0.1"}), early);
  std::vector<std::string> addresses;
  uint32_t elapsed = 0;
  uint32_t start = platform::TickCount();
  ASSERT_TRUE(Query("dl.kavro.test", addresses, elapsed));
  // The wait starts after the send, and the server may already be holding the answer by then:
  // the elapsed time is the wait, so it lies between most of the delay and the whole call.
  EXPECT_GT(elapsed, early / 2);
  EXPECT_LE(elapsed, platform::TickCount() - start);

  // A 600 ms delay is twice the 300 ms limit, so this query times out.
  Server(0).Enqueue(FakeDnsServer::Addresses({"10.0.0.1"}), 2 * kShortLimitMs);
  EXPECT_FALSE(Query("dl.kavro.test", addresses, elapsed));
  EXPECT_EQ(elapsed, DnsClient::kTimedOutElapsed);
}


// The stopper sets the flag only after the server has seen the query, so the client is already
// waiting; it must return well before the default wait limit, which this test does not shorten.
TEST_F(DnsResolution, StopFlagEndsTheWaitEarly) {
  std::atomic<bool> stop{false};
  m_client.SetStopFlag(&stop);
  std::thread stopper([&] {
    Server(0).WaitForQueries(1, 5000);
    stop = true;
  });
  std::vector<std::string> addresses;
  uint32_t elapsed = 0;
  uint32_t start = platform::TickCount();
  EXPECT_FALSE(Query("dl.kavro.test", addresses, elapsed));
  stopper.join();
  EXPECT_LT(platform::TickCount() - start, DnsClient::kWaitLimitMs);
}

// The first resolver answers with a name error and the second with two addresses: the thread moves
// on once, joins the addresses with a semicolon, reports code 0, and never asks the third.
TEST_F(DnsResolution, ThreadAsksTheResolversInTurnAndPostsTheAddresses) {
  Server(0).SetDefault([](const DnsQuery& q) { return Replies{DnsAnswerBuilder(q).Flags(0x8183).Build()}; });
  Server(1).SetDefault(FakeDnsServer::Addresses({"10.1.0.1", "10.1.0.2"}));
  CDNSThread thread;
  thread.SetWaitLimit(kShortLimitMs);
  int user = 0;
  ASSERT_TRUE(thread.Resolve("update.kavro.test", &OnResolved, &user));
  WaitForOutcomes(1);
  ASSERT_EQ(g_outcomes.size(), 1u);
  EXPECT_EQ(g_outcomes[0].code, 0);
  EXPECT_EQ(g_outcomes[0].user, &user);
  EXPECT_EQ(g_outcomes[0].name, "update.kavro.test");
  EXPECT_EQ(g_outcomes[0].result, "10.1.0.1;10.1.0.2");
  EXPECT_EQ(Server(0).QueryCount(), 1u);
  EXPECT_EQ(Server(1).QueryCount(), 1u);
  EXPECT_EQ(Server(2).QueryCount(), 0u);
}

TEST_F(DnsResolution, ThreadAsksTheNextResolverAfterAnUndecodableAnswer) {
  // Had the undecodable answer been ignored, the good one behind it would have been taken.
  Server(0).SetDefault(BadThenGood([](const DnsQuery& q) {
    // As with the undecodable names above, the thread gives up on this resolver at once and asks
    // the next one.
    return DnsAnswerBuilder(q).Record(DnsAnswerBuilder::Pointer(0x3FFF), kTypeA, {1, 2, 3, 4}).Build();
  }));
  Server(1).SetDefault(FakeDnsServer::Addresses({"10.1.0.3"}));
  CDNSThread thread;
  int user = 0;
  ASSERT_TRUE(thread.Resolve("update.kavro.test", &OnResolved, &user));
  WaitForOutcomes(1);
  ASSERT_EQ(g_outcomes.size(), 1u);
  EXPECT_EQ(g_outcomes[0].code, 0);
  EXPECT_EQ(g_outcomes[0].result, "10.1.0.3");
  EXPECT_EQ(Server(0).QueryCount(), 1u);
  EXPECT_EQ(Server(1).QueryCount(), 1u);
}

// A reply with an alias and no address counts as a success, with an empty result string.
TEST_F(DnsResolution, AnswerWithOnlyAnAliasIsASuccessWithoutAddresses) {
  Server(0).SetDefault([](const DnsQuery& q) { return Replies{DnsAnswerBuilder(q).Cname("edge.cdn.test").Build()}; });
  CDNSThread thread;
  int user = 0;
  ASSERT_TRUE(thread.Resolve("update.kavro.test", &OnResolved, &user));
  WaitForOutcomes(1);
  ASSERT_EQ(g_outcomes.size(), 1u);
  EXPECT_EQ(g_outcomes[0].code, 0);
  EXPECT_EQ(g_outcomes[0].result, "");
}

// No server has anything queued, so none answers: the thread asks each of the four once, waits 300
// ms on each, and after at least 1200 ms reports -1 with an empty result.
TEST_F(DnsResolution, FourSilentResolversGiveMinusOneAfterFourWaits) {
  CDNSThread thread;
  thread.SetWaitLimit(kShortLimitMs);
  int user = 0;
  uint32_t start = platform::TickCount();
  ASSERT_TRUE(thread.Resolve("update.kavro.test", &OnResolved, &user));
  WaitForOutcomes(1);
  ASSERT_EQ(g_outcomes.size(), 1u);
  EXPECT_EQ(g_outcomes[0].code, -1);
  EXPECT_EQ(g_outcomes[0].result, "");
  EXPECT_GE(g_outcomes[0].tick - start, 4 * kShortLimitMs);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Server(i).QueryCount(), 1u) << i;
}

// A name as short as "ab" and a null user are both refused, and neither refusal starts the thread.
TEST_F(DnsResolution, ResolveRefusesShortNamesAndMissingUser) {
  CDNSThread thread;
  int user = 0;
  EXPECT_FALSE(thread.Resolve("ab", &OnResolved, &user));
  EXPECT_FALSE(thread.Resolve("update.kavro.test", &OnResolved, nullptr));
  EXPECT_FALSE(thread.IsRunning());
}

// The first answer is delayed 300 ms. A second Resolve while the thread waits for it replaces the
// first resolution, so only the second's outcome arrives. Then DestroyThread(100) stops a third
// before its delayed answer, so nothing more is posted.
TEST_F(DnsResolution, NewResolutionOrStopPostsNothingForTheOldOne) {
  Server(0).Enqueue(FakeDnsServer::Addresses({"10.0.0.1"}), 300);
  Server(0).Enqueue(FakeDnsServer::Addresses({"10.0.0.2"}));
  CDNSThread thread;
  int first = 0;
  int second = 0;
  ASSERT_TRUE(thread.Resolve("first.kavro.test", &OnResolved, &first));
  ASSERT_TRUE(Server(0).WaitForQueries(1, 5000));
  ASSERT_TRUE(thread.Resolve("second.kavro.test", &OnResolved, &second));
  WaitForOutcomes(1);
  // Long enough for the first answer to have come back, had it been waited for.
  platform::RunNestedLoop([] { return false; }, 600);
  ASSERT_EQ(g_outcomes.size(), 1u);
  EXPECT_EQ(g_outcomes[0].user, &second);
  EXPECT_EQ(g_outcomes[0].result, "10.0.0.2");

  Server(0).Enqueue(FakeDnsServer::Addresses({"10.0.0.3"}), 300);
  ASSERT_TRUE(thread.Resolve("third.kavro.test", &OnResolved, &first));
  // Three queries in all have now reached server 0, so the third resolution is waiting for its
  // delayed answer when the thread is destroyed.
  ASSERT_TRUE(Server(0).WaitForQueries(3, 5000));
  thread.DestroyThread(100);
  platform::RunNestedLoop([] { return false; }, 600);
  EXPECT_EQ(g_outcomes.size(), 1u);
}
