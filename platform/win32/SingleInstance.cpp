#include <windows.h>

#include "platform/Errors.h"
#include "platform/HostSingleInstance.h"

namespace platform {

// A named mutex: the name exists while a handle on it is open, and the system closes the handles
// of a process that ends, however it ends. The handle is not inherited, so the processes this one
// starts never keep the name alive.
uint32_t HostTakeInstanceLock(const std::wstring& name, int* handle) {
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return GetLastError();
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return kErrorAlreadyExists;
  }
  *handle = HandleToLong(mutex);
  return kErrorSuccess;
}

void HostReleaseInstanceLock(int handle) { CloseHandle(LongToHandle(handle)); }

}  // namespace platform
