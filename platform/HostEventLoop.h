#pragma once
// The host's part of platform/EventLoop.h. EventLoop.cpp keeps the classes, the windows with
// their user data, timers and counts of posted messages, the thread timers, the quit and the
// close-request handler once; each backend queues, times and waits with its own system.
//
// The host functions marked "under the lock" run while EventLoop.cpp holds its lock: they must
// not call back into it. The others run without it.

#include <cstdint>
#include <string>

#include "platform/EventLoop.h"

namespace platform {

// --- Called by the backend (EventLoop.cpp) ---

// The window whose host side is `host`; kNone when there is none.
WindowHandle WindowOfHost(uintptr_t host);
// The procedure of a live window; null when it is gone.
WindowProcedure LiveWindowProcedure(WindowHandle window);
// The same for a message PostMessageTo queued, which it counts off the window's pending ones.
WindowProcedure TakePostedMessage(WindowHandle window);
// Calls the thread timer's procedure; false when the timer is gone.
bool FireThreadTimer(uintptr_t timerId);
// Calls the close-request handler, when one is set.
void DeliverCloseRequest();

// --- Supplied by each backend ---

// Under the lock: the class in the system's own table, where it keeps one. False with the last
// error set.
bool HostRegisterClass(const std::wstring& className);
void HostUnregisterClass(const std::wstring& className);

// The system's side of a new window of the class: its handle in *host (0 where there is none).
// False with the last error set.
bool HostCreateWindow(const std::wstring& className, uintptr_t* host);
// After the window's timers are stopped; messages still queued for it find no window.
void HostDestroyWindow(uintptr_t host);

// A message number for a non-empty name, the same for the same name; 0 with the last error set.
uint32_t HostRegisterMessage(const std::wstring& name);

// Under the lock, from any thread: queues the message and wakes the loop. False with the last
// error set.
bool HostPostMessage(WindowHandle window, uintptr_t host, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Calls the window's procedure at once, on the loop's thread.
intptr_t HostSendMessage(WindowHandle window, uintptr_t host, WindowProcedure procedure, uint32_t message,
                         uintptr_t wparam, intptr_t lparam);

// Under the lock: starts a thread timer. Its id (never 0) and what the host needs to stop it in
// *token; 0 with the last error set.
uintptr_t HostStartThreadTimer(uint32_t periodMs, uintptr_t* token);
void HostStopThreadTimer(uintptr_t timerId, uintptr_t token);

// Under the lock: starts the window timer, or restarts it when the id runs already. False with
// the last error set.
bool HostStartWindowTimer(WindowHandle window, uintptr_t host, uintptr_t timerId, uint32_t periodMs,
                          uintptr_t* token);
// Lets go of the token of a timer a restart replaced.
void HostRetireWindowTimer(uintptr_t token);
void HostStopWindowTimer(uintptr_t host, uintptr_t timerId, uintptr_t token);

// From any thread: wakes the loop, so it looks at a quit.
void HostWakeLoop();
// Before a loop runs on this thread.
void HostPrepareLoop();
// Waits for the next events (at most waitMs; negative: no limit) and handles them.
void HostHandleEvents(int64_t waitMs);

// Whether the system's close requests (signals, console events) reach DeliverCloseRequest.
void HostWatchCloseRequests(bool watch);

}  // namespace platform
