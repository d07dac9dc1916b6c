#pragma once
// Common helpers: starting and ending processes, the debug privilege, text forms of sizes and
// times, the operating-system version, and the small URL dissection the HTTP layer uses to pin
// requests to addresses.

#include <algorithm>
#include <cstdint>
#include <string>

// Processes. The exe is a Windows-style path; the command line is split by the Windows rules and
// never passes through a shell.

// Starts the process and returns at once: 0 or a system error code (2: no such file). The ids are
// handed back when asked for.
uint32_t StartProcess(const std::wstring& exe, const std::wstring& commandLine,
                      uint32_t* processId = nullptr, uint32_t* threadId = nullptr);
// Starts the process and waits for it to end without a time limit: 0 or a system error code.
uint32_t RunAndWait(const std::wstring& exe, const std::wstring& commandLine);
bool EnableDebugPrivilege();
// The id of a process other than this one whose executable lies in dir or below it; 0 when none.
uint32_t FindProcessInDir(const std::wstring& dir);
// Ends every process whose executable file name equals exeName exactly; the count of matches.
int KillProcessesByName(const std::wstring& exeName);

// Sizes and times.

// "999B", "0.98KB", "1.50 KB" (spaced) ... up to TB.
std::wstring FormatSize(int64_t bytes, bool spaced);
// Local time of a Unix time as "YYYY-MM-DD hh:mm:ss".
std::wstring FormatTime(int64_t seconds);
// 100 ns intervals since 1601 to seconds since 1970, rounded toward zero.
int64_t FileTimeToUnixTime(uint64_t fileTime);

// Operating-system version.

// The true Windows version; false where the kernel's version query does not exist.
bool GetOsVersion(uint32_t* major, uint32_t* minor, uint32_t* servicePack);
bool IsServerOs();

// URLs.

bool IsHttpsUrl(const std::wstring& url);
std::wstring GetHostFromUrl(const std::wstring& url);
int GetPortFromUrl(const std::wstring& url);
bool IsIpAddress(const std::wstring& text);

// HTTPS URLs first, each group in its order. Any list-like container of wide strings.
template <class UrlList>
void SortHttpsFirst(UrlList& urls) {
  std::stable_partition(urls.begin(), urls.end(), [](const std::wstring& url) { return IsHttpsUrl(url); });
}
