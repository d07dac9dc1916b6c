#pragma once
// The host's part of platform/Files.h for File: Files.cpp keeps the handle's bookkeeping, its
// access checks and the transfer loops once; each backend makes the calls on one host handle.
// Every function that returns false has set the last error.

#include <cstdint>
#include <string>

#include "platform/Files.h"

namespace platform {

// Opens or creates the file by the options; the handle is never negative.
bool HostOpenFile(const std::wstring& path, const FileOpenOptions& options, int* handle);
bool HostCloseFile(int handle);
// A second handle on the same open file, not inherited by started processes.
bool HostDuplicateFile(int handle, int* duplicate);

// One transfer at the current position or at an offset (the position stays): the bytes moved in
// *done, 0 at the end of the file.
bool HostRead(int handle, void* buffer, uint32_t count, uint32_t* done);
bool HostWrite(int handle, const void* buffer, uint32_t count, uint32_t* done);
bool HostReadAt(int handle, int64_t offset, void* buffer, uint32_t count, uint32_t* done);
bool HostWriteAt(int handle, int64_t offset, const void* buffer, uint32_t count, uint32_t* done);

bool HostSeek(int handle, int64_t offset, SeekOrigin origin, int64_t* newPosition);
bool HostFileLength(int handle, int64_t* length);
bool HostSetFileLength(int handle, int64_t length);
bool HostFlushFile(int handle);
bool HostFlushFileData(int handle);
// The exclusive lock without waiting; false with 32 when another handle holds it.
bool HostLockFile(int handle);

}  // namespace platform
