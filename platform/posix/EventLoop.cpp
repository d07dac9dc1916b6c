#include "platform/EventLoop.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/Errors.h"

namespace platform {

namespace {

constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

struct WindowRecord {
  std::wstring className;
  WindowProcedure procedure = nullptr;
  void* userData = nullptr;
  std::map<uintptr_t, GSource*> timers;
};

struct PostedMessage {
  WindowHandle window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};

struct ThreadTimer {
  GSource* source = nullptr;
  std::shared_ptr<TimerProcedure> procedure;
};

// Everything the loop shares between threads. Procedures and handlers are never called with
// the lock held, so they may use this API freely.
struct LoopState {
  std::mutex lock;
  std::map<std::wstring, WindowProcedure> classes;
  std::unordered_map<uint64_t, WindowRecord> windows;
  uint64_t nextWindow = 1;
  std::deque<PostedMessage> queue;
  std::map<std::wstring, uint32_t> registered;
  uint32_t nextRegistered = kFirstRegisteredMessage;
  std::map<uintptr_t, ThreadTimer> threadTimers;
  uintptr_t nextThreadTimer = 1;
  bool quitPending = false;
  int quitCode = 0;
  std::shared_ptr<std::function<void()>> closeHandler;
  GSource* signalSources[2] = {nullptr, nullptr};
};

LoopState& State() {
  static LoopState* state = new LoopState;  // outlives static destructors of other objects
  return *state;
}

GMainContext* Context() { return g_main_context_default(); }

// The source that delivers posted messages: ready while the queue holds any.
bool QueueReady() {
  std::lock_guard<std::mutex> guard(State().lock);
  return !State().queue.empty();
}

gboolean QueuePrepare(GSource*, gint* timeout) {
  *timeout = -1;
  return QueueReady();
}

gboolean QueueCheck(GSource*) { return QueueReady(); }

gboolean QueueDispatch(GSource*, GSourceFunc, gpointer) {
  LoopState& state = State();
  PostedMessage posted{};
  WindowProcedure procedure = nullptr;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.queue.empty()) return G_SOURCE_CONTINUE;
    posted = state.queue.front();
    state.queue.pop_front();
    auto it = state.windows.find(static_cast<uint64_t>(posted.window));
    if (it != state.windows.end()) procedure = it->second.procedure;
  }
  if (procedure) procedure(posted.window, posted.message, posted.wparam, posted.lparam);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_queueFuncs = {QueuePrepare, QueueCheck, QueueDispatch, nullptr, nullptr, nullptr};

void EnsureQueueSource() {
  static std::once_flag once;
  std::call_once(once, [] {
    GSource* source = g_source_new(&g_queueFuncs, sizeof(GSource));
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // A message's handler may run a nested loop (a modal box); the messages posted meanwhile
    // must be delivered inside it. Each dispatch takes one message, so recursion is safe.
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, Context());
    g_source_unref(source);
  });
}

void DestroySource(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}

GSource* AttachTimeout(uint32_t periodMs, GSourceFunc callback, gpointer data, GDestroyNotify notify) {
  GSource* source = g_timeout_source_new(periodMs);
  g_source_set_callback(source, callback, data, notify);
  g_source_attach(source, Context());
  return source;
}

gboolean ThreadTimerFired(gpointer data) {
  const uintptr_t id = reinterpret_cast<uintptr_t>(data);
  std::shared_ptr<TimerProcedure> procedure;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    auto it = State().threadTimers.find(id);
    if (it == State().threadTimers.end()) return G_SOURCE_REMOVE;
    procedure = it->second.procedure;
  }
  (*procedure)(id);
  return G_SOURCE_CONTINUE;
}

struct WindowTimerData {
  WindowHandle window;
  uintptr_t id;
};

gboolean WindowTimerFired(gpointer data) {
  const auto* timer = static_cast<WindowTimerData*>(data);
  WindowProcedure procedure = nullptr;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    auto it = State().windows.find(static_cast<uint64_t>(timer->window));
    if (it == State().windows.end()) return G_SOURCE_REMOVE;
    procedure = it->second.procedure;
  }
  procedure(timer->window, kTimerMessage, timer->id, 0);
  return G_SOURCE_CONTINUE;
}

void FreeWindowTimerData(gpointer data) { delete static_cast<WindowTimerData*>(data); }

bool TakeQuit(int* code) {
  std::lock_guard<std::mutex> guard(State().lock);
  if (!State().quitPending) return false;
  State().quitPending = false;
  *code = State().quitCode;
  return true;
}

bool QuitPending() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().quitPending;
}

gboolean CloseRequested(gpointer) {
  std::shared_ptr<std::function<void()>> handler;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    handler = State().closeHandler;
  }
  if (handler) (*handler)();
  return G_SOURCE_CONTINUE;
}

gboolean KeepSource(gpointer) { return G_SOURCE_CONTINUE; }

}  // namespace

bool RegisterWindowClass(const std::wstring& className, WindowProcedure procedure) {
  if (className.empty() || !procedure) {
    SetLastSystemError(kErrorInvalidParameter);
    return false;
  }
  std::lock_guard<std::mutex> guard(State().lock);
  if (!State().classes.emplace(className, procedure).second) {
    SetLastSystemError(kErrorClassAlreadyExists);
    return false;
  }
  return true;
}

bool UnregisterWindowClass(const std::wstring& className) {
  std::lock_guard<std::mutex> guard(State().lock);
  auto cls = State().classes.find(className);
  if (cls == State().classes.end()) {
    SetLastSystemError(kErrorClassDoesNotExist);
    return false;
  }
  for (const auto& [id, record] : State().windows) {
    if (record.className != className) continue;
    SetLastSystemError(kErrorClassHasWindows);
    return false;
  }
  State().classes.erase(cls);
  return true;
}

WindowHandle CreateMessageWindow(const std::wstring& className, void* userData) {
  EnsureQueueSource();
  LoopState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  auto cls = state.classes.find(className);
  if (cls == state.classes.end()) {
    SetLastSystemError(kErrorInvalidParameter);
    return WindowHandle::kNone;
  }
  const uint64_t id = state.nextWindow++;
  WindowRecord& record = state.windows[id];
  record.className = className;
  record.procedure = cls->second;
  record.userData = userData;
  return static_cast<WindowHandle>(id);
}

bool DestroyMessageWindow(WindowHandle window) {
  std::map<uintptr_t, GSource*> timers;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    auto it = State().windows.find(static_cast<uint64_t>(window));
    if (it == State().windows.end()) {
      SetLastSystemError(kErrorInvalidWindowHandle);
      return false;
    }
    timers.swap(it->second.timers);
    State().windows.erase(it);
  }
  for (auto& [id, source] : timers) DestroySource(source);
  return true;
}

bool IsWindowValid(WindowHandle window) {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().windows.count(static_cast<uint64_t>(window)) != 0;
}

void* GetWindowUserData(WindowHandle window) {
  std::lock_guard<std::mutex> guard(State().lock);
  auto it = State().windows.find(static_cast<uint64_t>(window));
  if (it == State().windows.end()) {
    SetLastSystemError(kErrorInvalidWindowHandle);
    return nullptr;
  }
  return it->second.userData;
}

bool SetWindowUserData(WindowHandle window, void* userData) {
  std::lock_guard<std::mutex> guard(State().lock);
  auto it = State().windows.find(static_cast<uint64_t>(window));
  if (it == State().windows.end()) {
    SetLastSystemError(kErrorInvalidWindowHandle);
    return false;
  }
  it->second.userData = userData;
  return true;
}

uint32_t RegisterMessage(const std::wstring& name) {
  if (name.empty()) {
    SetLastSystemError(kErrorInvalidParameter);
    return 0;
  }
  LoopState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  auto it = state.registered.find(name);
  if (it != state.registered.end()) return it->second;
  if (state.nextRegistered > kLastRegisteredMessage) {
    SetLastSystemError(kErrorNotEnoughMemory);
    return 0;
  }
  const uint32_t message = state.nextRegistered++;
  state.registered.emplace(name, message);
  return message;
}

bool PostMessageTo(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  {
    std::lock_guard<std::mutex> guard(State().lock);
    if (State().windows.count(static_cast<uint64_t>(window)) == 0) {
      SetLastSystemError(kErrorInvalidWindowHandle);
      return false;
    }
    State().queue.push_back(PostedMessage{window, message, wparam, lparam});
  }
  g_main_context_wakeup(Context());
  return true;
}

intptr_t SendMessageTo(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  WindowProcedure procedure = nullptr;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    auto it = State().windows.find(static_cast<uint64_t>(window));
    if (it == State().windows.end()) {
      SetLastSystemError(kErrorInvalidWindowHandle);
      return 0;
    }
    procedure = it->second.procedure;
  }
  return procedure(window, message, wparam, lparam);
}

size_t PendingMessageCount(WindowHandle window) {
  std::lock_guard<std::mutex> guard(State().lock);
  size_t count = 0;
  for (const PostedMessage& posted : State().queue) {
    if (posted.window == window) ++count;
  }
  return count;
}

uintptr_t SetThreadTimer(uint32_t periodMs, TimerProcedure procedure) {
  if (periodMs == 0 || !procedure) {
    SetLastSystemError(kErrorInvalidParameter);
    return 0;
  }
  std::lock_guard<std::mutex> guard(State().lock);
  const uintptr_t id = State().nextThreadTimer++;
  ThreadTimer& timer = State().threadTimers[id];
  timer.procedure = std::make_shared<TimerProcedure>(std::move(procedure));
  timer.source = AttachTimeout(periodMs, ThreadTimerFired, reinterpret_cast<gpointer>(id), nullptr);
  return id;
}

bool KillThreadTimer(uintptr_t timerId) {
  GSource* source = nullptr;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    auto it = State().threadTimers.find(timerId);
    if (it == State().threadTimers.end()) {
      SetLastSystemError(kErrorInvalidParameter);
      return false;
    }
    source = it->second.source;
    State().threadTimers.erase(it);
  }
  DestroySource(source);
  return true;
}

bool SetWindowTimer(WindowHandle window, uintptr_t timerId, uint32_t periodMs) {
  if (periodMs == 0) {
    SetLastSystemError(kErrorInvalidParameter);
    return false;
  }
  GSource* replaced = nullptr;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    auto it = State().windows.find(static_cast<uint64_t>(window));
    if (it == State().windows.end()) {
      SetLastSystemError(kErrorInvalidWindowHandle);
      return false;
    }
    GSource*& slot = it->second.timers[timerId];
    replaced = slot;
    slot = AttachTimeout(periodMs, WindowTimerFired, new WindowTimerData{window, timerId},
                         FreeWindowTimerData);
  }
  if (replaced) DestroySource(replaced);
  return true;
}

bool KillWindowTimer(WindowHandle window, uintptr_t timerId) {
  GSource* source = nullptr;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    auto it = State().windows.find(static_cast<uint64_t>(window));
    if (it == State().windows.end()) {
      SetLastSystemError(kErrorInvalidWindowHandle);
      return false;
    }
    auto timer = it->second.timers.find(timerId);
    if (timer == it->second.timers.end()) {
      SetLastSystemError(kErrorInvalidParameter);
      return false;
    }
    source = timer->second;
    it->second.timers.erase(timer);
  }
  DestroySource(source);
  return true;
}

void PostQuit(int exitCode) {
  {
    std::lock_guard<std::mutex> guard(State().lock);
    State().quitPending = true;
    State().quitCode = exitCode;
  }
  g_main_context_wakeup(Context());
}

int RunMessageLoop() {
  EnsureQueueSource();
  int code = 0;
  while (!TakeQuit(&code)) g_main_context_iteration(Context(), TRUE);
  return code;
}

LoopEnd RunNestedLoop(const std::function<bool()>& done, int64_t limitMs) {
  EnsureQueueSource();
  const bool limited = limitMs >= 0;
  const gint64 deadline = g_get_monotonic_time() + (limited ? limitMs * 1000 : 0);
  // Wakes the loop at the deadline when nothing else happens.
  GSource* alarm = limited ? AttachTimeout(static_cast<uint32_t>(limitMs), KeepSource, nullptr, nullptr)
                           : nullptr;
  LoopEnd end;
  for (;;) {
    if (done && done()) {
      end = LoopEnd::kCondition;
      break;
    }
    if (QuitPending()) {
      end = LoopEnd::kQuit;
      break;
    }
    if (limited && g_get_monotonic_time() >= deadline) {
      end = LoopEnd::kTimeLimit;
      break;
    }
    g_main_context_iteration(Context(), TRUE);
  }
  if (alarm) DestroySource(alarm);
  return end;
}

void SetCloseRequestHandler(std::function<void()> handler) {
  static const int kSignals[2] = {SIGINT, SIGTERM};
  GSource* removed[2] = {nullptr, nullptr};
  {
    std::lock_guard<std::mutex> guard(State().lock);
    LoopState& state = State();
    if (handler) {
      state.closeHandler = std::make_shared<std::function<void()>>(std::move(handler));
      for (int i = 0; i < 2; ++i) {
        if (state.signalSources[i]) continue;
        GSource* source = g_unix_signal_source_new(kSignals[i]);
        g_source_set_callback(source, CloseRequested, nullptr, nullptr);
        g_source_attach(source, Context());
        state.signalSources[i] = source;
      }
    } else {
      state.closeHandler.reset();
      for (int i = 0; i < 2; ++i) removed[i] = std::exchange(state.signalSources[i], nullptr);
    }
  }
  // The last signal source of a signal gone, GLib restores its default action.
  for (GSource* source : removed) {
    if (source) DestroySource(source);
  }
}

}  // namespace platform
