#include "platform/EventLoop.h"

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/Errors.h"

namespace platform {

namespace {

// Thread messages of the loop itself (no window): a wake-up for a quit posted from any thread,
// and a close request from the console's control handler thread.
constexpr UINT kWakeMessage = WM_APP + 0x3F0;
constexpr UINT kCloseRequestMessage = WM_APP + 0x3F1;

struct WindowRecord {
  std::wstring className;
  WindowProcedure procedure = nullptr;
  void* userData = nullptr;
  HWND hwnd = nullptr;
  std::map<uintptr_t, bool> timers;
  size_t pending = 0;  // posted through PostMessageTo, not yet taken from the queue
};

struct ThreadTimer {
  std::shared_ptr<TimerProcedure> procedure;
};

// Everything the loop shares between threads. Procedures and handlers are never called with
// the lock held, so they may use this API freely.
struct LoopState {
  std::mutex lock;
  std::map<std::wstring, WindowProcedure> classes;
  std::unordered_map<uint64_t, WindowRecord> windows;
  std::unordered_map<HWND, uint64_t> byHandle;
  uint64_t nextWindow = 1;
  std::map<uintptr_t, ThreadTimer> threadTimers;
  bool quitPending = false;
  int quitCode = 0;
  std::shared_ptr<std::function<void()>> closeHandler;
  bool ctrlHandlerInstalled = false;
};

LoopState& State() {
  static LoopState* state = new LoopState;  // outlives static destructors of other objects
  return *state;
}

// The thread that runs the loop: the one that loads the program (static initialisation), with
// its message queue made at once so that other threads can post to it from the start.
DWORD MakeMainThreadQueue() {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  return GetCurrentThreadId();
}
const DWORD g_mainThread = MakeMainThreadQueue();

void Wake() { PostThreadMessageW(g_mainThread, kWakeMessage, 0, 0); }

LRESULT CALLBACK SharedWindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  WindowProcedure procedure = nullptr;
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    auto handle = State().byHandle.find(hwnd);
    if (handle != State().byHandle.end()) {
      id = handle->second;
      auto it = State().windows.find(id);
      if (it != State().windows.end()) procedure = it->second.procedure;
    }
  }
  // The system's own messages while the window is made or taken down go their default way.
  if (procedure == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return procedure(static_cast<WindowHandle>(id), message, wparam, lparam);
}

void CALLBACK ThreadTimerFired(HWND, UINT, UINT_PTR id, DWORD) {
  std::shared_ptr<TimerProcedure> procedure;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    auto it = State().threadTimers.find(id);
    if (it == State().threadTimers.end()) return;
    procedure = it->second.procedure;
  }
  (*procedure)(id);
}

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

void SetQuit(int code) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().quitPending = true;
  State().quitCode = code;
}

void CloseRequested() {
  std::shared_ptr<std::function<void()>> handler;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    handler = State().closeHandler;
  }
  if (handler) (*handler)();
}

// Runs on a thread of its own that the system starts; the request is handed to the loop.
BOOL WINAPI ConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      PostThreadMessageW(g_mainThread, kCloseRequestMessage, 0, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

// Handles one message taken from the queue.
void Handle(MSG& msg) {
  if (msg.hwnd == nullptr) {
    if (msg.message == WM_QUIT) {
      SetQuit(static_cast<int>(msg.wParam));
      return;
    }
    if (msg.message == kCloseRequestMessage) {
      CloseRequested();
      return;
    }
    if (msg.message == kWakeMessage) return;
  } else if (msg.message != WM_TIMER) {
    std::lock_guard<std::mutex> guard(State().lock);
    auto handle = State().byHandle.find(msg.hwnd);
    if (handle == State().byHandle.end()) return;  // posted before its window went away
    auto it = State().windows.find(handle->second);
    if (it != State().windows.end() && it->second.pending > 0) --it->second.pending;
  }
  DispatchMessageW(&msg);
}

// Waits for the next message (at most waitMs) and handles it; false when none came.
bool HandleNext(DWORD waitMs) {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    MsgWaitForMultipleObjectsEx(0, nullptr, waitMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  }
  Handle(msg);
  return true;
}

HINSTANCE Module() { return GetModuleHandleW(nullptr); }

}  // namespace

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
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof(cls);
  cls.lpfnWndProc = SharedWindowProcedure;
  cls.hInstance = Module();
  cls.lpszClassName = className.c_str();
  if (RegisterClassExW(&cls) == 0) {
    SetLastSystemError(GetLastError());
    return false;
  }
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
  for (const auto& [id, record] : State().windows) {
    if (record.className != className) continue;
    SetLastSystemError(kErrorClassHasWindows);
    return false;
  }
  UnregisterClassW(className.c_str(), Module());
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
  const HWND hwnd = CreateWindowExW(0, className.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Module(), nullptr);
  if (hwnd == nullptr) {
    SetLastSystemError(GetLastError());
    return WindowHandle::kNone;
  }
  std::lock_guard<std::mutex> guard(State().lock);
  const uint64_t id = State().nextWindow++;
  WindowRecord& record = State().windows[id];
  record.className = className;
  record.procedure = State().classes[className];
  record.userData = userData;
  record.hwnd = hwnd;
  State().byHandle[hwnd] = id;
  return static_cast<WindowHandle>(id);
}

bool DestroyMessageWindow(WindowHandle window) {
  HWND hwnd = nullptr;
  std::map<uintptr_t, bool> timers;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    auto it = State().windows.find(static_cast<uint64_t>(window));
    if (it == State().windows.end()) {
      SetLastSystemError(kErrorInvalidWindowHandle);
      return false;
    }
    hwnd = it->second.hwnd;
    timers.swap(it->second.timers);
    State().byHandle.erase(hwnd);
    State().windows.erase(it);
  }
  for (const auto& [id, unused] : timers) KillTimer(hwnd, id);
  // Its queued messages find no window any more and are dropped.
  DestroyWindow(hwnd);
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
  const UINT message = RegisterWindowMessageW(name.c_str());
  if (message == 0) SetLastSystemError(GetLastError());
  return message;
}

bool PostMessageTo(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  std::lock_guard<std::mutex> guard(State().lock);
  auto it = State().windows.find(static_cast<uint64_t>(window));
  if (it == State().windows.end()) {
    SetLastSystemError(kErrorInvalidWindowHandle);
    return false;
  }
  // Posted under the lock, so the count and the queue agree for the loop that takes it.
  if (!PostMessageW(it->second.hwnd, message, wparam, lparam)) {
    SetLastSystemError(GetLastError());
    return false;
  }
  ++it->second.pending;
  return true;
}

intptr_t SendMessageTo(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  HWND hwnd = nullptr;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    auto it = State().windows.find(static_cast<uint64_t>(window));
    if (it == State().windows.end()) {
      SetLastSystemError(kErrorInvalidWindowHandle);
      return 0;
    }
    hwnd = it->second.hwnd;
  }
  return SendMessageW(hwnd, message, wparam, lparam);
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
  const UINT_PTR id = SetTimer(nullptr, 0, periodMs, ThreadTimerFired);
  if (id == 0) {
    SetLastSystemError(GetLastError());
    return 0;
  }
  State().threadTimers[id].procedure = std::make_shared<TimerProcedure>(std::move(procedure));
  return id;
}

bool KillThreadTimer(uintptr_t timerId) {
  {
    std::lock_guard<std::mutex> guard(State().lock);
    auto it = State().threadTimers.find(timerId);
    if (it == State().threadTimers.end()) {
      SetLastSystemError(kErrorInvalidParameter);
      return false;
    }
    State().threadTimers.erase(it);
  }
  KillTimer(nullptr, timerId);
  return true;
}

bool SetWindowTimer(WindowHandle window, uintptr_t timerId, uint32_t periodMs) {
  if (periodMs == 0) {
    SetLastSystemError(kErrorInvalidParameter);
    return false;
  }
  std::lock_guard<std::mutex> guard(State().lock);
  auto it = State().windows.find(static_cast<uint64_t>(window));
  if (it == State().windows.end()) {
    SetLastSystemError(kErrorInvalidWindowHandle);
    return false;
  }
  // The same id again restarts that timer with the new period.
  if (SetTimer(it->second.hwnd, timerId, periodMs, nullptr) == 0) {
    SetLastSystemError(GetLastError());
    return false;
  }
  it->second.timers[timerId] = true;
  return true;
}

bool KillWindowTimer(WindowHandle window, uintptr_t timerId) {
  HWND hwnd = nullptr;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    auto it = State().windows.find(static_cast<uint64_t>(window));
    if (it == State().windows.end()) {
      SetLastSystemError(kErrorInvalidWindowHandle);
      return false;
    }
    if (it->second.timers.erase(timerId) == 0) {
      SetLastSystemError(kErrorInvalidParameter);
      return false;
    }
    hwnd = it->second.hwnd;
  }
  KillTimer(hwnd, timerId);
  return true;
}

void PostQuit(int exitCode) {
  SetQuit(exitCode);
  Wake();
}

int RunMessageLoop() {
  int code = 0;
  while (!TakeQuit(&code)) HandleNext(INFINITE);
  return code;
}

LoopEnd RunNestedLoop(const std::function<bool()>& done, int64_t limitMs) {
  const bool limited = limitMs >= 0;
  const ULONGLONG deadline = GetTickCount64() + (limited ? static_cast<ULONGLONG>(limitMs) : 0);
  for (;;) {
    if (done && done()) return LoopEnd::kCondition;
    if (QuitPending()) return LoopEnd::kQuit;
    const ULONGLONG now = GetTickCount64();
    if (limited && now >= deadline) return LoopEnd::kTimeLimit;
    HandleNext(limited ? static_cast<DWORD>(deadline - now) : INFINITE);
  }
}

void SetCloseRequestHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> guard(State().lock);
  LoopState& state = State();
  if (handler) {
    state.closeHandler = std::make_shared<std::function<void()>>(std::move(handler));
    if (!state.ctrlHandlerInstalled) state.ctrlHandlerInstalled = SetConsoleCtrlHandler(ConsoleControl, TRUE) != 0;
  } else {
    state.closeHandler.reset();
    if (state.ctrlHandlerInstalled) SetConsoleCtrlHandler(ConsoleControl, FALSE);
    state.ctrlHandlerInstalled = false;
  }
}

}  // namespace platform
