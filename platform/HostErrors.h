#pragma once
// The host's part of platform/Errors.h: Errors.cpp keeps the last error and the errno table once,
// each backend hands the code on to the system where it has a last error of its own.

#include <cstdint>

namespace platform {

// Called with every code SetLastSystemError records.
void HostSetLastError(uint32_t code);

// For the failure paths of the backends: set the last error, then return false or the code.
bool FailWith(uint32_t code);
uint32_t ResultCode(uint32_t code);

}  // namespace platform
