#pragma once
// Puts a file's written data on the disk on a thread of its own, so the main thread goes on
// meanwhile, and posts the outcome to the main thread. One flush at a time per object. The
// thread flushes through a handle of its own and touches nothing but its job, so it can outlive
// the object: an outcome the caller no longer wants (Drop, Abandon, the object destroyed)
// reaches nobody, even when it was already posted.
//
//   m_flusher.Start(m_file.Duplicate(), &CDataFlushThread::FlushFileData, &OnFlushed, this);

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "commonlib/thread/RefPtr.h"
#include "commonlib/thread/RefThreadSafeBase.h"
#include "platform/Files.h"

class CDataFlushThread {
 public:
  // Flushes through the handle: true, or false with the last error set.
  using FlushFunction = std::function<bool(platform::File&)>;
  // Main thread: (user, whether the data is on the disk, the system error when it is not).
  using Callback = void (*)(void* user, bool flushed, uint32_t error);

  CDataFlushThread() = default;
  // Abandons the flush in flight.
  ~CDataFlushThread();
  CDataFlushThread(const CDataFlushThread&) = delete;
  CDataFlushThread& operator=(const CDataFlushThread&) = delete;

  // Main thread. Flushes through file, which the thread owns from now on and closes before it
  // posts; callback(user, ...) then runs on the main thread unless the flush is given up first.
  // False when a flush is in flight or no thread could start: then no callback comes.
  bool Start(platform::File file, FlushFunction flush, Callback callback, void* user);
  // Main thread. Gives up the flush in flight, if any, and waits for its thread: on return the
  // thread's handle (and the lock it shares) is closed.
  void Drop();
  // Main thread. Gives up the flush in flight, if any, without waiting: the thread finishes on
  // its own and posts nothing. A later Start or Drop waits for it.
  void Abandon();
  // Main thread: a flush was started and its outcome has neither arrived nor been given up.
  bool InFlight() const;

  // File::FlushData.
  static bool FlushFileData(platform::File& file);

 private:
  // One flush, shared by the caller and the thread.
  struct Job : CRefThreadSafeBase<Job> {
    platform::File file;
    FlushFunction flush;
    Callback callback = nullptr;
    void* user = nullptr;  // main thread only: cleared once the outcome is delivered or unwanted
    std::atomic<bool> abandoned{false};
  };
  static void Run(const CRefPtr<Job>& job);
  static void Deliver(const CRefPtr<Job>& job, bool flushed, uint32_t error);

  CRefPtr<Job> m_job;
  std::thread m_thread;
};
