#pragma once
// The backend's own helper: a Windows path made absolute and normal by the rules of Paths.h,
// ready for the wide Win32 calls.

#include <string>

namespace platform::win32 {

// Whether the letter names a drive, asked by the letter's own name: under Wine, GetLogicalDrives
// lists the drives one entry at a time, and while another process defines or removes a drive the
// list skips drives that are there (C: among them).
bool DriveLetterDefined(wchar_t letter);

// False (last error 3) for an empty or UNC path, or a drive that does not exist.
bool WidePath(const std::wstring& windowsPath, std::wstring& full);

// The calling thread's Win32 error as the last system error; returns false for the callers'
// convenience.
bool FailFromLastError();

}  // namespace platform::win32
