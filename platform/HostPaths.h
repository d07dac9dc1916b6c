#pragma once
// The host's part of platform/Paths.h: Paths.cpp keeps the drive table, its free-space caps and
// the reading of a Windows path's drive once; each backend maps paths and asks its file system.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Paths.h"

namespace platform {

bool IsDriveLetter(wchar_t c);  // an ASCII letter
wchar_t UpperDriveLetter(wchar_t c);
bool IsPathSeparator(wchar_t c);  // either slash

// The entries of a setting like "C=/dir;D=/other", split on ';' (empty ones included).
std::vector<std::string> SettingEntries(const std::string& text);

// Sets the last error to 3 (path not found) and returns false.
bool FailPathNotFound();

// The drive letter of a Windows path and the rest after it. A path without a drive takes the
// current directory's: "\a" starts at that drive's root, "a" at the current directory. False
// (last error 3) for an empty or UNC path, or when the current directory cannot be read.
bool SplitDrivePath(const std::wstring& windowsPath, wchar_t& letter, std::wstring& rest);

// The host's drives without free-space caps, in letter order.
std::vector<DriveMapping> HostDriveTable();

// The current directory as a Windows path ("X:\..."); false when it cannot be read.
bool HostCurrentDirectory(std::wstring& windowsPath);

// Bytes available to the caller on the file system that holds the path ("" is the current
// directory); false with the last error set.
bool HostFreeDiskSpace(const std::wstring& windowsPath, uint64_t& bytesAvailable);

}  // namespace platform
