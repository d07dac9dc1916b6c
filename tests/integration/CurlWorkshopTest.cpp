// The workshop's lists and notifications around its transfer thread, with a recording listener.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commonlib/core/OBufferStream.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/CurlListener.h"
#include "commonlib/http/CurlWorkshop.h"
#include "tests/support/TaskLoop.h"
#include "tests/support/TestHttpServer.h"

using kvtest::HttpAnswer;
using kvtest::TestHttpServer;

namespace {

// Records every notification instead of acting on it: completion codes and header statuses in
// arrival order, received bytes summed, and counts of starts and removals. The tests read these
// only after running the main thread's tasks, which is where the workshop's notifications are
// posted.
class Listener : public CurlListener {
 public:
  void OnCurlDone(const CRefPtr<CCurlBase>& t, int32_t code) override { done.push_back(code); }
  void OnCurlRecvProgress(const CRefPtr<CCurlBase>&, uint32_t bytes) override { received += bytes; }
  void OnCurlSendProgress(const CRefPtr<CCurlBase>&, uint32_t) override {}
  void OnCurlHeader(const CRefPtr<CCurlBase>&, int32_t status, const ProtoValue&) override {
    statuses.push_back(status);
  }
  void OnCurlRemoved(const CRefPtr<CCurlBase>&, int32_t) override { ++removed; }
  void OnCurlStarted(const CRefPtr<CCurlBase>&, int32_t) override { ++started; }

  // One entry per ended transfer, so the size of done counts how many have finished and its
  // contents can be compared with CURLE codes directly.
  std::vector<int32_t> done, statuses;
  uint64_t received = 0;
  int removed = 0, started = 0;
};

// A transfer whose easy handle is set up for a plain GET of url.
CRefPtr<CCurlHttp> Transfer(CCurlWorkshop* workshop, CurlListener* listener, const std::string& url) {
  // The body goes to an in-memory stream so a test can read it back, and progress is switched on
  // so that OnCurlRecvProgress is called.
  CRefPtr<CCurlHttp> transfer(new CCurlHttp(workshop, listener));
  transfer->SetOutputStream(std::make_unique<OBufferStream>());
  transfer->SetProgress(true);
  CURL* easy = curl_easy_init();
  // The transfer takes the easy handle; the tests later expect EasyHandle() to be null once the
  // workshop has taken the transfer out or shut down.
  transfer->SetEasyHandle(easy);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CCurlBase::HeaderCallback);
  // The static callbacks get this data pointer back and treat it as a CCurlBase*, so it is
  // converted to the base type here rather than passed as the derived pointer.
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<CCurlBase*>(transfer.get()));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CCurlBase::WriteCallback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<CCurlBase*>(transfer.get()));
  return transfer;
}

class CurlWorkshopTest : public testing::Test {
 protected:
  // Main-thread tasks must exist before anything can post to them, and Init comes before any
  // AddTransfer, which is refused without it. The thread is not created here, so each test decides
  // whether its calls land before the thread's first iteration.
  void SetUp() override {
    kvtest::EnsureMainThreadTasks();
    ASSERT_TRUE(server.Start());
    server.SetDefaultAnswer(HttpAnswer::Resource("content"));
    workshop.Init();
  }
  // The thread is stopped with no time limit before UnInit, and the 20 ms of task running lets
  // anything already posted run while the listener still exists.
  void TearDown() override {
    workshop.DestroyThread(CSimpleThread::kInfinite);
    workshop.UnInit();
    kvtest::RunTasksFor(20);
  }

  TestHttpServer server{"127.0.0.20"};
  CCurlWorkshop workshop;
  Listener listener;
};

// An add followed by a remove before any iteration cancels the add: exactly one OnCurlRemoved, no
// start, no completion, the easy handle freed, and no request reaching the server.
TEST_F(CurlWorkshopTest, TransferRemovedBeforeTheNextIterationNeverEntersTheMultiHandle) {
  CRefPtr<CCurlHttp> transfer = Transfer(&workshop, &listener, server.Url("/x"));
  // The thread is not running yet, so both calls land before its first iteration.
  ASSERT_TRUE(workshop.AddTransfer(CRefPtr<CCurlBase>(transfer)));
  ASSERT_TRUE(workshop.RemoveTransfer(CRefPtr<CCurlBase>(transfer)));
  ASSERT_TRUE(workshop.CreateThread());

  ASSERT_TRUE(kvtest::RunTasksUntil([&] { return listener.removed > 0; }));
  // 100 ms after the first removal notice, so a late start or completion would have shown up in
  // the counts below.
  kvtest::RunTasksFor(100);  // the pass has ended and anything else would have arrived
  EXPECT_EQ(listener.removed, 1);
  EXPECT_EQ(listener.started, 0);
  EXPECT_TRUE(listener.done.empty());
  EXPECT_EQ(transfer->EasyHandle(), nullptr);
  EXPECT_EQ(server.RequestCount(), 0u);
}

// The reverse order: a removal of a transfer that was never added has no effect, and the later add
// runs it once to a normal CURLE_OK end with the whole body.
TEST_F(CurlWorkshopTest, RemovedThenAddedAgainWhileActiveRunsNormally) {
  CRefPtr<CCurlHttp> transfer = Transfer(&workshop, &listener, server.Url("/x"));
  ASSERT_TRUE(workshop.RemoveTransfer(CRefPtr<CCurlBase>(transfer)));
  ASSERT_TRUE(workshop.AddTransfer(CRefPtr<CCurlBase>(transfer)));
  ASSERT_TRUE(workshop.CreateThread());

  ASSERT_TRUE(kvtest::RunTasksUntil([&] { return !listener.done.empty(); }));
  EXPECT_EQ(listener.started, 1);
  EXPECT_EQ(listener.removed, 0);
  EXPECT_EQ(listener.done, std::vector<int32_t>{CURLE_OK});
  EXPECT_EQ(static_cast<OBufferStream*>(transfer->OutputStream())->Bytes(), "content");
}

// Receive progress comes at most once per 10 ms; a body that arrives faster is still counted
// whole by the time the end is reported, since speeds and block progress are made of it.
TEST_F(CurlWorkshopTest, EveryReceivedByteIsReportedBeforeTheEnd) {
  // 4 << 20 is 4194304 bytes per round. After round 3 the sum must be exactly 12582912, so bytes
  // that arrive after the last throttled progress report must still be counted before done grows.
  const std::string body(4 << 20, 'k');
  server.SetDefaultAnswer(HttpAnswer::Resource(body));
  ASSERT_TRUE(workshop.CreateThread());
  for (int round = 1; round <= 3; ++round) {
    CRefPtr<CCurlHttp> transfer = Transfer(&workshop, &listener, server.Url("/big"));
    ASSERT_TRUE(workshop.AddTransfer(CRefPtr<CCurlBase>(transfer)));
    ASSERT_TRUE(kvtest::RunTasksUntil([&] { return listener.done.size() == static_cast<size_t>(round); }));
    EXPECT_EQ(listener.received, static_cast<uint64_t>(round) * body.size());
  }
}

// The server sends the header block and then holds the body, so once a status is recorded the
// transfer sits idle and only the inactive flag can take it out.
TEST_F(CurlWorkshopTest, InactiveTransferIsTakenOutWithoutRemoveTransfer) {
  HttpAnswer stall = HttpAnswer::Resource("late");
  stall.stallMs = -1;
  server.SetDefaultAnswer(stall);
  ASSERT_TRUE(workshop.CreateThread());
  CRefPtr<CCurlHttp> transfer = Transfer(&workshop, &listener, server.Url("/stall"));
  ASSERT_TRUE(workshop.AddTransfer(CRefPtr<CCurlBase>(transfer)));
  // The header block is in: from now on no callback runs (the body stalls).
  ASSERT_TRUE(kvtest::RunTasksUntil([&] { return !listener.statuses.empty(); }));

  transfer->SetActive(false);
  // Nothing wakes the thread here: it notices within its bounded wait.
  // The removal is posted before the easy handle is freed in the same pass.
  ASSERT_TRUE(kvtest::RunTasksUntil(
      [&] { return listener.removed == 1 && transfer->EasyHandle() == nullptr; }));
  // The transfer was taken out rather than finished, so no completion code is reported.
  EXPECT_TRUE(listener.done.empty());
  server.Stop();
}

// After 20 ms the thread is in its idle wait; five adds must each wake it, so all five start once
// and finish with CURLE_OK.
TEST_F(CurlWorkshopTest, AddTransferStartsWithoutWaitingForTheIdleTimeout) {
  ASSERT_TRUE(workshop.CreateThread());
  kvtest::RunTasksFor(20);  // the thread is asleep in its idle wait now
  for (int i = 0; i < 5; ++i) {
    CRefPtr<CCurlHttp> transfer = Transfer(&workshop, &listener, server.Url("/x"));
    ASSERT_TRUE(workshop.AddTransfer(CRefPtr<CCurlBase>(transfer)));
  }
  ASSERT_TRUE(kvtest::RunTasksUntil([&] { return listener.done.size() == 5; }));
  EXPECT_EQ(listener.started, 5);
  EXPECT_EQ(listener.done, std::vector<int32_t>(5, CURLE_OK));
}

TEST_F(CurlWorkshopTest, UnInitWithTransfersRunningFreesThemAndPostsNothing) {
  // 1 MiB at 100 KiB per second takes about 10.24 s, so all three transfers are still running when
  // the thread is destroyed below.
  HttpAnswer slow = HttpAnswer::Resource(std::string(1024 * 1024, 'z'));
  slow.bytesPerSecond = 100 * 1024;
  server.SetDefaultAnswer(slow);
  ASSERT_TRUE(workshop.CreateThread());
  std::vector<CRefPtr<CCurlHttp>> transfers;
  for (int i = 0; i < 3; ++i) {
    transfers.push_back(Transfer(&workshop, &listener, server.Url("/slow")));
    ASSERT_TRUE(workshop.AddTransfer(CRefPtr<CCurlBase>(transfers.back())));
  }
  ASSERT_TRUE(kvtest::RunTasksUntil([&] { return listener.started == 3 && listener.received > 0; }));

  // Shutdown with live transfers: the multi handle and every easy handle are freed, nothing is
  // posted afterwards, both list calls are refused, and each transfer's reference count drops back
  // to the one held by the vector.
  workshop.DestroyThread(CSimpleThread::kInfinite);
  workshop.UnInit();
  EXPECT_FALSE(workshop.HasMultiHandle());
  for (auto& transfer : transfers) EXPECT_EQ(transfer->EasyHandle(), nullptr);
  kvtest::RunTasksFor(100);
  EXPECT_TRUE(listener.done.empty());
  EXPECT_EQ(listener.removed, 0);
  EXPECT_FALSE(workshop.AddTransfer(CRefPtr<CCurlBase>(transfers[0])));
  EXPECT_FALSE(workshop.RemoveTransfer(CRefPtr<CCurlBase>(transfers[0])));
  for (auto& transfer : transfers) EXPECT_EQ(transfer->RefCount(), 1);  // no list or task holds it
}

// A transfer without an easy handle is ended with CURLE_FAILED_INIT and never reported as started.
TEST_F(CurlWorkshopTest, TransferWithoutEasyHandleIsEndedAsFailed) {
  ASSERT_TRUE(workshop.CreateThread());
  CRefPtr<CCurlHttp> bare(new CCurlHttp(&workshop, &listener));
  ASSERT_TRUE(workshop.AddTransfer(CRefPtr<CCurlBase>(bare)));
  ASSERT_TRUE(kvtest::RunTasksUntil([&] { return !listener.done.empty(); }));
  EXPECT_EQ(listener.done, std::vector<int32_t>{CURLE_FAILED_INIT});
  EXPECT_EQ(listener.started, 0);
}

// A workshop that was never initialised refuses both list calls, reports a never-started thread as
// destroyed, and accepts UnInit twice in a row.
TEST(CurlWorkshopLifecycle, WithoutInitNothingIsAccepted) {
  CCurlWorkshop workshop;
  CRefPtr<CCurlHttp> transfer(new CCurlHttp(&workshop, nullptr));
  EXPECT_FALSE(workshop.AddTransfer(CRefPtr<CCurlBase>(transfer)));
  EXPECT_FALSE(workshop.RemoveTransfer(CRefPtr<CCurlBase>(transfer)));
  EXPECT_TRUE(workshop.DestroyThread(CSimpleThread::kInfinite));  // never started
  workshop.UnInit();
  workshop.UnInit();
}

}  // namespace
