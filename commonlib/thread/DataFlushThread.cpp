#include "commonlib/thread/DataFlushThread.h"

#include <utility>

#include "commonlib/thread/MainThreadTasks.h"
#include "platform/Errors.h"

CDataFlushThread::~CDataFlushThread() { Drop(); }

bool CDataFlushThread::FlushFileData(platform::File& file) { return file.FlushData(); }

bool CDataFlushThread::Start(platform::File file, FlushFunction flush, Callback callback, void* user) {
  if (InFlight()) return false;
  // The previous thread has posted its outcome and is on its way out.
  DestroyThread(kInfinite);
  CRefPtr<Job> job(new Job);
  job->file = std::move(file);
  job->flush = std::move(flush);
  job->callback = callback;
  job->user = user;
  m_job = job;
  if (CreateThread()) return true;
  m_job.reset();
  return false;
}

// A flush cannot watch a stop flag; the wait is the one a flush on the caller's thread would have
// taken, and the lock the thread's handle shares is free again afterwards.
void CDataFlushThread::Drop() {
  if (m_job) m_job->user = nullptr;
  DestroyThread(kInfinite);
  m_job.reset();
}

bool CDataFlushThread::InFlight() const { return m_job && m_job->user != nullptr; }

void CDataFlushThread::Run() {
  // Taken before anything else: from here on the thread touches only the job.
  CRefPtr<Job> job = m_job;
  if (!job) return;
  platform::SetLastSystemError(0);
  const bool flushed = job->flush(job->file);
  const uint32_t error = flushed ? 0 : platform::LastSystemError();
  // The caller's lock is shared with this handle: closed before the caller can learn the outcome.
  job->file.Close();
  using ResultTask = MainThreadTask3<CRefPtr<Job>, const CRefPtr<Job>&, bool, bool, uint32_t, uint32_t>;
  PostMainThreadTask(CRefPtr<MainThreadTaskBase>(new ResultTask(&CDataFlushThread::Deliver, job, flushed, error)));
}

void CDataFlushThread::Deliver(const CRefPtr<Job>& job, bool flushed, uint32_t error) {
  void* user = std::exchange(job->user, nullptr);
  if (user) job->callback(user, flushed, error);
}
