#include "platform/HostErrors.h"

namespace platform {

// This host has no last error of its own beside errno, which stays the run-time's.
void HostSetLastError(uint32_t) {}

}  // namespace platform
