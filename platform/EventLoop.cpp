/*
 * Keeps window classes, message windows, timers, the pending quit and the close handler in one
 * lazily created LoopState behind a single mutex, and leaves queuing, timing and waiting to the
 * Host functions. Public calls check their arguments under the lock and copy out what a host call
 * needs. Window procedures, timer procedures and the close handler are fetched under the lock and
 * called after it is released. Window ids come from a counter that only grows, so a destroyed
 * window's id is never found again.
 */
#include "platform/EventLoop.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/Errors.h"
#include "platform/HostEventLoop.h"

namespace platform {

namespace {

struct WindowRecord {
  std::wstring className;
  WindowProcedure procedure = nullptr;
  void* userData = nullptr;
  uintptr_t host = 0;
  std::map<uintptr_t, uintptr_t> timers;  // id -> the host's token
  size_t pending = 0;                     // posted through PostMessageTo, not yet taken
};

// The procedure sits behind a shared_ptr, so FireThreadTimer can call it outside the lock even if
// KillThreadTimer erases this entry meanwhile.
struct ThreadTimer {
  std::shared_ptr<TimerProcedure> procedure;
  uintptr_t token = 0;
};

// Everything the loop shares between threads. Procedures and handlers are never called with
// the lock held, so they may use this API freely.
struct LoopState {
  std::mutex lock;
  std::map<std::wstring, WindowProcedure> classes;
  std::unordered_map<uint64_t, WindowRecord> windows;
  std::unordered_map<uintptr_t, uint64_t> byHost;
  // Starts at 1, so no window gets the id of WindowHandle::kNone.
  uint64_t nextWindow = 1;
  std::map<uintptr_t, ThreadTimer> threadTimers;
  bool quitPending = false;
  int quitCode = 0;
  // Shared for the same reason as timer procedures: DeliverCloseRequest calls its own copy while
  // SetCloseRequestHandler may replace or reset this one.
  std::shared_ptr<std::function<void()>> closeHandler;
};

LoopState& State() {
  static LoopState* state = new LoopState;  // outlives static destructors of other objects
  return *state;
}

// Under the lock: the window's record, or null with the last error set.
WindowRecord* FindWindow(WindowHandle window) {
  auto it = State().windows.find(static_cast<uint64_t>(window));
  if (it != State().windows.end()) return &it->second;
  SetLastSystemError(kErrorInvalidWindowHandle);
  return nullptr;
}

// Consumes the quit: a second call returns false until PostQuit runs again. QuitPending below only
// reads, leaving the quit for an outer loop.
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

}  // namespace

// kNone for an unknown host value, including one whose window was destroyed, since
// DestroyMessageWindow erases its byHost entry.
WindowHandle WindowOfHost(uintptr_t host) {
  std::lock_guard<std::mutex> guard(State().lock);
  auto it = State().byHost.find(host);
  return it == State().byHost.end() ? WindowHandle::kNone : static_cast<WindowHandle>(it->second);
}

// Unlike FindWindow, leaves the last error alone for an invalid window.
WindowProcedure LiveWindowProcedure(WindowHandle window) {
  std::lock_guard<std::mutex> guard(State().lock);
  auto it = State().windows.find(static_cast<uint64_t>(window));
  return it == State().windows.end() ? nullptr : it->second.procedure;
}

// The count never drops below 0. Null when the window is gone, so a message posted before
// DestroyMessageWindow finds no procedure.
WindowProcedure TakePostedMessage(WindowHandle window) {
  std::lock_guard<std::mutex> guard(State().lock);
  auto it = State().windows.find(static_cast<uint64_t>(window));
  if (it == State().windows.end()) return nullptr;
  if (it->second.pending > 0) --it->second.pending;
  return it->second.procedure;
}

// False once the timer has been killed; otherwise true after the procedure has run.
bool FireThreadTimer(uintptr_t timerId) {
  std::shared_ptr<TimerProcedure> procedure;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    auto it = State().threadTimers.find(timerId);
    if (it == State().threadTimers.end()) return false;
    procedure = it->second.procedure;
  }
  (*procedure)(timerId);
  return true;
}

void DeliverCloseRequest() {
  std::shared_ptr<std::function<void()>> handler;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    handler = State().closeHandler;
  }
  if (handler) (*handler)();
}

bool RegisterWindowClass(const std::wstring& className, WindowProcedure procedure) {
  if (className.empty() || !procedure) {
    SetLastSystemError(kErrorInvalidParameter);
    return false;
  }
  std::lock_guard<std::mutex> guard(State().lock);
  if (State().classes.count(className) != 0) {
    SetLastSystemError(kErrorClassAlreadyExists);
    return false;
  }
  // Reached only after the duplicate check, so a taken name never gets to the host. When the host
  // refuses, nothing is recorded and the error the host set stands.
  if (!HostRegisterClass(className)) return false;
  State().classes.emplace(className, procedure);
  return true;
}

bool UnregisterWindowClass(const std::wstring& className) {
  std::lock_guard<std::mutex> guard(State().lock);
  auto cls = State().classes.find(className);
  if (cls == State().classes.end()) {
    SetLastSystemError(kErrorClassDoesNotExist);
    return false;
  }
  // Any one window of the class blocks unregistration; all windows are scanned.
  for (const auto& [id, record] : State().windows) {
    if (record.className != className) continue;
    SetLastSystemError(kErrorClassHasWindows);
    return false;
  }
  HostUnregisterClass(className);
  State().classes.erase(cls);
  return true;
}

WindowHandle CreateMessageWindow(const std::wstring& className, void* userData) {
  {
    std::lock_guard<std::mutex> guard(State().lock);
    if (State().classes.count(className) == 0) {
      SetLastSystemError(kErrorInvalidParameter);
      return WindowHandle::kNone;
    }
  }
  // Without the lock: the system may call the window's procedure while it makes the window.
  uintptr_t host = 0;
  if (!HostCreateWindow(className, &host)) return WindowHandle::kNone;
  std::lock_guard<std::mutex> guard(State().lock);
  LoopState& state = State();
  const uint64_t id = state.nextWindow++;
  WindowRecord& record = state.windows[id];
  record.className = className;
  record.procedure = state.classes[className];
  record.userData = userData;
  record.host = host;
  // A host value of 0 is not indexed, so WindowOfHost(0) stays kNone.
  if (host != 0) state.byHost[host] = id;
  return static_cast<WindowHandle>(id);
}

bool DestroyMessageWindow(WindowHandle window) {
  uintptr_t host = 0;
  std::map<uintptr_t, uintptr_t> timers;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    WindowRecord* record = FindWindow(window);
    if (record == nullptr) return false;
    host = record->host;
    // Timers are taken out and the record erased under the lock, before the host stops them and
    // destroys the window. Anything the host calls back during destruction already finds the
    // handle invalid.
    timers.swap(record->timers);
    State().byHost.erase(host);
    State().windows.erase(static_cast<uint64_t>(window));
  }
  for (const auto& [id, token] : timers) HostStopWindowTimer(host, id, token);
  HostDestroyWindow(host);
  return true;
}

bool IsWindowValid(WindowHandle window) {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().windows.count(static_cast<uint64_t>(window)) != 0;
}

void* GetWindowUserData(WindowHandle window) {
  std::lock_guard<std::mutex> guard(State().lock);
  WindowRecord* record = FindWindow(window);
  return record == nullptr ? nullptr : record->userData;
}

bool SetWindowUserData(WindowHandle window, void* userData) {
  std::lock_guard<std::mutex> guard(State().lock);
  WindowRecord* record = FindWindow(window);
  if (record == nullptr) return false;
  record->userData = userData;
  return true;
}

uint32_t RegisterMessage(const std::wstring& name) {
  if (name.empty()) {
    SetLastSystemError(kErrorInvalidParameter);
    return 0;
  }
  return HostRegisterMessage(name);
}

bool PostMessageTo(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  std::lock_guard<std::mutex> guard(State().lock);
  WindowRecord* record = FindWindow(window);
  // Queued under the lock, so the count and the queue agree for the loop that takes it.
  if (record == nullptr || !HostPostMessage(window, record->host, message, wparam, lparam)) return false;
  ++record->pending;
  return true;
}

intptr_t SendMessageTo(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  uintptr_t host = 0;
  WindowProcedure procedure = nullptr;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    WindowRecord* record = FindWindow(window);
    // 0 here cannot be told apart from a procedure that returns 0 except by the last error.
    if (record == nullptr) return 0;
    host = record->host;
    procedure = record->procedure;
  }
  return HostSendMessage(window, host, procedure, message, wparam, lparam);
}

size_t PendingMessageCount(WindowHandle window) {
  std::lock_guard<std::mutex> guard(State().lock);
  auto it = State().windows.find(static_cast<uint64_t>(window));
  return it == State().windows.end() ? 0 : it->second.pending;
}

uintptr_t SetThreadTimer(uint32_t periodMs, TimerProcedure procedure) {
  if (periodMs == 0 || !procedure) {
    SetLastSystemError(kErrorInvalidParameter);
    return 0;
  }
  std::lock_guard<std::mutex> guard(State().lock);
  uintptr_t token = 0;
  // An id of 0 means the host failed; nothing is recorded then.
  const uintptr_t id = HostStartThreadTimer(periodMs, &token);
  if (id == 0) return 0;
  ThreadTimer& timer = State().threadTimers[id];
  timer.procedure = std::make_shared<TimerProcedure>(std::move(procedure));
  timer.token = token;
  return id;
}

bool KillThreadTimer(uintptr_t timerId) {
  uintptr_t token = 0;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    auto it = State().threadTimers.find(timerId);
    if (it == State().threadTimers.end()) {
      SetLastSystemError(kErrorInvalidParameter);
      return false;
    }
    token = it->second.token;
    // Erased before the host timer stops, so a fire arriving in between finds no entry and
    // FireThreadTimer returns false.
    State().threadTimers.erase(it);
  }
  HostStopThreadTimer(timerId, token);
  return true;
}

bool SetWindowTimer(WindowHandle window, uintptr_t timerId, uint32_t periodMs) {
  if (periodMs == 0) {
    SetLastSystemError(kErrorInvalidParameter);
    return false;
  }
  bool replaced = false;
  uintptr_t replacedToken = 0;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    WindowRecord* record = FindWindow(window);
    if (record == nullptr) return false;
    uintptr_t token = 0;
    // The host timer starts before the map changes. For a repeated id, try_emplace keeps the entry
    // and exchange swaps in the new token: SetWindowTimer(w, 7, 100) then SetWindowTimer(w, 7,
    // 250) leaves only the second token, and the first is retired after the lock is released.
    if (!HostStartWindowTimer(window, record->host, timerId, periodMs, &token)) return false;
    auto [it, inserted] = record->timers.try_emplace(timerId, token);
    if (!inserted) {
      replaced = true;
      replacedToken = std::exchange(it->second, token);
    }
  }
  if (replaced) HostRetireWindowTimer(replacedToken);
  return true;
}

bool KillWindowTimer(WindowHandle window, uintptr_t timerId) {
  uintptr_t host = 0;
  uintptr_t token = 0;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    WindowRecord* record = FindWindow(window);
    if (record == nullptr) return false;
    auto timer = record->timers.find(timerId);
    if (timer == record->timers.end()) {
      SetLastSystemError(kErrorInvalidParameter);
      return false;
    }
    host = record->host;
    token = timer->second;
    // Erased under the lock; the host stops the timer only afterwards, with the copied host value
    // and token.
    record->timers.erase(timer);
  }
  HostStopWindowTimer(host, timerId, token);
  return true;
}

void PostQuit(int exitCode) {
  {
    std::lock_guard<std::mutex> guard(State().lock);
    State().quitPending = true;
    State().quitCode = exitCode;
  }
  HostWakeLoop();
}

int RunMessageLoop() {
  HostPrepareLoop();
  int code = 0;
  while (!TakeQuit(&code)) HostHandleEvents(-1);
  return code;
}

LoopEnd RunNestedLoop(const std::function<bool()>& done, int64_t limitMs) {
  HostPrepareLoop();
  using Clock = std::chrono::steady_clock;
  const bool limited = limitMs >= 0;
  // Unused when not limited; 0 only keeps the expression valid.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? limitMs : 0);
  for (;;) {
    if (done && done()) return LoopEnd::kCondition;
    if (QuitPending()) return LoopEnd::kQuit;
    const Clock::time_point now = Clock::now();
    if (limited && now >= deadline) return LoopEnd::kTimeLimit;
    // Rounded up, so a wait that ends on time finds the deadline passed.
    HostHandleEvents(limited ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count() : -1);
  }
}

void SetCloseRequestHandler(std::function<void()> handler) {
  // An empty handler resets the shared one and tells the host to stop watching the signals.
  const bool watch = static_cast<bool>(handler);
  {
    std::lock_guard<std::mutex> guard(State().lock);
    if (watch) {
      State().closeHandler = std::make_shared<std::function<void()>>(std::move(handler));
    } else {
      State().closeHandler.reset();
    }
  }
  // Called after the lock is released, with the handler already stored or cleared.
  HostWatchCloseRequests(watch);
}

}  // namespace platform
