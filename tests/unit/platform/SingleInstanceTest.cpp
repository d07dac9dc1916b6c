#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "tests/support/TestPaths.h"

namespace {

constexpr uint32_t kWaitMs = 10000;
constexpr int kChildLifetimeMs = 30000;

// Unique per build tree and per test case, so builds testing side by side and the cases that
// ctest runs in parallel do not meet. A child started by a case reads its parent's name from
// the environment.
constexpr char kLockEnv[] = "KV_INSTANCE_TEST_LOCK";

std::string LockToken() {
  if (const char* inherited = std::getenv(kLockEnv)) return inherited;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string test = info != nullptr ? info->name() : "";
  return "kvsetup_instance_test_" + std::to_string(std::hash<std::string>{}(kvtest::BinaryDir() + "/" + test));
}

std::wstring LockName() {
  const std::string token = LockToken();
  return std::wstring(token.begin(), token.end());
}

std::filesystem::path ReportFile() { return std::filesystem::temp_directory_path() / (LockToken() + ".report"); }

// Run in a child process of this test program: tries the lock, writes its error code to the
// report file, and while it holds the lock lives on until it is killed.
TEST(SingleInstanceTest, DISABLED_ChildTriesTheLock) {
  platform::SingleInstance lock(LockName());
  {
    std::ofstream report(ReportFile().string() + ".tmp");
    report << lock.Error();
  }
  std::filesystem::rename(ReportFile().string() + ".tmp", ReportFile());
  if (!lock.Held()) return;
  for (int waited = 0; waited < kChildLifetimeMs; waited += 10) platform::SleepMs(10);
}

TEST(SingleInstanceTest, DISABLED_ChildSleeps) {
  for (int waited = 0; waited < kChildLifetimeMs; waited += 10) platform::SleepMs(10);
}

class SingleInstanceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove(ReportFile()); }
  void TearDown() override {
    if (m_child.IsValid()) {
      m_child.Terminate();
      m_child.Wait(kWaitMs);
    }
    std::filesystem::remove(ReportFile());
    unsetenv(kLockEnv);
  }

  static void StartSelf(platform::Process& process, const wchar_t* test) {
    setenv(kLockEnv, LockToken().c_str(), 1);
    const std::wstring exe = platform::ModulePath();
    ASSERT_FALSE(exe.empty());
    const std::wstring commandLine = L"\"" + exe + L"\" --gtest_also_run_disabled_tests --gtest_filter=" + test;
    ASSERT_EQ(process.Start(exe, commandLine), 0u);
  }

  void StartChild() { StartSelf(m_child, L"SingleInstanceTest.DISABLED_ChildTriesTheLock"); }

  // The child's error code once it has reported. The report can be there and still refuse a
  // reader for a moment: on Windows the child's rename holds it open for deletion until it ends.
  bool ChildReport(uint32_t* code) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
      std::ifstream report(ReportFile());
      if (report >> *code) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      platform::SleepMs(10);
    }
  }

  platform::Process m_child;
};

TEST_F(SingleInstanceProcessTest, HolderElsewhereRefusesUntilItDies) {
  StartChild();
  uint32_t childCode = 99;
  ASSERT_TRUE(ChildReport(&childCode));
  ASSERT_EQ(childCode, 0u) << "the child could not take a free lock";

  platform::SingleInstance second(LockName());
  EXPECT_FALSE(second.Held());
  EXPECT_EQ(second.Error(), platform::kErrorAlreadyExists);
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorAlreadyExists);

  ASSERT_TRUE(m_child.Terminate());
  ASSERT_TRUE(m_child.Wait(kWaitMs));
  platform::SingleInstance afterDeath(LockName());
  EXPECT_TRUE(afterDeath.Held());
  EXPECT_EQ(afterDeath.Error(), 0u);
}

TEST_F(SingleInstanceProcessTest, SecondProcessIsRefusedAndStartedProcessesDoNotKeepTheLock) {
  auto first = std::make_unique<platform::SingleInstance>(LockName());
  ASSERT_TRUE(first->Held());

  StartChild();
  uint32_t childCode = 99;
  ASSERT_TRUE(ChildReport(&childCode));
  EXPECT_EQ(childCode, platform::kErrorAlreadyExists);
  ASSERT_TRUE(m_child.Wait(kWaitMs));

  // A process started while the lock is held (it lives on here) must not inherit it.
  platform::Process bystander;
  StartSelf(bystander, L"SingleInstanceTest.DISABLED_ChildSleeps");
  first.reset();
  platform::SingleInstance again(LockName());
  EXPECT_TRUE(again.Held());
  EXPECT_FALSE(bystander.Wait(0)) << "the started process ended too early to show anything";
  bystander.Terminate();
  bystander.Wait(kWaitMs);
}

TEST(SingleInstanceTest, TwoLocksOfOneNameExcludeEachOtherInOneProcess) {
  const std::wstring name = LockName() + L"_local";
  platform::SingleInstance first(name);
  ASSERT_TRUE(first.Held());
  {
    platform::SingleInstance second(name);
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(second.Error(), platform::kErrorAlreadyExists);
  }
  platform::SingleInstance other(name + L"_other");
  EXPECT_TRUE(other.Held()) << "another name is another lock";
  first.Release();
  platform::SingleInstance third(name);
  EXPECT_TRUE(third.Held());
}

TEST(SingleInstanceTest, NamesThatAreNotFileNamesStillWork) {
  const std::wstring name = L"../" + LockName() + L"/名";
  platform::SingleInstance first(name);
  ASSERT_TRUE(first.Held()) << first.Error();
  platform::SingleInstance second(name);
  EXPECT_EQ(second.Error(), platform::kErrorAlreadyExists);
  platform::SingleInstance empty(L"");
  EXPECT_FALSE(empty.Held());
  EXPECT_EQ(empty.Error(), platform::kErrorInvalidParameter);
}

}  // namespace
