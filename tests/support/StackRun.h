#pragma once
// Tests that need the local stack run themselves again inside tools/stack/run-in-stack.sh (root),
// filtered to the current test, and take that run's verdict; the inner run does the work:
//
//   TEST(FooStackTest, Bar) {
//     if (!kvtest::InStack()) {
//       kvtest::RunCurrentTestInStack({.log = dir + "/stack.log"});
//       return;
//     }
//     ...  // inside: nginx, dnsmasq and the settings' names are there
//   }

#include <chrono>
#include <string>
#include <vector>

namespace kvtest {

// run-in-stack.sh's exit code when it cannot run here (not root, or a tool is missing).
constexpr int kStackSkipCode = 77;

struct StackRun {
  std::string log = {};               // the inner run's output goes here
  std::vector<std::string> env = {};  // extra "NAME=value" entries
  bool ownProcessIds = false;         // in a process-id namespace of its own, so that a test that
                                      // looks for or ends processes by name sees only its own
  std::chrono::seconds limit{600};
};

// True inside the stack.
bool InStack();

// The variable's value, "" when unset.
std::string Env(const char* name);

// Runs the current test inside the stack; its exit code (kStackSkipCode, or -1 on time-out).
int RunCurrentTestInStackStatus(const StackRun& run);

// Runs the current test inside the stack and takes its verdict: skipped when the stack cannot
// run here, else a failure (with the inner run's output) unless it passed.
void RunCurrentTestInStack(const StackRun& run);

}  // namespace kvtest
