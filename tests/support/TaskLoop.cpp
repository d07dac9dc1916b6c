#include "tests/support/TaskLoop.h"

#include "commonlib/thread/MainThreadTasks.h"
#include "platform/EventLoop.h"

namespace kvtest {

void EnsureMainThreadTasks() { InitMainThreadTasks(); }

bool RunTasksUntil(const std::function<bool()>& done, int limitMs) {
  EnsureMainThreadTasks();
  if (done()) return true;
  platform::LoopEnd end = platform::RunNestedLoop(done, limitMs);
  return end == platform::LoopEnd::kCondition || done();
}

void RunTasksFor(int ms) {
  EnsureMainThreadTasks();
  platform::RunNestedLoop([] { return false; }, ms);
}

}  // namespace kvtest
