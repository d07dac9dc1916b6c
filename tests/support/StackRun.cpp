/*
 * Reruns the current gtest test in a child process through the stack script, filtered to that one
 * test. InStack tells the inner run apart by KV_IN_STACK, and the outer run turns the child's exit
 * status into a skip, a pass or a failure.
 */
#include "tests/support/StackRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"

namespace kvtest {

bool InStack() { return std::getenv("KV_IN_STACK") != nullptr; }

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

int RunCurrentTestInStackStatus(const StackRun& run) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The test binary's own path, read through /proc, so the rerun uses the same executable.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string stack = SourceDir() + "/tools/stack/run-in-stack.sh";
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  if (!run.ownProcessIds) return RunToEnd(stack, {stack, self, filter}, run.env, run.log, run.limit);
  // unshare gives the rerun its own process-id namespace with a matching /proc, and --kill-child
  // ends that child when unshare itself goes.
  return RunToEnd("/usr/bin/unshare",
                  {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "--", stack, self, filter}, run.env,
                  run.log, run.limit);
}

void RunCurrentTestInStack(const StackRun& run) {
  const int status = RunCurrentTestInStackStatus(run);
  // The inner run's log is attached to the verdict in both cases.
  if (status == kStackSkipCode) {
    GTEST_SKIP() << ReadWholeFile(run.log);
  } else {
    EXPECT_EQ(status, 0) << ReadWholeFile(run.log);
  }
}

}  // namespace kvtest
