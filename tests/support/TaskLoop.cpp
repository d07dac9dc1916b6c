#include "tests/support/TaskLoop.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "commonlib/thread/MainThreadTasks.h"
#include "platform/EventLoop.h"

namespace kvtest {

namespace {

constexpr int64_t kRecheckMs = 10;

// Shared with the queue: a marker left behind by a time-out stays harmless.
void MarkRun(const std::shared_ptr<bool>& ran, int) { *ran = true; }

}  // namespace

void EnsureMainThreadTasks() { InitMainThreadTasks(); }

bool RunTasksUntil(const std::function<bool()>& done, int limitMs) {
  EnsureMainThreadTasks();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (done()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The condition may turn true on another thread with no task posted to wake the loop (a
    // transfer thread freeing its handle after posting the removal): it is looked at again after
    // each slice as well.
    platform::LoopEnd end = platform::RunNestedLoop(done, std::min<int64_t>(kRecheckMs, left.count()));
    if (end == platform::LoopEnd::kQuit) return done();
  }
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
