/*
 * Runs the tool thread over a queue kept in a Shared block, and the thread holds its own reference
 * to that block. AddTask appends under the lock. Run pops and runs tasks until the queue is empty
 * or stop is set, then marks itself leaving. DestroyThread sets stop on the current block and
 * swaps in a new one, so a thread still running after the timeout keeps the old block.
 */
#include "commonlib/logger/NetToolThread.h"

#include "commonlib/logger/NSLookUpTask.h"

namespace {
// Hosts shorter than this, e.g. "ab", are rejected by StartNameLookUp.
constexpr size_t kMinHostLength = 3;
}  // namespace

CNetToolThread::CNetToolThread() : m_shared(std::make_shared<Shared>()) {}

CNetToolThread::~CNetToolThread() { DestroyThread(kExitWaitMs); }

void CNetToolThread::AddTask(CNetToolTask* task) {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  m_shared->tasks.emplace_back(task);
}

size_t CNetToolThread::QueuedTasks() const {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  return m_shared->tasks.size();
}

bool CNetToolThread::CreateThread() {
  bool leaving = false;
  {
    std::lock_guard<std::mutex> guard(m_shared->lock);
    leaving = m_shared->leaving;
  }
  if (leaving) {
    // It has left its loop and only returns now: the wait is short.
    CSimpleThread::DestroyThread(kInfinite);
    std::lock_guard<std::mutex> guard(m_shared->lock);
    m_shared->leaving = false;
  }
  return CSimpleThread::CreateThread();
}

bool CNetToolThread::DestroyThread(uint32_t timeoutMs) {
  std::shared_ptr<Shared> old = m_shared;
  old->stop = true;
  bool result = CSimpleThread::DestroyThread(timeoutMs);
  // Every stop leaves a fresh block with an empty queue and a cleared flag; the old block's tasks
  // go with its last reference.
  m_shared = std::make_shared<Shared>();
  return result;
}

void CNetToolThread::Run() {
  // Taken first: from here on the thread touches only the shared part.
  std::shared_ptr<Shared> shared = m_shared;
  for (;;) {
    std::unique_ptr<CNetToolTask> task;
    {
      std::lock_guard<std::mutex> guard(shared->lock);
      // Stop is checked only between tasks; a running task sees it through its own stop flag.
      if (shared->tasks.empty() || shared->stop) {
        shared->leaving = true;
        return;
      }
      task = std::move(shared->tasks.front());
      shared->tasks.pop_front();
    }
    // The flag points into the block that this thread's local reference keeps alive while the task
    // runs.
    task->SetStopFlag(&shared->stop);
    task->Run();
  }
}

bool StartNameLookUp(void* user, CNetToolThread* thread, const std::string& host, const std::string& servers,
                     CNetToolTask::Callback callback) {
  if (!user || !thread || host.size() < kMinHostLength) return false;
  thread->AddTask(new CNSLookUpTask(host, servers, callback, user));
  // This comes after AddTask, so a thread started here finds the task in the queue.
  return thread->CreateThread();
}
