#include <windows.h>

#include "platform/HostErrors.h"

namespace platform {

// GetLastError tells the same as LastSystemError, for code that asks the system.
void HostSetLastError(uint32_t code) { ::SetLastError(code); }

}  // namespace platform
