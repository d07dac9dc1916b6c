#pragma once
// The queue of tasks for the main thread. Workers post tasks; the main thread runs them, in
// posting order, when the wake-up message reaches the task window: in batches of at most 50 ms,
// so other events are served in between. One wake-up is posted per empty -> non-empty change.
//
//   CRefPtr<MainThreadTaskBase> task(new MainThreadTask2<...>(&OnDone, transfer, code));
//   PostMainThreadTask(task);

#include "commonlib/thread/MainThreadTask2.h"
#include "commonlib/thread/MainThreadTask3.h"
#include "commonlib/thread/MainThreadTask4.h"
#include "commonlib/thread/MainThreadTaskBase.h"
#include "commonlib/thread/RefPtr.h"
#include "platform/EventLoop.h"

// Main thread, at start-up: creates the task window and registers the wake-up message. When the
// window cannot be made (a few tries), the queue runs on a 10 ms thread timer instead. False when
// neither works: every posted task would be dropped and no worker's report (a transfer's start or
// end, a flush result) would ever arrive, so a caller must not go on. A second call does nothing.
bool InitMainThreadTasks();
// The same with the timer from the start, no window (what the above falls back to).
bool InitMainThreadTasksOnTimer();

// Any thread. Queues the task (the queue keeps a reference).
void PostMainThreadTask(const CRefPtr<MainThreadTaskBase>& task);

// Main thread: runs queued tasks until the queue is empty or a batch has taken over 50 ms (then
// it posts a new wake-up and returns).
void RunMainThreadTasks();

// Main thread, last step of shut-down: releases queued tasks without running them and destroys
// the task window. Posts after this are dropped (released at once).
void ShutdownMainThreadTasks();

// The task window (kNone before init / after shut-down / on the timer), for tests and diagnostics.
platform::WindowHandle MainThreadTaskWindow();
