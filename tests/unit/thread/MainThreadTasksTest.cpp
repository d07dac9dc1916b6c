#include "commonlib/thread/MainThreadTasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/Thread.h"

namespace {

constexpr int64_t kLimitMs = 5000;

// A task that runs a closure and reports its destruction: shows whether and where the queue ran
// and released it.
class ProbeTask : public MainThreadTaskBase {
 public:
  ProbeTask(std::function<void()> body, std::atomic<int>* destroyed = nullptr,
            std::atomic<uint32_t>* destroyedOn = nullptr)
      : m_body(std::move(body)), m_destroyed(destroyed), m_destroyedOn(destroyedOn) {}
  ~ProbeTask() override {
    if (m_destroyed) ++*m_destroyed;
    if (m_destroyedOn) *m_destroyedOn = platform::CurrentThreadId();
  }
  void Run() override { m_body(); }

 private:
  std::function<void()> m_body;
  std::atomic<int>* m_destroyed;
  std::atomic<uint32_t>* m_destroyedOn;
};

void Post(std::function<void()> body, std::atomic<int>* destroyed = nullptr) {
  PostMainThreadTask(CRefPtr<MainThreadTaskBase>(new ProbeTask(std::move(body), destroyed)));
}

// The suite runs on a manual clock that only moves forward, kept for the rest of the process:
// the runner never lets its clock step back, so a clock restarted per test (or per repetition)
// would stand still for it. Batches end only when a test moves the clock.
class MainThreadTasksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!s_clock) s_clock = new platform::ManualClock;
  }

  void SetUp() override {
    ASSERT_TRUE(InitMainThreadTasks());
    m_window = MainThreadTaskWindow();
    ASSERT_NE(m_window, platform::WindowHandle::kNone);
  }
  void TearDown() override { ShutdownMainThreadTasks(); }

  size_t PendingWakeUps() const { return platform::PendingMessageCount(m_window); }

  static bool RunUntil(const std::function<bool()>& done) {
    return platform::RunNestedLoop(done, kLimitMs) == platform::LoopEnd::kCondition;
  }

  static platform::ManualClock* s_clock;
  platform::WindowHandle m_window = platform::WindowHandle::kNone;
};

platform::ManualClock* MainThreadTasksTest::s_clock = nullptr;

TEST_F(MainThreadTasksTest, SecondInitKeepsTheWindow) {
  EXPECT_TRUE(InitMainThreadTasks());
  EXPECT_EQ(MainThreadTaskWindow(), m_window);
}

TEST_F(MainThreadTasksTest, BurstFromAWorkerWakesOnceAndRunsInOrderInOneBatch) {
  std::vector<int> ran;
  std::thread worker([&] {
    for (int i = 0; i < 10; ++i) Post([&ran, i] { ran.push_back(i); });
  });
  worker.join();
  EXPECT_EQ(PendingWakeUps(), 1u);
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(RunUntil([&] { return ran.size() == 10; }));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(PendingWakeUps(), 0u) << "a quick batch must not ask for another wake-up";
}

TEST_F(MainThreadTasksTest, WakeUpIsTheRegisteredMessageOfTheTaskWindow) {
  Post([] {});
  const uint32_t wakeUp = platform::RegisterMessage(L"com.kavro.MainThreadFired");
  bool ran = false;
  Post([&] { ran = true; });
  // The registered message sent by hand runs the queue just as the posted one does.
  platform::SendMessageTo(m_window, wakeUp, 0, 0);
  EXPECT_TRUE(ran);
  // Another message does not.
  ran = false;
  Post([&] { ran = true; });
  platform::SendMessageTo(m_window, platform::kFirstUserMessage, 0, 0);
  EXPECT_FALSE(ran);
}

TEST_F(MainThreadTasksTest, TaskPostedByATaskRunsInTheSameBatch) {
  std::vector<std::string> ran;
  Post([&] {
    ran.push_back("first");
    Post([&] { ran.push_back("second"); });
  });
  RunMainThreadTasks();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

TEST_F(MainThreadTasksTest, EmptyQueueWakeUpReturnsWithoutPosting) {
  RunMainThreadTasks();
  EXPECT_EQ(PendingWakeUps(), 0u);
}

TEST_F(MainThreadTasksTest, BatchesYieldOnceTheyHaveTakenOver50Ms) {
  struct Case {
    std::vector<int> taskMs;
    std::vector<size_t> batches;  // tasks run by each successive wake-up
  };
  const Case cases[] = {
      {{30, 30, 30}, {2, 1}},
      {{20, 20, 20, 20}, {3, 1}},
      {{60, 60}, {1, 1}},
      {{5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, {10}},
      {{1, 49, 1, 1}, {3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.taskMs));
    platform::ManualClock& clock = *s_clock;
    size_t ran = 0;
    for (int ms : c.taskMs) {
      Post([&clock, &ran, ms] {
        clock.Advance(ms);
        ++ran;
      });
    }
    std::vector<size_t> batches;
    for (;;) {
      const size_t before = ran;
      RunMainThreadTasks();
      if (ran == before) break;
      batches.push_back(ran - before);
    }
    EXPECT_EQ(batches, c.batches);
  }
}

TEST_F(MainThreadTasksTest, YieldingBatchPostsOneWakeUpAndTheLoopContinuesLater) {
  platform::ManualClock& clock = *s_clock;
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) {
    Post([&clock, &ran, i] {
      clock.Advance(30);
      ran.push_back(i);
    });
  }
  ASSERT_EQ(PendingWakeUps(), 1u);
  ASSERT_TRUE(RunUntil([&] { return ran.size() >= 2; }));
  EXPECT_EQ(ran.size(), 2u);
  EXPECT_EQ(PendingWakeUps(), 1u);
  ASSERT_TRUE(RunUntil([&] { return ran.size() == 3; }));
  EXPECT_EQ(PendingWakeUps(), 0u);
}

TEST_F(MainThreadTasksTest, ShutdownReleasesQueuedTasksWithoutRunningThem) {
  std::atomic<int> destroyed{0};
  int ran = 0;
  for (int i = 0; i < 3; ++i) Post([&] { ++ran; }, &destroyed);
  ShutdownMainThreadTasks();
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(MainThreadTaskWindow(), platform::WindowHandle::kNone);
  EXPECT_FALSE(platform::IsWindowValid(m_window));

  // Posts after shut-down are released at once and never run.
  Post([&] { ++ran; }, &destroyed);
  EXPECT_EQ(destroyed, 4);
  platform::RunNestedLoop([] { return false; }, 30);
  EXPECT_EQ(ran, 0);

  // The machinery can be started again.
  InitMainThreadTasks();
  Post([&] { ++ran; });
  ASSERT_TRUE(RunUntil([&] { return ran == 1; }));
}

TEST_F(MainThreadTasksTest, TasksFromWorkersRunAndAreReleasedOnTheMainThread) {
  constexpr int kWorkers = 4;
  constexpr int kPerWorker = 500;
  const uint32_t mainThread = platform::CurrentThreadId();
  std::vector<std::vector<int>> seen(kWorkers);
  std::atomic<int> destroyed{0};
  std::atomic<uint32_t> lastDestroyedOn{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kPerWorker; ++i) {
        CRefPtr<MainThreadTaskBase> task(
            new ProbeTask([&seen, w, i] { seen[w].push_back(i); }, &destroyed, &lastDestroyedOn));
        PostMainThreadTask(task);
        // The poster lets go right away; the queue holds the last reference.
      }
    });
  }
  const bool done = RunUntil([&] { return destroyed == kWorkers * kPerWorker; });
  for (std::thread& t : workers) t.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(lastDestroyedOn, mainThread);
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_EQ(seen[w].size(), static_cast<size_t>(kPerWorker));
    for (int i = 0; i < kPerWorker; ++i) ASSERT_EQ(seen[w][i], i) << "worker " << w;
  }
}

// Templates: stored values are copies taken at construction; Run passes them on.
struct Record {
  void* user = nullptr;
  std::string body;
  int32_t et = 0;
  int32_t ec = 0;
};
Record g_record;

void OnResult(void* user, const std::string& body, int32_t et, int32_t ec) { g_record = {user, body, et, ec}; }

class Counted : public CRefThreadSafeBase<Counted> {
 public:
  virtual ~Counted() = default;
};

void OnCounted(const CRefPtr<Counted>& object, int32_t value) { g_record.et = object->RefCount() * 100 + value; }

void OnThree(const CRefPtr<Counted>& object, int32_t status, const std::string& headers) {
  g_record = {object.get(), headers, status, 0};
}

TEST(MainThreadTaskTemplates, StoreCopiesAndCallTheFunctionWithThem) {
  int user = 0;
  std::string body = "reply";
  CRefPtr<MainThreadTaskBase> four(
      new MainThreadTask4<void*, void*, std::string, const std::string&, int32_t, int32_t, int32_t, int32_t>(
          &OnResult, &user, body, 4, 5));
  body = "changed after posting";
  four->Run();
  EXPECT_EQ(g_record.user, &user);
  EXPECT_EQ(g_record.body, "reply");
  EXPECT_EQ(g_record.et, 4);
  EXPECT_EQ(g_record.ec, 5);

  CRefPtr<Counted> object(new Counted);
  {
    CRefPtr<MainThreadTaskBase> two(
        new MainThreadTask2<CRefPtr<Counted>, const CRefPtr<Counted>&, int32_t, int32_t>(&OnCounted, object, 7));
    EXPECT_EQ(object->RefCount(), 2) << "the task holds its own reference";
    two->Run();
    EXPECT_EQ(g_record.et, 207);
    CRefPtr<MainThreadTaskBase> three(
        new MainThreadTask3<CRefPtr<Counted>, const CRefPtr<Counted>&, int32_t, int32_t, std::string,
                            const std::string&>(&OnThree, object, 206, "Content-Length: 1"));
    three->Run();
    EXPECT_EQ(g_record.user, object.get());
    EXPECT_EQ(g_record.et, 206);
    EXPECT_EQ(g_record.body, "Content-Length: 1");
  }
  EXPECT_EQ(object->RefCount(), 1) << "released tasks give their references back";
}

// Without a window (Wine refuses one to a program now and then) the queue runs on a thread timer:
// a worker's tasks still run, in posting order, and are not lost; after shut-down posts are
// released at once instead of waiting for a runner that is gone.
TEST_F(MainThreadTasksTest, QueueOnATimerRunsWorkerTasksInOrder) {
  ShutdownMainThreadTasks();  // the fixture's window
  ASSERT_TRUE(InitMainThreadTasksOnTimer());
  EXPECT_EQ(MainThreadTaskWindow(), platform::WindowHandle::kNone);
  std::vector<int> ran;
  std::atomic<int> destroyed{0};
  std::thread worker([&] {
    for (int i = 0; i < 10; ++i) Post([&ran, i] { ran.push_back(i); }, &destroyed);
  });
  worker.join();
  EXPECT_TRUE(RunUntil([&] { return ran.size() == 10; }));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ShutdownMainThreadTasks();
  Post([&ran] { ran.push_back(-1); }, &destroyed);
  EXPECT_EQ(destroyed.load(), 11) << "a post after shut-down is released at once";
  EXPECT_EQ(ran.size(), 10u);
}

}  // namespace
