#pragma once
// Base of the worker threads. CreateThread starts Run() on a new thread; DestroyThread sets the
// stop flag and waits (bounded) for Run() to return. Run() polls StopRequested() at least every
// 100 ms. A thread is never killed: when the bounded wait runs out the thread is detached, and
// from then on the subclass's Run() must touch only what it owns.
// The thread must have ended (DestroyThread) before the object is destroyed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class CSimpleThread {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  CSimpleThread() = default;
  CSimpleThread(const CSimpleThread&) = delete;
  CSimpleThread& operator=(const CSimpleThread&) = delete;

  // Always true. Waits at most timeoutMs (kInfinite: no limit); from the thread itself: no wait.
  virtual bool DestroyThread(uint32_t timeoutMs);
  // True when a thread runs (started now or already running), false when it could not start.
  virtual bool CreateThread();
  virtual void Run() = 0;
  // Detaches a thread that still runs (it must not: call DestroyThread first).
  virtual ~CSimpleThread();

  uint32_t ThreadId() const { return m_threadId.load(); }
  bool StopRequested() const { return m_stop.load(); }
  // True while a started thread has not left Run().
  bool IsRunning() const;

 protected:
  std::atomic<bool> m_stop{false};

 private:
  struct State;
  static void Routine(CSimpleThread* self, std::shared_ptr<State> state);
  bool WaitForEnd(uint32_t timeoutMs);
  void Forget();

  std::thread m_thread;
  std::shared_ptr<State> m_state;
  std::atomic<uint32_t> m_threadId{0};
};
