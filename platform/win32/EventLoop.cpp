#include <windows.h>

#include <algorithm>

#include "platform/Errors.h"
#include "platform/HostEventLoop.h"

namespace platform {

namespace {

// Thread messages of the loop itself (no window): a wake-up for a quit posted from any thread,
// and a close request from the console's control handler thread.
constexpr UINT kWakeMessage = WM_APP + 0x3F0;
constexpr UINT kCloseRequestMessage = WM_APP + 0x3F1;

// The thread that runs the loop: the one that loads the program (static initialisation), with
// its message queue made at once so that other threads can post to it from the start.
DWORD MakeMainThreadQueue() {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  return GetCurrentThreadId();
}
const DWORD g_mainThread = MakeMainThreadQueue();

bool g_ctrlHandlerInstalled = false;

HWND WindowOf(uintptr_t host) { return reinterpret_cast<HWND>(host); }

bool FailFromLastError() {
  SetLastSystemError(GetLastError());
  return false;
}

LRESULT CALLBACK SharedWindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  const WindowHandle window = WindowOfHost(reinterpret_cast<uintptr_t>(hwnd));
  const WindowProcedure procedure = LiveWindowProcedure(window);
  // The system's own messages while the window is made or taken down go their default way.
  if (procedure == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return procedure(window, message, wparam, lparam);
}

void CALLBACK ThreadTimerFired(HWND, UINT, UINT_PTR id, DWORD) { FireThreadTimer(id); }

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
      PostQuit(static_cast<int>(msg.wParam));
      return;
    }
    if (msg.message == kCloseRequestMessage) {
      DeliverCloseRequest();
      return;
    }
    if (msg.message == kWakeMessage) return;
  } else if (msg.message != WM_TIMER) {
    const WindowHandle window = WindowOfHost(reinterpret_cast<uintptr_t>(msg.hwnd));
    if (TakePostedMessage(window) == nullptr) return;  // posted before its window went away
  }
  DispatchMessageW(&msg);
}

HINSTANCE Module() { return GetModuleHandleW(nullptr); }

}  // namespace

bool HostRegisterClass(const std::wstring& className) {
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof(cls);
  cls.lpfnWndProc = SharedWindowProcedure;
  cls.hInstance = Module();
  cls.lpszClassName = className.c_str();
  return RegisterClassExW(&cls) != 0 ? true : FailFromLastError();
}

void HostUnregisterClass(const std::wstring& className) { UnregisterClassW(className.c_str(), Module()); }

bool HostCreateWindow(const std::wstring& className, uintptr_t* host) {
  const HWND hwnd = CreateWindowExW(0, className.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Module(), nullptr);
  if (hwnd == nullptr) return FailFromLastError();
  *host = reinterpret_cast<uintptr_t>(hwnd);
  return true;
}

// Its queued messages find no window any more and are dropped.
void HostDestroyWindow(uintptr_t host) { DestroyWindow(WindowOf(host)); }

uint32_t HostRegisterMessage(const std::wstring& name) {
  const UINT message = RegisterWindowMessageW(name.c_str());
  if (message == 0) SetLastSystemError(GetLastError());
  return message;
}

bool HostPostMessage(WindowHandle, uintptr_t host, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return PostMessageW(WindowOf(host), message, wparam, lparam) ? true : FailFromLastError();
}

intptr_t HostSendMessage(WindowHandle, uintptr_t host, WindowProcedure, uint32_t message, uintptr_t wparam,
                         intptr_t lparam) {
  return SendMessageW(WindowOf(host), message, wparam, lparam);
}

uintptr_t HostStartThreadTimer(uint32_t periodMs, uintptr_t* token) {
  const UINT_PTR id = SetTimer(nullptr, 0, periodMs, ThreadTimerFired);
  if (id == 0) SetLastSystemError(GetLastError());
  *token = 0;
  return id;
}

void HostStopThreadTimer(uintptr_t timerId, uintptr_t) { KillTimer(nullptr, timerId); }

// The same id again restarts that timer with the new period.
bool HostStartWindowTimer(WindowHandle, uintptr_t host, uintptr_t timerId, uint32_t periodMs, uintptr_t* token) {
  if (SetTimer(WindowOf(host), timerId, periodMs, nullptr) == 0) return FailFromLastError();
  *token = 0;
  return true;
}

// The restart took the timer's place itself.
void HostRetireWindowTimer(uintptr_t) {}

void HostStopWindowTimer(uintptr_t host, uintptr_t timerId, uintptr_t) { KillTimer(WindowOf(host), timerId); }

void HostWakeLoop() { PostThreadMessageW(g_mainThread, kWakeMessage, 0, 0); }

void HostPrepareLoop() {}

void HostHandleEvents(int64_t waitMs) {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    const DWORD wait = waitMs < 0 ? INFINITE : static_cast<DWORD>(std::min<int64_t>(waitMs, INFINITE - 1));
    MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return;
  }
  Handle(msg);
}

void HostWatchCloseRequests(bool watch) {
  if (watch && !g_ctrlHandlerInstalled) {
    g_ctrlHandlerInstalled = SetConsoleCtrlHandler(ConsoleControl, TRUE) != 0;
  } else if (!watch && g_ctrlHandlerInstalled) {
    SetConsoleCtrlHandler(ConsoleControl, FALSE);
    g_ctrlHandlerInstalled = false;
  }
}

}  // namespace platform
