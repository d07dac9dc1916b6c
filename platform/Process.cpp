/*
 * Lifetime of a Process handle: destruction closes it, and a move hands over the pid, pidfd and
 * child bookkeeping, leaving the source with pid 0.
 */
#include "platform/Process.h"

#include <utility>

namespace platform {

Process::~Process() { Close(); }

// The members start at their defaults, so the Close inside the assignment has nothing to release.
Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  if (this == &other) return *this;
  Close();
  m_pid = other.m_pid;
  m_pidFd = other.m_pidFd;
  m_isChild = other.m_isChild;
  m_reaped = other.m_reaped;
  m_waitStatus = other.m_waitStatus;
  m_startTime = other.m_startTime;
  other.m_pid = 0;
  other.m_pidFd = -1;
  other.m_isChild = false;
  other.m_reaped = false;
  return *this;
}

}  // namespace platform
