#pragma once
// The host's part of platform/SingleInstance.h: SingleInstance.cpp checks the name and records
// the outcome once, each backend takes and drops the lock itself.

#include <cstdint>
#include <string>

namespace platform {

// Takes the lock of a non-empty name: 0 with its handle in *handle (never negative),
// kErrorAlreadyExists when another holder has it, or the code of what failed.
uint32_t HostTakeInstanceLock(const std::wstring& name, int* handle);

// Drops a lock HostTakeInstanceLock took.
void HostReleaseInstanceLock(int handle);

}  // namespace platform
