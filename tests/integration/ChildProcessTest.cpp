// The test support that starts programs as a user would: what the child receives (its arguments
// through the host's command line, its environment), where its standard error goes, and how it
// ends (exit code, forced end, close request) — on each host the same.

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

// The probe's exit code when its close request handler ran (tests/support/programs/ChildProbe.cpp).
constexpr int kClosedByRequest = 3;
constexpr auto kLimit = std::chrono::seconds(30);

// The thread sanitizer's runtime now and then loses a signal sent to a program it watches: a
// ten-line program whose handler only wakes its poll stays asleep about once in a few hundred
// runs on a loaded machine, and the same program built plainly never does. In that build only
// the forced end, which no handler sees, is checked; the other builds check all three.
#if defined(__SANITIZE_THREAD__)
constexpr bool kHandledSignalsArrive = false;
#else
constexpr bool kHandledSignalsArrive = true;
#endif

// The NUL-ended items the probe wrote.
std::vector<std::string> Items(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
    items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    m_dir = fs::temp_directory_path() /
            ("kvchild-" + std::to_string(platform::CurrentProcessId()) + "-" + test->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }

  std::string Errors() const { return (m_dir / "stderr").string(); }

  // Runs the probe with arguments after argv[0]; its standard error's items.
  std::vector<std::string> Probe(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                 const std::string& program = kvtest::ProgramPath("tests/kvtest_child")) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(0, RunToEnd(program, argv, env, Errors(), kLimit)) << ReadWholeFile(Errors());
    return Items(ReadWholeFile(Errors()));
  }

  fs::path m_dir;
};

// Each argument arrives as one, whatever blanks, quotes and backslashes it holds: the host that
// passes a single command line must quote them so that the child splits them back.
TEST_F(ChildProcessTest, ArgumentsArriveExactly) {
  const std::vector<std::string> args = {
      "plain",        "two words",       "",             "tab\there",   "say \"hi\"", "\"",
      "back\\slash",  "trailing\\",      "\\\"",         "a\\\\\"b",    "  ",         "end\\\\",
      "\\\\server\\x", "-opt=\"a b\"",   "C:\\Program Files\\x\\",
  };
  std::vector<std::string> probe{"args"};
  probe.insert(probe.end(), args.begin(), args.end());
  EXPECT_EQ(args, Probe(probe));
}

// The program's own path may hold blanks: it is the first token of the command line too.
TEST_F(ChildProcessTest, ProgramInAFolderWithBlanks) {
  const std::string program = kvtest::ProgramPath("tests/kvtest_child");
  const fs::path copy = m_dir / "a folder" / fs::path(program).filename();
  fs::create_directories(copy.parent_path());
  fs::copy_file(program, copy);
  EXPECT_EQ((std::vector<std::string>{"x y"}), Probe({"args", "x y"}, {}, copy.string()));
}

// The child sees the test's environment, with the extra entries added or in place of those of the
// same name.
TEST_F(ChildProcessTest, EnvironmentIsTheTestsWithTheExtraEntries) {
  ASSERT_EQ(0, setenv("KV_CHILD_INHERITED", "own value", 1));
  ASSERT_EQ(0, setenv("KV_CHILD_REPLACED", "old", 1));
  ASSERT_EQ(0, unsetenv("KV_CHILD_ADDED"));
  const std::vector<std::string> seen =
      Probe({"env", "KV_CHILD_INHERITED", "KV_CHILD_REPLACED", "KV_CHILD_ADDED", "KV_CHILD_MISSING"},
            {"KV_CHILD_REPLACED=new", "KV_CHILD_ADDED=a=b c"});
  EXPECT_EQ((std::vector<std::string>{"own value", "new", "a=b c", "-"}), seen);
  EXPECT_STREQ("old", std::getenv("KV_CHILD_REPLACED")) << "the test's own environment must stay";
  unsetenv("KV_CHILD_INHERITED");
  unsetenv("KV_CHILD_REPLACED");
}

// The exit code comes back as the child gave it; the standard error file starts empty.
TEST_F(ChildProcessTest, ExitCodeAndAFreshErrorFile) {
  for (const int code : {0, 7, 200}) {
    std::ofstream(Errors(), std::ios::binary) << "left from before";
    const std::string program = kvtest::ProgramPath("tests/kvtest_child");
    EXPECT_EQ(code, RunToEnd(program, {program, "exit", std::to_string(code)}, {}, Errors(), kLimit));
    EXPECT_EQ("", ReadWholeFile(Errors())) << code;
  }
}

TEST_F(ChildProcessTest, MissingProgramDoesNotStart) {
  const std::string missing = (m_dir / "no-such-program").string();
  ChildProcess child;
  EXPECT_FALSE(child.Start(missing, {missing}));
  EXPECT_FALSE(child.Running());
  EXPECT_FALSE(child.WaitFor(std::chrono::milliseconds(0)));
  EXPECT_FALSE(child.Signal(SIGTERM));
  EXPECT_EQ(-1, RunToEnd(missing, {missing}));
}

// A forced end reports 128 + 9 on every host; SIGTERM and SIGINT reach the program's close
// request handler, which ends it with its own code.
TEST_F(ChildProcessTest, SignalsEndTheChildAsOnTheirHost) {
  struct Case {
    const char* name;
    int signal;
    int exitCode;
  };
  const Case cases[] = {
      {"kill", SIGKILL, 128 + 9},
      {"term", SIGTERM, kClosedByRequest},
      {"int", SIGINT, kClosedByRequest},
  };
  for (const Case& c : cases) {
    if (c.signal != SIGKILL && !kHandledSignalsArrive) continue;
    SCOPED_TRACE(c.name);
    const std::string program = kvtest::ProgramPath("tests/kvtest_child");
    ChildProcess child;
    ASSERT_TRUE(child.Start(program, {program, "wait"}, {}, Errors()));
    EXPECT_GT(child.Pid(), 0);
    // The handler is in place once the probe says so.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (Items(ReadWholeFile(Errors())).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ((std::vector<std::string>{"ready"}), Items(ReadWholeFile(Errors())));
    EXPECT_TRUE(child.Running());
    ASSERT_TRUE(child.Signal(c.signal));
    ASSERT_TRUE(child.WaitFor(kLimit));
    EXPECT_EQ(c.exitCode, child.ExitCode());
    EXPECT_FALSE(child.Running());
    EXPECT_FALSE(child.Signal(c.signal)) << "an ended child takes no signal";
  }
}

}  // namespace
