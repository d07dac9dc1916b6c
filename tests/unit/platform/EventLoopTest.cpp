/*
 * Exercises the platform message loop: window classes bound to a procedure, message windows with
 * user data, posted and sent messages, thread and window timers, quit, and nested loops ended by a
 * condition, a quit or a time limit. Most windows use RecordingProcedure, which appends each
 * delivery to g_delivered on the main thread. Tests post messages or set timers, then drive the
 * loop through RunUntil or RunIdle and inspect that record. The class is registered once per
 * process. Each test gets a fresh window and an empty record, and the window is destroyed
 * afterwards.
 */
#include "platform/EventLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/Thread.h"

namespace {

using platform::LoopEnd;
using platform::WindowHandle;

constexpr int64_t kLimitMs = 5000;  // bound on real time for anything expected to happen
constexpr uint32_t kTestMessage = platform::kFirstUserMessage + 1;
constexpr uint32_t kDestroySelfMessage = platform::kFirstUserMessage + 2;
constexpr intptr_t kSendResult = 4242;

// One call of the procedure, with the user data read at the moment of delivery.
struct Delivered {
  WindowHandle window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
  void* userData;
};

std::vector<Delivered> g_delivered;  // main thread only: procedures run there

// Returning kSendResult lets SendMessageTo's result be checked. Handling kDestroySelfMessage
// destroys the window from inside its own procedure.
intptr_t RecordingProcedure(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  g_delivered.push_back({window, message, wparam, lparam, platform::GetWindowUserData(window)});
  if (message == kDestroySelfMessage) platform::DestroyMessageWindow(window);
  return kSendResult;
}

constexpr wchar_t kClass[] = L"EventLoopTestClass";

class EventLoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The static local makes the registration run once per process, even when the suite is set up
    // again. A second registration of the same name fails, as the failure test shows.
    static const bool registered = platform::RegisterWindowClass(kClass, RecordingProcedure);
    ASSERT_TRUE(registered);
  }

  void SetUp() override {
    g_delivered.clear();
    // The procedure reads this pointer back through GetWindowUserData, so deliveries can be tied
    // to m_userData.
    m_window = platform::CreateMessageWindow(kClass, &m_userData);
    ASSERT_NE(m_window, WindowHandle::kNone);
  }

  void TearDown() override { platform::DestroyMessageWindow(m_window); }

  // This is true only if done became true before kLimitMs. A time limit or a quit gives false.
  static bool RunUntil(const std::function<bool()>& done) {
    return platform::RunNestedLoop(done, kLimitMs) == LoopEnd::kCondition;
  }

  // Lets the loop run for a while with nothing expected, to see that nothing (more) happens.
  static void RunIdle(int64_t ms) { platform::RunNestedLoop([] { return false; }, ms); }

  size_t CountFor(WindowHandle window, uint32_t message) const {
    size_t count = 0;
    for (const Delivered& d : g_delivered) count += (d.window == window && d.message == message);
    return count;
  }

  WindowHandle m_window = WindowHandle::kNone;
  int m_userData = 7;
};

// Ids are stable per name across threads, lie at or above kFirstRegisteredMessage, and differ for
// different names. An empty name gives 0.
TEST_F(EventLoopTest, RegisteredMessagesAreStablePerNameAndInTheRegisteredRange) {
  const uint32_t a = platform::RegisterMessage(L"test.loop.first");
  const uint32_t b = platform::RegisterMessage(L"test.loop.second");
  EXPECT_GE(a, platform::kFirstRegisteredMessage);
  EXPECT_GE(b, platform::kFirstRegisteredMessage);
  EXPECT_NE(a, b);
  uint32_t fromThread = 0;
  std::thread([&] { fromThread = platform::RegisterMessage(L"test.loop.first"); }).join();
  EXPECT_EQ(fromThread, a);
  EXPECT_EQ(platform::RegisterMessage(L""), 0u);
}

TEST_F(EventLoopTest, ClassRegistrationAndWindowCreationFailures) {
  // SetUpTestSuite has already registered kClass, so this second registration fails and records
  // kErrorClassAlreadyExists.
  EXPECT_FALSE(platform::RegisterWindowClass(kClass, RecordingProcedure));
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorClassAlreadyExists);
  EXPECT_EQ(platform::CreateMessageWindow(L"NoSuchClass"), WindowHandle::kNone);
  EXPECT_FALSE(platform::RegisterWindowClass(L"", RecordingProcedure));
  EXPECT_FALSE(platform::RegisterWindowClass(L"NullProcedureClass", nullptr));
}

// A class with a live window cannot be unregistered. Once it is unregistered, creation fails and a
// second unregister reports kErrorClassDoesNotExist. The name can then be registered again.
TEST_F(EventLoopTest, ClassIsUnregisteredOnlyWithoutWindowsAndCanBeRegisteredAgain) {
  constexpr wchar_t kOwnClass[] = L"EventLoopTestUnregisterClass";
  ASSERT_TRUE(platform::RegisterWindowClass(kOwnClass, RecordingProcedure));
  const WindowHandle window = platform::CreateMessageWindow(kOwnClass);
  ASSERT_NE(window, WindowHandle::kNone);
  EXPECT_FALSE(platform::UnregisterWindowClass(kOwnClass));
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorClassHasWindows);
  ASSERT_TRUE(platform::DestroyMessageWindow(window));
  EXPECT_TRUE(platform::UnregisterWindowClass(kOwnClass));
  EXPECT_EQ(platform::CreateMessageWindow(kOwnClass), WindowHandle::kNone);
  EXPECT_FALSE(platform::UnregisterWindowClass(kOwnClass));
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorClassDoesNotExist);
  EXPECT_TRUE(platform::RegisterWindowClass(kOwnClass, RecordingProcedure));
  EXPECT_TRUE(platform::UnregisterWindowClass(kOwnClass));
}

TEST_F(EventLoopTest, PostedMessagesArriveInOrderWithParametersAndUserData) {
  ASSERT_TRUE(platform::PostMessageTo(m_window, kTestMessage, 1, -1));
  ASSERT_TRUE(platform::PostMessageTo(m_window, kTestMessage, 2, -2));
  // Posting only queues: the count is 2 while nothing has been delivered, and 0 after the loop has
  // run.
  EXPECT_EQ(platform::PendingMessageCount(m_window), 2u);
  EXPECT_TRUE(g_delivered.empty()) << "posting must not call the procedure";
  ASSERT_TRUE(RunUntil([&] { return g_delivered.size() == 2; }));
  EXPECT_EQ(g_delivered[0].wparam, 1u);
  EXPECT_EQ(g_delivered[0].lparam, -1);
  EXPECT_EQ(g_delivered[1].wparam, 2u);
  EXPECT_EQ(g_delivered[1].lparam, -2);
  EXPECT_EQ(g_delivered[0].window, m_window);
  EXPECT_EQ(g_delivered[0].userData, &m_userData);
  EXPECT_EQ(platform::PendingMessageCount(m_window), 0u);
}

// Four threads post 200 messages each, 800 in all. The wparam carries the thread index and the
// lparam a sequence number, so each thread's order can be checked on its own.
TEST_F(EventLoopTest, PostsFromWorkerThreadsAllArriveAndKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) platform::PostMessageTo(m_window, kTestMessage, t, i);
    });
  }
  const bool arrived = RunUntil([&] { return g_delivered.size() == kThreads * kPerThread; });
  // The workers are joined before the ASSERT, because a failing ASSERT would return with joinable
  // threads and std::thread's destructor would terminate the process.
  for (std::thread& w : workers) w.join();
  ASSERT_TRUE(arrived);
  std::vector<intptr_t> next(kThreads, 0);
  for (const Delivered& d : g_delivered) {
    // next[t] is the sequence number thread t must deliver next. Any reordering within a thread,
    // or any loss, breaks the match.
    ASSERT_EQ(d.lparam, next[d.wparam]) << "thread " << d.wparam;
    ++next[d.wparam];
  }
}

TEST_F(EventLoopTest, DestroyedWindowRejectsPostsAndDropsWhatWasQueued) {
  const WindowHandle other = platform::CreateMessageWindow(kClass);
  ASSERT_TRUE(platform::PostMessageTo(other, kTestMessage, 1, 0));
  ASSERT_TRUE(platform::DestroyMessageWindow(other));

  // Clearing the error first proves that the failed post is what sets kErrorInvalidWindowHandle.
  platform::SetLastSystemError(0);
  EXPECT_FALSE(platform::PostMessageTo(other, kTestMessage, 2, 0));
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorInvalidWindowHandle);
  bool postedFromThread = true;
  uint32_t errorInThread = 0;
  // A post from another thread is refused too and sets that thread's own last error.
  std::thread([&] {
    postedFromThread = platform::PostMessageTo(other, kTestMessage, 3, 0);
    errorInThread = platform::LastSystemError();
  }).join();
  EXPECT_FALSE(postedFromThread);
  EXPECT_EQ(errorInThread, platform::kErrorInvalidWindowHandle);
  EXPECT_FALSE(platform::DestroyMessageWindow(other));
  EXPECT_FALSE(platform::IsWindowValid(other));

  // A window created afterwards never takes over the stale handle.
  const WindowHandle fresh = platform::CreateMessageWindow(kClass);
  EXPECT_NE(fresh, other);
  EXPECT_FALSE(platform::PostMessageTo(other, kTestMessage, 4, 0));

  // m_window's message was posted after the one queued for other. Once it has arrived, the loop
  // has run past the point where the dropped message would have come.
  ASSERT_TRUE(platform::PostMessageTo(m_window, kTestMessage, 5, 0));
  ASSERT_TRUE(RunUntil([&] { return CountFor(m_window, kTestMessage) == 1; }));
  EXPECT_EQ(CountFor(other, kTestMessage), 0u) << "message queued before destruction was delivered";
  platform::DestroyMessageWindow(fresh);
}

TEST_F(EventLoopTest, WindowMayDestroyItselfWhileHandlingAMessage) {
  const WindowHandle other = platform::CreateMessageWindow(kClass);
  // The test message queued behind kDestroySelfMessage must be dropped, because its window is
  // destroyed while the first one is handled.
  ASSERT_TRUE(platform::PostMessageTo(other, kDestroySelfMessage, 0, 0));
  ASSERT_TRUE(platform::PostMessageTo(other, kTestMessage, 0, 0));
  // m_window's message serves as a marker that the loop has run past both of other's messages.
  ASSERT_TRUE(platform::PostMessageTo(m_window, kTestMessage, 0, 0));
  ASSERT_TRUE(RunUntil([&] { return CountFor(m_window, kTestMessage) == 1; }));
  EXPECT_FALSE(platform::IsWindowValid(other));
  EXPECT_EQ(CountFor(other, kTestMessage), 0u);
}

// SendMessageTo calls the procedure at once, so g_delivered holds one entry without the loop
// having run. To a destroyed window it returns 0 and sets kErrorInvalidWindowHandle.
TEST_F(EventLoopTest, SendCallsTheProcedureAtOnceAndReturnsItsResult) {
  EXPECT_EQ(platform::SendMessageTo(m_window, kTestMessage, 9, 8), kSendResult);
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].wparam, 9u);

  const WindowHandle other = platform::CreateMessageWindow(kClass);
  platform::DestroyMessageWindow(other);
  EXPECT_EQ(platform::SendMessageTo(other, kTestMessage, 0, 0), 0);
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorInvalidWindowHandle);
}

TEST_F(EventLoopTest, UserDataCanBeReplaced) {
  int replacement = 0;
  ASSERT_TRUE(platform::SetWindowUserData(m_window, &replacement));
  EXPECT_EQ(platform::GetWindowUserData(m_window), &replacement);
  const WindowHandle other = platform::CreateMessageWindow(kClass);
  platform::DestroyMessageWindow(other);
  // Setting user data on a destroyed window fails, and reading it gives nullptr.
  EXPECT_FALSE(platform::SetWindowUserData(other, &replacement));
  EXPECT_EQ(platform::GetWindowUserData(other), nullptr);
}

TEST_F(EventLoopTest, ThreadTimersFireWithTheirOwnIdsUntilKilled) {
  std::vector<uintptr_t> fired;
  // Tags of id * 2 for a and id * 2 + 1 for b are even and odd, so the two timers' fires can be
  // counted apart in one vector.
  const uintptr_t a = platform::SetThreadTimer(10, [&](uintptr_t id) { fired.push_back(id * 2); });
  const uintptr_t b = platform::SetThreadTimer(15, [&](uintptr_t id) { fired.push_back(id * 2 + 1); });
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  ASSERT_NE(a, b);
  auto count = [&](uintptr_t tag) { return std::count(fired.begin(), fired.end(), tag); };
  ASSERT_TRUE(RunUntil([&] { return count(a * 2) >= 3 && count(b * 2 + 1) >= 3; }));
  // Every entry came from a or b, so no other timer fired into this record.
  EXPECT_EQ(fired.size(), static_cast<size_t>(count(a * 2) + count(b * 2 + 1)));

  EXPECT_TRUE(platform::KillThreadTimer(a));
  // A second kill fails because the first removed the timer.
  EXPECT_FALSE(platform::KillThreadTimer(a));
  const auto afterKill = count(a * 2);
  const auto bBefore = count(b * 2 + 1);
  // Three more fires of b give a enough time to have fired again if the kill had not held.
  ASSERT_TRUE(RunUntil([&] { return count(b * 2 + 1) >= bBefore + 3; }));
  EXPECT_EQ(count(a * 2), afterKill);
  EXPECT_TRUE(platform::KillThreadTimer(b));
}

TEST_F(EventLoopTest, ThreadTimerKilledFromItsOwnProcedureFiresOnce) {
  int fired = 0;
  platform::SetThreadTimer(5, [&](uintptr_t id) {
    ++fired;
    platform::KillThreadTimer(id);
  });
  ASSERT_TRUE(RunUntil([&] { return fired == 1; }));
  // Sixty idle milliseconds span twelve 5 ms periods, in which a surviving timer would have fired
  // again.
  RunIdle(60);
  EXPECT_EQ(fired, 1);
}

TEST_F(EventLoopTest, ThreadTimerRejectsZeroPeriodAndEmptyProcedure) {
  // A zero period or an empty procedure makes SetThreadTimer return 0, the value no live timer
  // has.
  EXPECT_EQ(platform::SetThreadTimer(0, [](uintptr_t) {}), 0u);
  EXPECT_EQ(platform::SetThreadTimer(10, nullptr), 0u);
}

TEST_F(EventLoopTest, WindowTimersDeliverTimerMessagesWithTheirIds) {
  constexpr uintptr_t kFast = 11;
  constexpr uintptr_t kSlow = 12;
  auto timerCount = [&](uintptr_t id) {
    size_t n = 0;
    // A window timer arrives as kTimerMessage with the timer's id as wparam.
    for (const Delivered& d : g_delivered) n += (d.message == platform::kTimerMessage && d.wparam == id);
    return n;
  };
  ASSERT_TRUE(platform::SetWindowTimer(m_window, kFast, 10));
  ASSERT_TRUE(platform::SetWindowTimer(m_window, kSlow, 20));
  ASSERT_TRUE(RunUntil([&] { return timerCount(kFast) >= 3 && timerCount(kSlow) >= 2; }));
  // Nothing else was posted, so every delivery must be a timer message for m_window.
  for (const Delivered& d : g_delivered) {
    EXPECT_EQ(d.window, m_window);
    EXPECT_EQ(d.message, platform::kTimerMessage);
  }

  ASSERT_TRUE(platform::KillWindowTimer(m_window, kFast));
  EXPECT_FALSE(platform::KillWindowTimer(m_window, kFast));
  const size_t fastAfterKill = timerCount(kFast);
  const size_t slowBefore = timerCount(kSlow);
  ASSERT_TRUE(RunUntil([&] { return timerCount(kSlow) >= slowBefore + 2; }));
  EXPECT_EQ(timerCount(kFast), fastAfterKill);
}

TEST_F(EventLoopTest, SettingAnExistingWindowTimerIdReplacesIt) {
  constexpr uintptr_t kId = 13;
  // The second call replaces the first, so the 60000 ms timer becomes a 10 ms one. Two timer
  // messages within kLimitMs show the shorter period is in force.
  ASSERT_TRUE(platform::SetWindowTimer(m_window, kId, 60000));
  ASSERT_TRUE(platform::SetWindowTimer(m_window, kId, 10));
  ASSERT_TRUE(RunUntil([&] { return CountFor(m_window, platform::kTimerMessage) >= 2; }));
  ASSERT_TRUE(platform::KillWindowTimer(m_window, kId));
  // One kill removes it, and a second kill then fails, so there was only ever one timer with this
  // id.
  EXPECT_FALSE(platform::KillWindowTimer(m_window, kId)) << "the replaced timer is still registered";
}

TEST_F(EventLoopTest, DestroyingAWindowStopsItsTimers) {
  const WindowHandle other = platform::CreateMessageWindow(kClass);
  ASSERT_TRUE(platform::SetWindowTimer(other, 1, 5));
  ASSERT_TRUE(RunUntil([&] { return CountFor(other, platform::kTimerMessage) >= 1; }));
  ASSERT_TRUE(platform::DestroyMessageWindow(other));
  const size_t before = CountFor(other, platform::kTimerMessage);
  // After destruction the timer stays silent through twelve of its periods. A timer cannot be set
  // on the stale handle.
  RunIdle(60);
  EXPECT_EQ(CountFor(other, platform::kTimerMessage), before);
  EXPECT_FALSE(platform::SetWindowTimer(other, 1, 5));
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorInvalidWindowHandle);
}

TEST_F(EventLoopTest, QuitFromAWorkerEndsTheMainLoopWithItsCode) {
  ASSERT_TRUE(platform::PostMessageTo(m_window, kTestMessage, 0, 0));
  // PostQuit can come from another thread. The loop still serves the message posted before it,
  // then returns the quit's code.
  std::thread worker([] {
    platform::SleepMs(20);
    platform::PostQuit(3);
  });
  const int code = platform::RunMessageLoop();
  worker.join();
  EXPECT_EQ(code, 3);
  EXPECT_EQ(CountFor(m_window, kTestMessage), 1u) << "the loop served messages before the quit";
}

TEST_F(EventLoopTest, QuitInsideANestedLoopEndsItAndStaysPendingForTheMainLoop) {
  ASSERT_TRUE(platform::PostMessageTo(m_window, kTestMessage, 0, 0));
  // The timer kills itself first so the quit is posted only once.
  platform::SetThreadTimer(5, [](uintptr_t id) {
    platform::KillThreadTimer(id);
    platform::PostQuit(5);
  });
  EXPECT_EQ(platform::RunNestedLoop([] { return false; }, kLimitMs), LoopEnd::kQuit);
  // A quit seen by a nested loop ends it with kQuit but stays pending. A second nested loop
  // therefore ends at once, and RunMessageLoop then consumes it and returns 5.
  EXPECT_EQ(platform::RunNestedLoop([] { return false; }, kLimitMs), LoopEnd::kQuit);
  EXPECT_EQ(platform::RunMessageLoop(), 5);
  // Consumed now: the next nested loop ends by its condition, not by the old quit.
  EXPECT_EQ(platform::RunNestedLoop([] { return true; }, kLimitMs), LoopEnd::kCondition);
}

// With nothing to do, the loop returns kTimeLimit after 30 ms.
TEST_F(EventLoopTest, NestedLoopEndsAtItsTimeLimitWhenNothingHappens) {
  EXPECT_EQ(platform::RunNestedLoop([] { return false; }, 30), LoopEnd::kTimeLimit);
}

TEST_F(EventLoopTest, NestedLoopServesMessagesUntilAFlagIsSet) {
  bool closed = false;
  platform::SetThreadTimer(5, [&](uintptr_t id) {
    platform::KillThreadTimer(id);
    closed = true;
  });
  ASSERT_TRUE(platform::PostMessageTo(m_window, kTestMessage, 0, 0));
  // The flag is set by a timer callback run inside the loop. The message posted before is served
  // on the way.
  EXPECT_EQ(platform::RunNestedLoop([&] { return closed; }), LoopEnd::kCondition);
  EXPECT_EQ(CountFor(m_window, kTestMessage), 1u);
}

// A modal box opened by the handler of a posted message (an install job's report) runs its loop
// inside that message's delivery; the messages posted meanwhile must still arrive there.
TEST_F(EventLoopTest, NestedLoopRunByAPostedMessageStillDeliversPostedMessages) {
  // The lambda captures nothing, so it reaches the test's window and result through statics. They
  // are reset on each run.
  static WindowHandle s_target;
  static std::optional<LoopEnd> s_end;
  s_target = m_window;
  s_end.reset();
  // The static local keeps the class from being registered twice, since a repeated registration
  // would fail.
  static const bool registered = platform::RegisterWindowClass(
      L"EventLoopTestOpener", [](WindowHandle, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
        if (message != kTestMessage) return 0;
        // This post and the nested loop both run inside the opener's delivery. The inner condition
        // waits for m_window to receive wparam 7, so it can only end with kCondition if posted
        // messages are still delivered while it runs.
        platform::PostMessageTo(s_target, kTestMessage, 7, 0);
        s_end = platform::RunNestedLoop(
            [] {
              for (const Delivered& d : g_delivered) {
                if (d.window == s_target && d.wparam == 7) return true;
              }
              return false;
            },
            kLimitMs);
        return 0;
      });
  ASSERT_TRUE(registered);
  const WindowHandle opener = platform::CreateMessageWindow(L"EventLoopTestOpener");
  ASSERT_TRUE(platform::PostMessageTo(opener, kTestMessage, 0, 0));
  // The outer loop waits only until the inner loop has finished, whichever way it ended. The next
  // line checks how it ended.
  EXPECT_TRUE(RunUntil([] { return s_end.has_value(); }));
  EXPECT_EQ(s_end, std::optional<LoopEnd>(LoopEnd::kCondition));
  // Exactly one message reached m_window, and it is the one the opener posted.
  EXPECT_EQ(CountFor(m_window, kTestMessage), 1u);
  platform::DestroyMessageWindow(opener);
}

}  // namespace
