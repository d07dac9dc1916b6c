/*
 * Takes the named lock in the constructor and keeps its descriptor until Release or destruction;
 * m_fd is -1 whenever no lock is held.
 */
#include "platform/SingleInstance.h"

#include "platform/Errors.h"
#include "platform/HostSingleInstance.h"

namespace platform {

SingleInstance::SingleInstance(const std::wstring& name) {
  // An empty name fails without asking the host.
  m_error = name.empty() ? static_cast<uint32_t>(kErrorInvalidParameter) : HostTakeInstanceLock(name, &m_fd);
  if (m_error != kErrorSuccess) m_fd = -1;
  SetLastSystemError(m_error);
}

SingleInstance::~SingleInstance() { Release(); }

void SingleInstance::Release() {
  if (m_fd < 0) return;
  HostReleaseInstanceLock(m_fd);
  m_fd = -1;
}

}  // namespace platform
