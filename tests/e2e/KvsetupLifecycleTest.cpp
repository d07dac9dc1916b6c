// kvsetup as a user meets it: it starts and runs its loop, a second start is refused with exit
// code 0, and a close request (SIGTERM or SIGINT) ends it in order. These runs are silent and
// closed before their install ends, so they exit with the code that says so (5).

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

// A silent run closed before its install ended tells its caller so.
constexpr int kClosedBeforeTheEnd = 5;

class KvsetupLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // kvsetup starts its spare name look-up at once: it runs in this test's private network,
    // which the started processes share.
    if (!kvtest::EnterTestNetwork()) GTEST_SKIP() << kvtest::TestNetworkSkipReason();
    m_dir = fs::temp_directory_path() / ("kvsetup-life-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "drive_c");
    fs::create_directories(m_dir / "tmp");
    // The single-instance lock lives in the temp directory: a private one keeps this test apart
    // from any other kvsetup running on the machine.
    m_env = {"KV_DRIVES=C=" + (m_dir / "drive_c").string(), "TMPDIR=" + (m_dir / "tmp").string()};
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string Log(const std::string& name) const { return (m_dir / name).string(); }

  bool WaitForLine(const std::string& path, const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      if (ReadWholeFile(path).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  const std::string m_exe = kvtest::BinaryDir() + "/kvsetup";
  fs::path m_dir;
  std::vector<std::string> m_env;
};

TEST_F(KvsetupLifecycleTest, SecondInstanceIsRefusedAndCloseRequestEndsInOrder) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    ChildProcess first;
    ASSERT_TRUE(first.Start(m_exe, {m_exe, "--hide"}, m_env, Log("first.log")));
    ASSERT_TRUE(WaitForLine(Log("first.log"), "kvsetup running hide:1")) << ReadWholeFile(Log("first.log"));

    EXPECT_EQ(RunToEnd(m_exe, {m_exe, "--hide"}, m_env, Log("hidden.log")), 0);
    EXPECT_EQ(ReadWholeFile(Log("hidden.log")).find("Qelm"), std::string::npos) << "hidden mode shows nothing";
    EXPECT_EQ(RunToEnd(m_exe, {m_exe}, m_env, Log("shown.log")), 0);
    EXPECT_NE(ReadWholeFile(Log("shown.log")).find("您已经运行了一个Qelm安装程序。"), std::string::npos);
    EXPECT_TRUE(first.Running()) << "the refused start must not disturb the first instance";

    ASSERT_TRUE(first.Signal(sig));
    ASSERT_TRUE(first.WaitFor(std::chrono::seconds(10)));
    EXPECT_EQ(first.ExitCode(), kClosedBeforeTheEnd);
    EXPECT_NE(ReadWholeFile(Log("first.log")).find("kvsetup ended code:5"), std::string::npos);
  }
}

TEST_F(KvsetupLifecycleTest, LockIsFreedWhenTheHolderIsKilled) {
  ChildProcess first;
  ASSERT_TRUE(first.Start(m_exe, {m_exe, "--hide"}, m_env, Log("a.log")));
  ASSERT_TRUE(WaitForLine(Log("a.log"), "kvsetup running"));
  ASSERT_TRUE(first.Signal(SIGKILL));
  ASSERT_TRUE(first.WaitFor(std::chrono::seconds(10)));

  ChildProcess second;
  ASSERT_TRUE(second.Start(m_exe, {m_exe, "-h", "-i", "7"}, m_env, Log("b.log")));
  ASSERT_TRUE(WaitForLine(Log("b.log"), "kvsetup running hide:1 id:7")) << ReadWholeFile(Log("b.log"));
  ASSERT_TRUE(second.Signal(SIGTERM));
  ASSERT_TRUE(second.WaitFor(std::chrono::seconds(10)));
  EXPECT_EQ(second.ExitCode(), kClosedBeforeTheEnd);
}

}  // namespace
