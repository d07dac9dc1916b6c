// The scheduler on its own: requests whose starts are scripted, no transfer thread.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/HttpBase.h"
#include "commonlib/http/HttpMgr.h"
#include "platform/Clock.h"

namespace {

// Starts with a scripted result; Done records and leaves the manager (as a final Done does).
class FakeRequest : public CHttpBase {
 public:
  // The name is stored as the URL, so the journal and the manager's log show it.
  FakeRequest(CHttpMgr* manager, std::wstring name, std::vector<std::wstring>* journal)
      : CHttpBase(nullptr, manager), m_journal(journal) {
    m_url = std::move(name);
  }

  // Each call takes the next scripted result. A nonzero code is returned without starting, and a
  // zero code or an empty script falls through to the base Start.
  ResultCode Start() override {
    if (m_journal) m_journal->push_back(L"start " + m_url);
    ++startCalls;
    if (!scripted.empty()) {
      ResultCode result = scripted.front();
      scripted.erase(scripted.begin());
      if (result.ec != 0) return result;
    }
    return CHttpBase::Start();
  }

  // Aborting here, on by default, makes the request leave the manager; onDone runs afterwards so a
  // test can act once the request has ended.
  void Done(int32_t et, int32_t ec) override {
    if (m_journal) m_journal->push_back(L"done " + m_url);
    done.push_back({et, ec});
    if (abortOnDone) Abort();
    if (onDone) onDone();
  }

  // The three notification overrides only record what reached this request, for the routing test.
  void OnHeader(int32_t status, const ProtoValue& headers) override { headerStatuses.push_back(status); }
  void OnProgress(int64_t bytes) override { progress += bytes; }
  void OnRemoved() override { ++removed; }

  // Attaches a transfer bound to this request's manager, so manager notifications can be matched
  // to this request.
  void GiveTransfer() { m_transfer = new CCurlHttp(nullptr, m_manager); }
  // Sets the time-out length and the tick of the last activity that CheckTimeouts compares
  // against.
  void SetTimeoutFields(uint32_t timeout, uint32_t activity) {
    m_timeout = timeout;
    m_activityTime = activity;
  }
  // A request marked waiting is registered without being started until WakeWaitingRequests finds
  // its pause over.
  void SetWaitingSince(uint32_t pauseStart) {
    m_waiting = true;
    m_pauseStart = pauseStart;
  }
  // Changes the flag without telling the manager, so the manager's running count can disagree with
  // the requests.
  void ForceScheduled(bool scheduled) { m_scheduled = scheduled; }

  std::vector<ResultCode> scripted;
  std::vector<ResultCode> done;
  std::vector<int32_t> headerStatuses;
  int64_t progress = 0;
  int removed = 0;
  int startCalls = 0;
  bool abortOnDone = true;
  std::function<void()> onDone;

 private:
  std::vector<std::wstring>* m_journal;
};

// Owns count requests named r0, r1 and so on; each lives in its own allocation, so the pointers
// given to the manager stay valid while the vector grows.
struct Fleet {
  explicit Fleet(CHttpMgr* manager, int count, std::vector<std::wstring>* journal = nullptr) {
    for (int i = 0; i < count; ++i) {
      requests.push_back(std::make_unique<FakeRequest>(manager, L"r" + std::to_wstring(i), journal));
    }
  }
  std::vector<std::unique_ptr<FakeRequest>> requests;
};

TEST(HttpMgr, RunsAtMostTenAndStartsTheNextWhenOneLeaves) {
  CHttpMgr manager;
  Fleet fleet(&manager, 11);
  // The first ten start on registration; the eleventh is registered but not started.
  for (auto& request : fleet.requests) manager.AddRequest(request.get());

  EXPECT_EQ(manager.RunningCount(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(fleet.requests[i]->IsScheduled()) << i;
  EXPECT_FALSE(fleet.requests[10]->IsStarted());

  fleet.requests[3]->Abort();  // leaves through RemoveRequest

  // Aborting r3 frees a slot, and r10 is started in it within the same call, so ten still run with
  // ten registered.
  EXPECT_FALSE(manager.IsRegistered(fleet.requests[3].get()));
  EXPECT_TRUE(fleet.requests[10]->IsScheduled());
  EXPECT_EQ(manager.RunningCount(), 10);
  EXPECT_EQ(manager.RequestCount(), 10u);
}

TEST(HttpMgr, SecondRegistrationChangesNothing) {
  CHttpMgr manager;
  FakeRequest request(&manager, L"twice", nullptr);
  manager.AddRequest(&request);
  // Only the second registration's log is captured; it must name the URL and change neither the
  // counts nor the start calls.
  testing::internal::CaptureStderr();
  manager.AddRequest(&request);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("http请求重复添加 url:twice"), std::string::npos) << log;
  EXPECT_EQ(manager.RequestCount(), 1u);
  EXPECT_EQ(manager.RunningCount(), 1);
  EXPECT_EQ(request.startCalls, 1);
}

TEST(HttpMgr, FailedStartEndsTheRequestAndRestartsTheWalk) {
  struct Case {
    ResultCode startResult;
    ResultCode expectedDone;
  };
  // The first case's start is returned as a failure by the fake, yet the request is ended with {0,
  // 0}; the other two are ended with the code returned from Start.
  const Case cases[] = {
      {{3, 2005}, {0, 0}},  // block already complete counts as success
      {{3, -1}, {3, -1}},
      {{1, 5}, {1, 5}},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> journal;
    CHttpMgr manager;
    Fleet fleet(&manager, 3, &journal);
    // Only r1's start is scripted; r0 and r2 start through the base Start.
    fleet.requests[1]->scripted = {c.startResult};
    // Registered while waiting, then woken together: one walk over all three.
    for (auto& request : fleet.requests) {
      request->SetWaitingSince(0);
      manager.AddRequest(request.get());
    }
    {
      platform::ManualClock clock;
      clock.SetTick(10000);
      // Tick 10000 is far more than the pause after start 0, so all three are due in the same
      // walk.
      manager.WakeWaitingRequests();
    }
    ASSERT_EQ(fleet.requests[1]->done.size(), 1u);
    EXPECT_EQ(fleet.requests[1]->done[0], c.expectedDone);
    const std::vector<std::wstring> expected = {L"start r0", L"start r1", L"done r1", L"start r2"};
    // r1's Done comes before r2's start, so a failed start is ended within the walk and the walk
    // still reaches the request after it.
    EXPECT_EQ(journal, expected);
    EXPECT_TRUE(fleet.requests[0]->IsScheduled());
    EXPECT_TRUE(fleet.requests[2]->IsScheduled());
    // r1 ended itself through Abort in its Done, so only r0 and r2 hold slots.
    EXPECT_EQ(manager.RunningCount(), 2);
  }
}

TEST(HttpMgr, RunningCountThatDisagreesWithTheFlagsIsRebuilt) {
  CHttpMgr manager;
  Fleet fleet(&manager, 3);
  manager.AddRequest(fleet.requests[0].get());
  manager.AddRequest(fleet.requests[1].get());
  ASSERT_EQ(manager.RunningCount(), 2);
  // A flag cleared behind the manager's back: its leaving frees no slot, the count runs ahead.
  fleet.requests[0]->ForceScheduled(false);
  fleet.requests[0]->Abort();
  fleet.requests[1]->Abort();  // count 1 with no request left: rebuilt to 0
  EXPECT_EQ(manager.RunningCount(), 0);
  manager.AddRequest(fleet.requests[2].get());
  // After the rebuild the count starts again from 0, so a new registration counts as 1, not 2.
  EXPECT_EQ(manager.RunningCount(), 1);
}

TEST(HttpMgr, SilentRequestTimesOutOnceOnTheNextCheck) {
  platform::ManualClock clock;
  clock.SetTick(100000);
  CHttpMgr manager;
  FakeRequest silent(&manager, L"silent", nullptr);
  FakeRequest lively(&manager, L"lively", nullptr);
  FakeRequest never(&manager, L"never", nullptr);  // no OnStarted: activity 0
  for (FakeRequest* r : {&silent, &lively, &never}) {
    r->abortOnDone = false;
    manager.AddRequest(r);
  }
  // silent last acted 17000 ms ago, over its 16000 ms limit; lively acted 15000 ms ago, within it.
  silent.SetTimeoutFields(16000, 100000 - 17000);
  lively.SetTimeoutFields(16000, 100000 - 15000);
  // never was started at tick 100000 and has no activity, so, counted from its start, no time has
  // passed.
  never.SetTimeoutFields(16000, 0);

  manager.CheckTimeouts();
  // The second check must not end silent again; its activity has been reset to 0 by the first.
  manager.CheckTimeouts();

  ASSERT_EQ(silent.done.size(), 1u);
  EXPECT_EQ(silent.done[0], (ResultCode{3, 3002}));
  EXPECT_EQ(silent.ActivityTime(), 0u);
  EXPECT_TRUE(lively.done.empty());
  EXPECT_TRUE(never.done.empty());
}

// A started request whose transfer never reports back (its start, progress and end all lost, as
// when the main thread's task window is missing) still loses it after the limit, counted from
// the start: without a bound the request, and the download that waits for it, never end.
TEST(HttpMgr, StartedRequestWhoseTransferNeverReportsTimesOut) {
  platform::ManualClock clock;
  clock.SetTick(100000);
  CHttpMgr manager;
  FakeRequest request(&manager, L"unheard", nullptr);  // no workshop: nothing ever reports
  request.SetTimeoutFields(16000, 0);
  manager.AddRequest(&request);
  ASSERT_TRUE(request.IsStarted());

  // Exactly 16000 ms after the start is not yet over the limit.
  clock.SetTick(100000 + 16000);
  manager.CheckTimeouts();
  EXPECT_TRUE(request.done.empty()) << "timed out before the limit";

  clock.SetTick(100000 + 16001);
  manager.CheckTimeouts();
  ASSERT_EQ(request.done.size(), 1u);
  EXPECT_EQ(request.done[0], (ResultCode{3, 3002}));
  // The time-out ends it through Done, whose Abort takes it out of the manager.
  EXPECT_EQ(manager.RequestCount(), 0u);
}

TEST(HttpMgr, TimeOutMeasuredAcrossTheTickWrap) {
  platform::ManualClock clock;
  clock.SetTick(5000);
  CHttpMgr manager;
  FakeRequest request(&manager, L"wrap", nullptr);
  request.abortOnDone = false;
  manager.AddRequest(&request);
  // Unsigned subtraction gives 5000 - (4294967295 - 12000) modulo 2^32 = 17001, which is over the
  // 16000 limit even though the stored tick is numerically larger than now.
  request.SetTimeoutFields(16000, 0xFFFFFFFFu - 12000);  // 17001 ms ago, before the wrap
  manager.CheckTimeouts();
  ASSERT_EQ(request.done.size(), 1u);
}

TEST(HttpMgr, TimeoutWhoseEndDeletesAnotherRequestSkipsIt) {
  platform::ManualClock clock;
  clock.SetTick(100000);
  CHttpMgr manager;
  FakeRequest first(&manager, L"first", nullptr);
  auto second = std::make_unique<FakeRequest>(&manager, L"second", nullptr);
  manager.AddRequest(&first);
  manager.AddRequest(second.get());
  // Both last acted at tick 1 with a 1000 ms limit, so both are overdue at tick 100000.
  first.SetTimeoutFields(1000, 1);
  second->SetTimeoutFields(1000, 1);
  first.onDone = [&] { second.reset(); };  // its owner ends the second one too

  manager.CheckTimeouts();  // must not reach the deleted request (ASan would see it)

  EXPECT_EQ(first.done.size(), 1u);
  // Deleting the second request also unregistered it, and the first left through its own Abort, so
  // none remain.
  EXPECT_EQ(manager.RequestCount(), 0u);
}

TEST(HttpMgr, WaitingRequestWakesOnlyAfterThePause) {
  struct Case {
    uint32_t pauseStart;
    uint32_t now;
    bool woken;
  };
  // The pause is 500 ms and must be exceeded: 10500 does not wake and 10501 does. A start after
  // now, whether by 1000 ticks or across the 32-bit wrap, never wakes.
  const Case cases[] = {
      {10000, 10400, false},
      {10000, 10500, false},
      {10000, 10501, true},
      {10000, 10600, true},
      {10000, 9000, false},        // the tick counter wrapped: pause start is "later" than now
      {0xFFFFFF00u, 2000, false},  // the same across the 32-bit wrap
  };
  for (const Case& c : cases) {
    platform::ManualClock clock;
    clock.SetTick(c.now);
    CHttpMgr manager;
    FakeRequest request(&manager, L"waiting", nullptr);
    request.SetWaitingSince(c.pauseStart);
    manager.AddRequest(&request);
    EXPECT_FALSE(request.IsStarted());
    manager.WakeWaitingRequests();
    EXPECT_EQ(request.IsWaiting(), !c.woken) << c.pauseStart << " " << c.now;
    EXPECT_EQ(request.IsScheduled(), c.woken) << c.pauseStart << " " << c.now;
  }
}

TEST(HttpMgr, NotificationsReachOnlyTheRequestHoldingTheTransfer) {
  CHttpMgr manager;
  FakeRequest holder(&manager, L"holder", nullptr);
  FakeRequest other(&manager, L"other", nullptr);
  // holder stays registered after its Done, so the orphan's round below still finds it and must
  // not reach it either.
  holder.abortOnDone = false;
  manager.AddRequest(&holder);
  manager.AddRequest(&other);
  holder.GiveTransfer();
  CRefPtr<CCurlBase> held(holder.Transfer().get());
  // Bound to the same manager but held by no request, so every notification for it has to go
  // unanswered.
  CRefPtr<CCurlBase> orphan(new CCurlHttp(nullptr, &manager));

  // Each of the six notifications goes first with the held transfer and then with the orphan.
  for (const CRefPtr<CCurlBase>& transfer : {held, orphan}) {
    manager.OnCurlHeader(transfer, 200, ProtoValue());
    manager.OnCurlRecvProgress(transfer, 100);
    manager.OnCurlSendProgress(transfer, 5);
    manager.OnCurlStarted(transfer, 0);
    manager.OnCurlRemoved(transfer, 0);
    manager.OnCurlDone(transfer, 28);
  }

  EXPECT_EQ(holder.headerStatuses, std::vector<int32_t>{200});
  // Receive and send progress both arrive through OnProgress: 100 + 5 = 105.
  EXPECT_EQ(holder.progress, 105);
  EXPECT_EQ(holder.removed, 1);
  // The started notification sets the activity tick.
  EXPECT_NE(holder.ActivityTime(), 0u);
  ASSERT_EQ(holder.done.size(), 1u);
  // The curl code given to OnCurlDone reaches Done as type 5.
  EXPECT_EQ(holder.done[0], (ResultCode{5, 28}));
  EXPECT_TRUE(other.headerStatuses.empty());
  EXPECT_EQ(other.progress, 0);
  EXPECT_TRUE(other.done.empty());
}

TEST(HttpMgr, ClearRequestsDetachesEveryRequest) {
  auto manager = std::make_unique<CHttpMgr>();
  FakeRequest request(manager.get(), L"r", nullptr);
  manager->AddRequest(&request);
  manager->ClearRequests();
  // ClearRequests clears both links held by the request, not only the manager's own lists.
  EXPECT_EQ(request.Manager(), nullptr);
  EXPECT_EQ(request.Workshop(), nullptr);
  EXPECT_EQ(manager->RunningCount(), 0);
  manager.reset();
  // With the manager destroyed, Abort still succeeds because the request no longer refers to it.
  EXPECT_TRUE(request.Abort());  // nothing left to reach
}

}  // namespace
