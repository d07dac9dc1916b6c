// The close request on this host: SIGTERM and SIGINT become a call on the main thread while a
// handler is set, and keep their default action without one.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Thread.h"

namespace {

using platform::LoopEnd;
using platform::WindowHandle;

constexpr int64_t kLimitMs = 5000;  // bound on real time for anything expected to happen
constexpr uint32_t kCloseMessage = platform::kFirstUserMessage + 1;
constexpr wchar_t kClass[] = L"CloseRequestSignalTestClass";

size_t g_closeMessages = 0;  // main thread only: procedures run there

intptr_t CountingProcedure(WindowHandle, uint32_t message, uintptr_t, intptr_t) {
  if (message == kCloseMessage) ++g_closeMessages;
  return 0;
}

class CloseRequestSignalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const bool registered = platform::RegisterWindowClass(kClass, CountingProcedure);
    ASSERT_TRUE(registered);
  }

  void SetUp() override {
    g_closeMessages = 0;
    m_window = platform::CreateMessageWindow(kClass, nullptr);
    ASSERT_NE(m_window, WindowHandle::kNone);
  }

  void TearDown() override {
    platform::SetCloseRequestHandler(nullptr);
    platform::DestroyMessageWindow(m_window);
  }

  WindowHandle m_window = WindowHandle::kNone;
};

TEST_F(CloseRequestSignalTest, TerminationSignalsBecomeCloseRequestsOnTheMainThread) {
  const uint32_t mainThread = platform::CurrentThreadId();
  std::vector<uint32_t> handlerThreads;
  platform::SetCloseRequestHandler([&] {
    handlerThreads.push_back(platform::CurrentThreadId());
    platform::PostMessageTo(m_window, kCloseMessage, 0, 0);  // what the application does
  });
  for (int signal : {SIGTERM, SIGINT}) {
    const size_t before = handlerThreads.size();
    if (signal == SIGTERM) {
      std::thread([] { std::raise(SIGTERM); }).join();  // from another thread
    } else {
      std::raise(signal);
    }
    ASSERT_EQ(platform::RunNestedLoop([&] { return g_closeMessages == before + 1; }, kLimitMs), LoopEnd::kCondition)
        << "signal " << signal;
  }
  platform::SetCloseRequestHandler(nullptr);
  ASSERT_EQ(handlerThreads.size(), 2u);
  for (uint32_t id : handlerThreads) EXPECT_EQ(id, mainThread);
}

TEST(EventLoopDeathTest, WithoutAHandlerTerminationSignalsKeepTheirDefaultAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::SetCloseRequestHandler([] {});
        platform::SetCloseRequestHandler(nullptr);
        std::raise(SIGTERM);
        platform::RunNestedLoop([] { return false; }, 1000);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
