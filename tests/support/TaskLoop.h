#pragma once
// Running the main thread's side of posted tasks in tests: the task queue is initialised on
// first use and the platform event loop runs until a condition holds.
//
//   ASSERT_TRUE(kvtest::RunTasksUntil([&] { return request.done; }));
//   kvtest::RunTasksFor(200);  // let whatever is in flight arrive
//   kvtest::RunSoon([] { skinui::Window::ModalWindow()->SimulateClick(L"btn_ok"); });

#include <functional>

namespace kvtest {

// Initialises the main-thread task queue (once per process).
void EnsureMainThreadTasks();

// Runs the loop until done() is true (checked first) or limitMs of real time passed; false on
// the time limit.
bool RunTasksUntil(const std::function<bool()>& done, int limitMs = 10000);

// Runs the loop for ms of real time.
void RunTasksFor(int ms);

// Runs the action once, from the next loop that runs (a modal loop started after this call, too).
void RunSoon(std::function<void()> action);

// Runs the loop until every task posted before the call has run; false on the time limit.
bool RunPostedTasks(int limitMs = 10000);

}  // namespace kvtest
