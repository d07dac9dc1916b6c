#include "tests/support/TaskLoop.h"

#include <memory>
#include <utility>

#include "commonlib/thread/MainThreadTasks.h"
#include "platform/EventLoop.h"

namespace kvtest {

namespace {

// Shared with the queue: a marker left behind by a time-out stays harmless.
void MarkRun(const std::shared_ptr<bool>& ran, int) { *ran = true; }

}  // namespace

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

bool RunPostedTasks(int limitMs) {
  EnsureMainThreadTasks();
  // Tasks run in posting order: once the marker has run, so has everything posted before it.
  auto ran = std::make_shared<bool>(false);
  using Marker = MainThreadTask2<std::shared_ptr<bool>, const std::shared_ptr<bool>&, int, int>;
  PostMainThreadTask(CRefPtr<MainThreadTaskBase>(new Marker(&MarkRun, ran, 0)));
  return RunTasksUntil([&] { return *ran; }, limitMs);
}

}  // namespace kvtest
