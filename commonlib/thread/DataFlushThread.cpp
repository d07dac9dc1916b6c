#include "commonlib/thread/DataFlushThread.h"

#include <system_error>
#include <utility>

#include "commonlib/thread/MainThreadTasks.h"
#include "platform/Errors.h"

// A flush cannot watch a stop flag, so its thread is never waited for against a time limit: it
// owns everything it touches, and one still flushing when the object goes is let go.
CDataFlushThread::~CDataFlushThread() {
  Abandon();
  if (m_thread.joinable()) m_thread.detach();
}

bool CDataFlushThread::FlushFileData(platform::File& file) { return file.FlushData(); }

bool CDataFlushThread::Start(platform::File file, FlushFunction flush, Callback callback, void* user) {
  if (InFlight()) return false;
  // The previous thread has posted its outcome and is on its way out, or was given up.
  if (m_thread.joinable()) m_thread.join();
  CRefPtr<Job> job(new Job);
  job->file = std::move(file);
  job->flush = std::move(flush);
  job->callback = callback;
  job->user = user;
  try {
    m_thread = std::thread(&CDataFlushThread::Run, job);
  } catch (const std::system_error&) {
    return false;
  }
  m_job = job;
  return true;
}

void CDataFlushThread::Drop() {
  if (m_job) m_job->user = nullptr;
  if (m_thread.joinable()) m_thread.join();
  m_job.reset();
}

void CDataFlushThread::Abandon() {
  if (!m_job) return;
  m_job->user = nullptr;
  m_job->abandoned = true;
  m_job.reset();
}

bool CDataFlushThread::InFlight() const { return m_job && m_job->user != nullptr; }

void CDataFlushThread::Run(const CRefPtr<Job>& job) {
  platform::SetLastSystemError(0);
  const bool flushed = job->flush(job->file);
  const uint32_t error = flushed ? 0 : platform::LastSystemError();
  // The handle shares the caller's lock: closed before the caller can learn the outcome.
  job->file.Close();
  if (job->abandoned) return;
  using ResultTask = MainThreadTask3<CRefPtr<Job>, const CRefPtr<Job>&, bool, bool, uint32_t, uint32_t>;
  PostMainThreadTask(CRefPtr<MainThreadTaskBase>(new ResultTask(&CDataFlushThread::Deliver, job, flushed, error)));
}

void CDataFlushThread::Deliver(const CRefPtr<Job>& job, bool flushed, uint32_t error) {
  void* user = std::exchange(job->user, nullptr);
  if (user) job->callback(user, flushed, error);
}
