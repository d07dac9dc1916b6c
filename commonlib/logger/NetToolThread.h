#pragma once
// The worker thread of the slow network diagnostics: runs queued CNetToolTask objects one at a
// time, in queue order, and deletes each after it ran. The thread ends when the queue is empty;
// the next start function starts it again. One per process.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "commonlib/logger/CSingleton.h"
#include "commonlib/logger/NetToolTask.h"
#include "commonlib/thread/SimpleThread.h"

class CNetToolThread : public CSimpleThread, public CSingleton<CNetToolThread> {
 public:
  static constexpr uint32_t kExitWaitMs = 100;

  CNetToolThread();
  ~CNetToolThread() override;

  // Main thread. The thread owns the task from now on.
  void AddTask(CNetToolTask* task);
  // Starts the thread unless it runs. A thread that has already found the queue empty and is
  // leaving is waited for and started anew, so a task added meanwhile is not left behind.
  bool CreateThread() override;
  // Tasks still queued are dropped without running; a running one is told to stop.
  bool DestroyThread(uint32_t timeoutMs) override;
  void Run() override;

  size_t QueuedTasks() const;

 private:
  // Shared with the thread, so a thread that outlives a bounded stop still holds what it uses.
  struct Shared {
    std::mutex lock;
    std::deque<std::unique_ptr<CNetToolTask>> tasks;
    bool leaving = false;
    std::atomic<bool> stop{false};
  };

  std::shared_ptr<Shared> m_shared;
};

// Queues a name look-up of host against servers (";"-separated) with callback and user, and starts
// the thread. False when user is null or host is shorter than 3 characters.
bool StartNameLookUp(void* user, CNetToolThread* thread, const std::string& host, const std::string& servers,
                     CNetToolTask::Callback callback);
