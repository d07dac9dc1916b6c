#include "tests/support/TaskLoop.h"

#include <memory>
#include <utility>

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

void RunSoon(std::function<void()> action) {
  auto shared = std::make_shared<std::function<void()>>(std::move(action));
  platform::SetThreadTimer(1, [shared](uintptr_t id) {
    platform::KillThreadTimer(id);
    (*shared)();
  });
}

}  // namespace kvtest
