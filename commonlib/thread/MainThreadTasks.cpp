#include "commonlib/thread/MainThreadTasks.h"

#include <cmath>

#include <deque>
#include <mutex>
#include <utility>

#include "commonlib/logger/Log.h"
#include "commonlib/thread/PreciseClock.h"
#include "platform/Errors.h"
#include "platform/Thread.h"

namespace {

constexpr wchar_t kWindowClass[] = L"ThreadingWindowClass";
constexpr wchar_t kWakeUpMessageName[] = L"com.kavro.MainThreadFired";
// The runner's clock counts whole milliseconds; comparing the elapsed time in rounded
// milliseconds keeps a batch of exactly 50 ms from being judged by floating-point noise (the
// clock's seconds are large numbers, so their difference is off by a few hundred nanoseconds).
constexpr long long kBatchMs = 50;
constexpr int kWindowAttempts = 5;
constexpr uint32_t kWindowRetryMs = 200;

struct TaskQueue {
  std::mutex lock;
  std::deque<CRefPtr<MainThreadTaskBase>> entries;
  platform::WindowHandle window = platform::WindowHandle::kNone;
  uint32_t wakeUpMessage = 0;
  double latest = 0.0;
};

TaskQueue& Queue() {
  static TaskQueue* queue = new TaskQueue;  // workers may still post during static destruction
  return *queue;
}

intptr_t TaskWindowProcedure(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                             intptr_t lparam) {
  if (message == Queue().wakeUpMessage) RunMainThreadTasks();
  return 0;
}

// The clock as the runner sees it: never below what it has seen before.
double RunnerNow() {
  TaskQueue& queue = Queue();
  double now = PreciseClockSeconds();
  if (now < queue.latest) now = queue.latest;
  queue.latest = now;
  return now;
}

void PostWakeUp() {
  platform::WindowHandle window;
  uint32_t message;
  {
    std::lock_guard<std::mutex> guard(Queue().lock);
    window = Queue().window;
    message = Queue().wakeUpMessage;
  }
  if (window != platform::WindowHandle::kNone) platform::PostMessageTo(window, message, 0, 0);
}

}  // namespace

bool InitMainThreadTasks() {
  TaskQueue& queue = Queue();
  if (queue.window != platform::WindowHandle::kNone) return true;
  // A class left from an earlier init/shut-down round keeps the same procedure.
  platform::RegisterWindowClass(kWindowClass, TaskWindowProcedure);
  // Wine refuses a window now and then while several programs of a prefix start at once; the
  // refusal passes within moments.
  platform::WindowHandle window = platform::CreateMessageWindow(kWindowClass);
  for (int attempt = 1; window == platform::WindowHandle::kNone && attempt < kWindowAttempts; ++attempt) {
    LOG_ERRO(L"InitMainThreadTasks 创建消息窗口失败 error:%u attempt:%d", platform::LastSystemError(), attempt);
    platform::SleepMs(kWindowRetryMs);
    window = platform::CreateMessageWindow(kWindowClass);
  }
  if (window == platform::WindowHandle::kNone) {
    LOG_ERRO(L"InitMainThreadTasks 创建消息窗口失败 error:%u", platform::LastSystemError());
    return false;
  }
  const uint32_t message = platform::RegisterMessage(kWakeUpMessageName);
  std::lock_guard<std::mutex> guard(queue.lock);
  queue.window = window;
  queue.wakeUpMessage = message;
  return true;
}

void PostMainThreadTask(const CRefPtr<MainThreadTaskBase>& task) {
  if (!task) return;
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> guard(Queue().lock);
    if (Queue().window == platform::WindowHandle::kNone) return;
    wasEmpty = Queue().entries.empty();
    Queue().entries.push_back(task);
  }
  if (wasEmpty) PostWakeUp();
}

void RunMainThreadTasks() {
  TaskQueue& queue = Queue();
  const double start = RunnerNow();
  for (;;) {
    CRefPtr<MainThreadTaskBase> task;
    {
      std::lock_guard<std::mutex> guard(queue.lock);
      if (queue.entries.empty()) return;
      task = std::move(queue.entries.front());
      queue.entries.pop_front();
    }
    task->Run();
    task.reset();
    if (std::llround((RunnerNow() - start) * 1000.0) > kBatchMs) {
      PostWakeUp();
      return;
    }
  }
}

void ShutdownMainThreadTasks() {
  std::deque<CRefPtr<MainThreadTaskBase>> discarded;
  platform::WindowHandle window;
  {
    std::lock_guard<std::mutex> guard(Queue().lock);
    discarded.swap(Queue().entries);
    window = std::exchange(Queue().window, platform::WindowHandle::kNone);
  }
  // Released outside the lock: a task's destructor may post (and finds the queue closed).
  discarded.clear();
  if (window != platform::WindowHandle::kNone) platform::DestroyMessageWindow(window);
}

platform::WindowHandle MainThreadTaskWindow() {
  std::lock_guard<std::mutex> guard(Queue().lock);
  return Queue().window;
}
