#pragma once
// File-system helpers over Windows-style paths ("\" separates; "/" is accepted wherever a path is
// normalised). They report failure only through their results; only CreateDir logs.

#include <cstdint>
#include <functional>
#include <string>

bool PathExists(const std::wstring& path);

// Creates every missing level. True when the directory exists afterwards or already did.
bool CreateDir(const std::wstring& path);

// Creates the parent directories and an empty file (an existing file is truncated).
bool TouchFile(const std::wstring& path);

// True when the path does not exist; otherwise one delete attempt and its success.
bool RemoveFile(const std::wstring& path);

// Pauses between move attempts (milliseconds). Tests pass their own to avoid real waits.
using RetrySleeper = std::function<void(uint32_t ms)>;

// Moves from -> to, replacing the target, with up to retries further attempts; after a failed
// attempt i it pauses i * 100 + 1 ms (no pause at all when retries is 0).
bool MoveFileWithRetry(const std::wstring& from, const std::wstring& to, int retries,
                       const RetrySleeper& sleeper = RetrySleeper());

// Size in bytes; -1 when the file cannot be examined.
int64_t GetFileSize(const std::wstring& path);

// Removes dir (which ends with "\") and everything below it. A lone "\" or "/" is refused (true,
// nothing touched). Symbolic links, dir itself included, are removed, never followed.
bool DeleteDirectoryTree(const std::wstring& dir);

// "/" -> "\", runs of "\" collapsed, one trailing "\" dropped.
std::wstring NormalizePath(const std::wstring& path);
std::wstring ParentDir(const std::wstring& path);
std::wstring FileNameOf(const std::wstring& path);
// From the last occurrence of separator (included) to the end; "" when it does not occur.
std::wstring TailFrom(const std::wstring& text, const std::wstring& separator);

// The executable's directory, cached after the first success; "" when it cannot be read.
std::wstring GetModuleDirectory();

// Last-write time in seconds since 1970. A path without a drive is taken relative to the
// executable's directory.
bool GetFileModifyTime(const std::wstring& path, int64_t& seconds);

bool ClearReadOnly(const std::wstring& path);

// Bytes available to the caller on the drive of the path (its first two characters); 0 when the
// drive cannot be examined.
uint64_t GetFreeSpace(const std::wstring& path);

// Whether the path's drive (its first two characters) exists.
bool DriveExists(const std::wstring& path);

// Whether a file can be created in dir, or in its nearest existing ancestor when dir does not
// exist yet.
bool CanWriteDir(const std::wstring& dir);

// A drive letter with ":" followed by components free of \ / : * ? " < > |.
bool IsValidInstallPath(const std::wstring& path);
