/*
 * Drives CSimpleThread through a test worker whose Run body each test supplies. The tests check
 * the thread's identity, a second create, destroy from outside and from inside the thread, restart
 * after a stop, and a bounded destroy that runs out. Worker records the running thread's id and
 * its run count, and opens Gate objects so the test thread waits for a known point instead of
 * sleeping. DestroyThread raises the stop flag that bodies poll. A timed-out wait is logged
 * through FileLogger and leaves the thread running.
 */
#include "commonlib/thread/SimpleThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "commonlib/logger/FileLogger.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Thread.h"
#include "tests/support/Gate.h"
#include "tests/support/TempStream.h"

namespace {

// Upper bound on every gate wait, so a hung worker fails the test instead of blocking it.
constexpr auto kLimit = std::chrono::seconds(10);

// A worker whose body the test chooses; counts its runs and notes where and how they ended.
class Worker : public CSimpleThread {
 public:
  explicit Worker(std::function<void(Worker&)> body) : m_body(std::move(body)) {}
  // Waits with no limit, so the thread cannot outlive the members its body uses.
  ~Worker() override { DestroyThread(kInfinite); }

  void Run() override {
    m_runThread = platform::CurrentThreadId();
    ++m_runs;
    m_body(*this);
    // Opened after the body returns, so tests can wait until Run has really finished.
    m_finished.Open();
  }

  // Polls the stop flag as the real workers do.
  void RunUntilStopped() {
    while (!StopRequested()) platform::SleepMs(1);
  }

  std::function<void(Worker&)> m_body;
  std::atomic<int> m_runs{0};
  std::atomic<uint32_t> m_runThread{0};
  kvtest::Gate m_started;
  kvtest::Gate m_finished;
};

TEST(SimpleThreadTest, RunsOnItsOwnThreadAndStopsWhenDestroyed) {
  Worker worker([](Worker& w) {
    w.m_started.Open();
    w.RunUntilStopped();
  });
  // The id reads zero before CreateThread and returns to zero after DestroyThread.
  EXPECT_EQ(worker.ThreadId(), 0u);
  ASSERT_TRUE(worker.CreateThread());
  ASSERT_TRUE(worker.m_started.WaitFor(kLimit));
  EXPECT_NE(worker.ThreadId(), 0u);
  EXPECT_EQ(worker.ThreadId(), worker.m_runThread.load());
  EXPECT_NE(worker.ThreadId(), platform::CurrentThreadId());
  EXPECT_TRUE(worker.IsRunning());

  EXPECT_TRUE(worker.DestroyThread(CSimpleThread::kInfinite));
  EXPECT_EQ(worker.m_runs, 1);
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(worker.ThreadId(), 0u);
}

TEST(SimpleThreadTest, CreateOnARunningThreadStartsNothing) {
  Worker worker([](Worker& w) {
    w.m_started.Open();
    w.RunUntilStopped();
  });
  ASSERT_TRUE(worker.CreateThread());
  ASSERT_TRUE(worker.m_started.WaitFor(kLimit));
  const uint32_t id = worker.ThreadId();
  // A second create while the thread runs returns true. It keeps the same thread, leaves the stop
  // flag clear and does not run the body again; m_runs stays 1.
  EXPECT_TRUE(worker.CreateThread());
  EXPECT_EQ(worker.ThreadId(), id);
  EXPECT_FALSE(worker.StopRequested());
  EXPECT_TRUE(worker.DestroyThread(CSimpleThread::kInfinite));
  EXPECT_EQ(worker.m_runs, 1);
}

TEST(SimpleThreadTest, DestroyOnAnEndedOrNeverStartedThreadReturnsAtOnce) {
  Worker worker([](Worker&) {});
  EXPECT_TRUE(worker.DestroyThread(CSimpleThread::kInfinite)) << "never started";
  ASSERT_TRUE(worker.CreateThread());
  ASSERT_TRUE(worker.m_finished.WaitFor(kLimit));
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (worker.IsRunning() && std::chrono::steady_clock::now() < deadline) platform::SleepMs(1);
  ASSERT_FALSE(worker.IsRunning());
  // Ended by itself: no stop flag needed, nothing to wait for.
  EXPECT_TRUE(worker.DestroyThread(0));
  EXPECT_FALSE(worker.StopRequested());
  EXPECT_EQ(worker.ThreadId(), 0u);
  EXPECT_TRUE(worker.DestroyThread(0)) << "second destroy";
}

TEST(SimpleThreadTest, EndedThreadCanBeStartedAgainWithAClearedStopFlag) {
  Worker worker([](Worker& w) { w.RunUntilStopped(); });
  ASSERT_TRUE(worker.CreateThread());
  ASSERT_TRUE(worker.DestroyThread(CSimpleThread::kInfinite));
  // The flag stays raised after destroy. CreateThread clears it, otherwise the second run's loop
  // would exit at once.
  EXPECT_TRUE(worker.StopRequested());
  ASSERT_TRUE(worker.CreateThread());
  EXPECT_FALSE(worker.StopRequested());
  EXPECT_TRUE(worker.IsRunning());
  ASSERT_TRUE(worker.DestroyThread(CSimpleThread::kInfinite));
  EXPECT_EQ(worker.m_runs, 2);
}

TEST(SimpleThreadTest, DestroyFromTheThreadItselfDoesNotWaitForItself) {
  std::atomic<bool> returned{false};
  // The body destroys its own thread from inside Run. m_finished opening afterwards proves the
  // call returned.
  Worker worker([&](Worker& w) {
    returned = w.DestroyThread(CSimpleThread::kInfinite);
    // Still running here: the call came back without waiting for this very thread.
  });
  ASSERT_TRUE(worker.CreateThread());
  ASSERT_TRUE(worker.m_finished.WaitFor(kLimit));
  EXPECT_TRUE(returned);
  EXPECT_TRUE(worker.StopRequested());
  EXPECT_EQ(worker.ThreadId(), 0u);
}

// Reads the log back as little-endian UTF-16 pairs, low byte first: bytes 0x41 0x00 give L'A'. A
// trailing odd byte is dropped. Flushing first makes the logger's buffered writes visible.
std::wstring ReadUtf16File(FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::u16string text;
  unsigned char pair[2];
  while (std::fread(pair, 1, 2, file) == 2) text.push_back(static_cast<char16_t>(pair[0] | (pair[1] << 8)));
  return Utf16ToWide(text);
}

TEST(SimpleThreadTest, BoundedWaitThatRunsOutLogsAndLetsTheThreadGo) {
  FILE* log = kvtest::TempStream();
  ASSERT_NE(log, nullptr);
  FileLogger::Instance().AttachStream(log);

  auto release = std::make_shared<kvtest::Gate>();
  auto done = std::make_shared<kvtest::Gate>();
  // Ignores the stop flag until released; touches only what it shares after that.
  Worker worker([release, done](Worker& w) {
    w.m_started.Open();
    release->WaitFor(kLimit);
    done->Open();
  });
  ASSERT_TRUE(worker.CreateThread());
  ASSERT_TRUE(worker.m_started.WaitFor(kLimit));
  const uint32_t tid = worker.ThreadId();

  // 20 ms is far too short for the body, which waits on release. The call still returns true,
  // clears the id and lets the thread go without ending it.
  EXPECT_TRUE(worker.DestroyThread(20));
  EXPECT_EQ(worker.ThreadId(), 0u);
  EXPECT_FALSE(worker.IsRunning()) << "the object let go of the thread";

  // The id is captured before the destroy cleared it, so the log line can be matched against the
  // real thread.
  const std::wstring expected = L"CSimpleThread::DestroyThread线程结束超时 tid:" + std::to_wstring(tid) + L" ";
  const std::wstring logged = ReadUtf16File(log);
  // Detached before fclose, so no later log write can reach a closed FILE.
  FileLogger::Instance().AttachStream(nullptr);
  std::fclose(log);
  EXPECT_NE(logged.find(expected), std::wstring::npos) << WideToUtf8(logged);
  EXPECT_NE(logged.find(L"ERRO"), std::wstring::npos);

  // The thread was not killed: it goes on once released.
  release->Open();
  EXPECT_TRUE(done->WaitFor(kLimit));
  EXPECT_TRUE(worker.m_finished.WaitFor(kLimit));
}

}  // namespace
