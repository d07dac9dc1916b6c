#include "platform/SingleInstance.h"

#include <windows.h>

#include "platform/Errors.h"

namespace platform {

namespace {

HANDLE ToHandle(int value) { return LongToHandle(value); }
int FromHandle(HANDLE handle) { return HandleToLong(handle); }

}  // namespace

// A named mutex: the name exists while a handle on it is open, and the system closes the handles
// of a process that ends, however it ends. The handle is not inherited, so the processes this one
// starts never keep the name alive.
SingleInstance::SingleInstance(const std::wstring& name) {
  if (name.empty()) {
    m_error = kErrorInvalidParameter;
    SetLastSystemError(m_error);
    return;
  }
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) {
    m_error = GetLastError();
    SetLastSystemError(m_error);
    return;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    m_error = kErrorAlreadyExists;
    SetLastSystemError(m_error);
    return;
  }
  m_fd = FromHandle(mutex);
  m_error = kErrorSuccess;
}

SingleInstance::~SingleInstance() { Release(); }

void SingleInstance::Release() {
  if (m_fd < 0) return;
  CloseHandle(ToHandle(m_fd));
  m_fd = -1;
}

}  // namespace platform
