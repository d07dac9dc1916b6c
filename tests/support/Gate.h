#pragma once
// A one-way latch another thread waits on, so that a test decides when that thread goes on
// without any timing. Opened on destruction, so a failing test never leaves a thread blocked.
//
//   kvtest::Gate release;
//   ... a worker calls release.Wait() ...
//   release.Open();

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kvtest {

class Gate {
 public:
  Gate() = default;
  ~Gate() { Open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void Open() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_changed.wait(hold, [this] { return m_open; });
  }
  // A bound for waits on something that may never get there; false when the limit passed.
  bool WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, limit, [this] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

}  // namespace kvtest
