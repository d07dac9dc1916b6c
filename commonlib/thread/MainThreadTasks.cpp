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
constexpr int kWindowAttempts = 3;
constexpr uint32_t kWindowRetryMs = 100;
// Without a window, how often the thread timer runs the queue.
constexpr uint32_t kDrainMs = 10;

struct TaskQueue {
  std::mutex lock;
  std::deque<CRefPtr<MainThreadTaskBase>> entries;
  platform::WindowHandle window = platform::WindowHandle::kNone;
  uint32_t wakeUpMessage = 0;
  bool open = false;         // from init to shut-down: posted tasks are kept
  uintptr_t drainTimer = 0;  // without a window: the thread timer that runs the queue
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

void OpenQueue(platform::WindowHandle window, uintptr_t drainTimer) {
  const uint32_t message = window != platform::WindowHandle::kNone ? platform::RegisterMessage(kWakeUpMessageName) : 0;
  std::lock_guard<std::mutex> guard(Queue().lock);
  Queue().window = window;
  Queue().wakeUpMessage = message;
  Queue().drainTimer = drainTimer;
  Queue().open = true;
}

bool IsOpen() {
  std::lock_guard<std::mutex> guard(Queue().lock);
  return Queue().open;
}

}  // namespace

bool InitMainThreadTasks() {
  if (IsOpen()) return true;
  // A class left from an earlier init/shut-down round keeps the same procedure.
  platform::RegisterWindowClass(kWindowClass, TaskWindowProcedure);
  platform::WindowHandle window = platform::CreateMessageWindow(kWindowClass);
  for (int attempt = 1; window == platform::WindowHandle::kNone && attempt < kWindowAttempts; ++attempt) {
    LOG_ERRO(L"InitMainThreadTasks 创建消息窗口失败 error:%u attempt:%d", platform::LastSystemError(), attempt);
    platform::SleepMs(kWindowRetryMs);
    window = platform::CreateMessageWindow(kWindowClass);
  }
  if (window != platform::WindowHandle::kNone) {
    OpenQueue(window, 0);
    return true;
  }
  // Wine refuses the window to one of several programs starting at once in a prefix, for good,
  // while its timers work: the queue runs on a timer then.
  LOG_ERRO(L"InitMainThreadTasks 创建消息窗口失败 error:%u，改用定时器", platform::LastSystemError());
  return InitMainThreadTasksOnTimer();
}

bool InitMainThreadTasksOnTimer() {
  if (IsOpen()) return true;
  const uintptr_t timer = platform::SetThreadTimer(kDrainMs, [](uintptr_t) { RunMainThreadTasks(); });
  if (timer == 0) return false;
  OpenQueue(platform::WindowHandle::kNone, timer);
  return true;
}

void PostMainThreadTask(const CRefPtr<MainThreadTaskBase>& task) {
  if (!task) return;
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> guard(Queue().lock);
    if (!Queue().open) return;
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
  uintptr_t timer;
  {
    std::lock_guard<std::mutex> guard(Queue().lock);
    discarded.swap(Queue().entries);
    window = std::exchange(Queue().window, platform::WindowHandle::kNone);
    timer = std::exchange(Queue().drainTimer, 0);
    Queue().open = false;
  }
  // Released outside the lock: a task's destructor may post (and finds the queue closed).
  discarded.clear();
  if (timer != 0) platform::KillThreadTimer(timer);
  if (window != platform::WindowHandle::kNone) platform::DestroyMessageWindow(window);
}

platform::WindowHandle MainThreadTaskWindow() {
  std::lock_guard<std::mutex> guard(Queue().lock);
  return Queue().window;
}
