#pragma once
// The main thread's event loop: message-only windows, posted and sent messages, registered
// messages, thread and window timers, the quit message and nested loops, and SIGINT/SIGTERM turned
// into a close request that the application handles on the main thread.
//
// Threading: the main thread is the one that runs the loop. Windows, timers, SendMessageTo and
// the loops are used on the main thread only. PostMessageTo, PostQuit and RegisterMessage may be
// called from any thread.
//
// Typical use:
//   platform::RegisterWindowClass(L"MyClass", &MyProc);
//   platform::WindowHandle w = platform::CreateMessageWindow(L"MyClass", this);
//   uintptr_t t = platform::SetThreadTimer(500, [] (uintptr_t id) { ... });
//   int code = platform::RunMessageLoop();        // until someone calls PostQuit(code)
//
// Timers and the loop limits run on real time (they do not follow a ManualClock).

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// A message-only window. Handles are never reused, so a stale handle stays invalid.
enum class WindowHandle : uint64_t { kNone = 0 };

// Message numbers. Below kFirstUserMessage the numbers are the loop's own.
constexpr uint32_t kDestroyMessage = 0x0002;    // the window is being destroyed (still valid)
constexpr uint32_t kCloseMessage = 0x0010;      // close request: wparam = the close result
constexpr uint32_t kFinalMessage = 0x0082;      // the last one a window's handler gets, once it is gone
constexpr uint32_t kKeyDownMessage = 0x0100;    // wparam = key code
constexpr uint32_t kSysCommandMessage = 0x0112; // wparam = one of the kSysCommand codes
constexpr uint32_t kTimerMessage = 0x0113;      // window timer fired: wparam = timer id
constexpr uint32_t kFirstUserMessage = 0x0400;  // application-defined messages start here
constexpr uint32_t kFirstRegisteredMessage = 0xC000;

// The wparam of kSysCommandMessage.
constexpr uintptr_t kSysCommandMinimize = 0xF020;
constexpr uintptr_t kSysCommandRestore = 0xF120;

// The window procedure: (window, message, wparam, lparam) -> result.
using WindowProcedure = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wparam,
                                     intptr_t lparam);

// Registers a class of message windows. Fails with kErrorClassAlreadyExists when the name is
// taken (the existing registration stays), with kErrorInvalidParameter for an empty name or a
// null procedure.
bool RegisterWindowClass(const std::wstring& className, WindowProcedure procedure);

// Removes a class registration. Fails with kErrorClassDoesNotExist for an unknown name and with
// kErrorClassHasWindows while a window of the class exists.
bool UnregisterWindowClass(const std::wstring& className);

// Creates a message-only window of a registered class; kNone (last error kErrorInvalidParameter)
// when the class is unknown.
WindowHandle CreateMessageWindow(const std::wstring& className, void* userData = nullptr);

// Destroys the window and its timers; messages still queued for it are dropped. False with
// kErrorInvalidWindowHandle for an invalid handle.
bool DestroyMessageWindow(WindowHandle window);

bool IsWindowValid(WindowHandle window);
void* GetWindowUserData(WindowHandle window);
bool SetWindowUserData(WindowHandle window, void* userData);

// The same number for the same name, process-wide; numbers are >= kFirstRegisteredMessage.
// 0 for an empty name.
uint32_t RegisterMessage(const std::wstring& name);

// Queues a message for the window's procedure (any thread). Messages are delivered in posting
// order. False with kErrorInvalidWindowHandle when the window does not exist (any more).
bool PostMessageTo(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Calls the window's procedure now, on the main thread, and returns its result; 0 with
// kErrorInvalidWindowHandle for an invalid window.
intptr_t SendMessageTo(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Number of posted messages for the window not yet delivered.
size_t PendingMessageCount(WindowHandle window);

// A timer without a window; the procedure gets the timer's id. Returns the id (never 0), or 0
// for a zero period or an empty procedure.
using TimerProcedure = std::function<void(uintptr_t timerId)>;
uintptr_t SetThreadTimer(uint32_t periodMs, TimerProcedure procedure);
bool KillThreadTimer(uintptr_t timerId);

// A window timer delivers kTimerMessage with wparam = id to the window every period. Setting an
// id the window already has restarts that timer with the new period.
bool SetWindowTimer(WindowHandle window, uintptr_t timerId, uint32_t periodMs);
bool KillWindowTimer(WindowHandle window, uintptr_t timerId);

// Asks the running loop to end with the code (any thread).
void PostQuit(int exitCode);

// Runs the loop until a quit arrives; consumes the quit and returns its code. Returns at once
// when a quit is already pending.
int RunMessageLoop();

enum class LoopEnd { kCondition, kQuit, kTimeLimit };

// A nested loop (modal boxes, tests): runs until `done` returns true, a quit arrives, or
// `limitMs` of real time pass (negative: no limit). `done` is checked before waiting and after
// each event the loop handles. A quit ends the nested loop and stays pending, so the outer
// RunMessageLoop ends as well.
LoopEnd RunNestedLoop(const std::function<bool()>& done, int64_t limitMs = -1);

// SIGINT and SIGTERM call the handler on the main thread, from the loop, instead of ending the
// process. An empty handler restores the default action of both signals.
void SetCloseRequestHandler(std::function<void()> handler);

}  // namespace platform
