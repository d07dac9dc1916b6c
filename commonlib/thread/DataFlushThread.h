#pragma once
// Puts a file's written data on the disk on a worker thread of its own, so the main thread goes
// on meanwhile, and posts the outcome to the main thread. One flush at a time per object. The
// thread flushes through a handle of its own and touches nothing of the caller's: an outcome the
// caller no longer wants (Drop, or the object destroyed) reaches nobody, even when it was already
// posted.
//
//   m_flusher.Start(m_file.Duplicate(), &FlushFileData, &OnFlushed, this);

#include <cstdint>
#include <functional>

#include "commonlib/thread/RefPtr.h"
#include "commonlib/thread/RefThreadSafeBase.h"
#include "commonlib/thread/SimpleThread.h"
#include "platform/Files.h"

class CDataFlushThread : public CSimpleThread {
 public:
  // Flushes through the handle: true, or false with the last error set.
  using FlushFunction = std::function<bool(platform::File&)>;
  // Main thread: (user, whether the data is on the disk, the system error when it is not).
  using Callback = void (*)(void* user, bool flushed, uint32_t error);

  CDataFlushThread() = default;
  // Drops the flush in flight.
  ~CDataFlushThread() override;

  // Main thread. Flushes through file, which the thread owns from now on and closes before it
  // posts; callback(user, ...) then runs on the main thread unless Drop comes first. False when a
  // flush is in flight or no thread could start: then no callback comes.
  bool Start(platform::File file, FlushFunction flush, Callback callback, void* user);
  // Main thread. Gives up the flush in flight, if any: on return its thread has ended, its handle
  // is closed and its outcome will reach nobody.
  void Drop();
  // Main thread: a flush was started and its outcome has neither arrived nor been dropped.
  bool InFlight() const;

  void Run() override;

  // File::FlushData.
  static bool FlushFileData(platform::File& file);

 private:
  // One flush, shared by the caller and the thread.
  struct Job : CRefThreadSafeBase<Job> {
    platform::File file;
    FlushFunction flush;
    Callback callback = nullptr;
    void* user = nullptr;  // main thread only: cleared once the outcome is delivered or unwanted
  };
  static void Deliver(const CRefPtr<Job>& job, bool flushed, uint32_t error);

  CRefPtr<Job> m_job;
};
