/*
 * Lists processes, enables the debug privilege, and drives a Process object that holds one process
 * handle as the int m_pidFd. Start and Open each close any earlier handle before taking a new one.
 * Wait underlies Reap and HasEnded, and GetExitCode works only for a child made by Start. Close
 * releases the handle and resets every field.
 */
#include "platform/Process.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>

#include "platform/Errors.h"
#include "platform/HostErrors.h"
#include "platform/win32/WidePath.h"

namespace platform {

namespace {

// The exit code a forced end leaves, the same a killed process reports on every host.
constexpr UINT kTerminatedExitCode = 128 + 9;

HANDLE ToHandle(int value) { return LongToHandle(value); }
int FromHandle(HANDLE handle) { return HandleToLong(handle); }

// Up to four tries, with the buffer growing through 260, 1040, 4160 and 16640 characters. On
// success, size holds the length without the terminator.
std::wstring ImagePath(HANDLE process) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int round = 0; round < 4; ++round) {
    DWORD size = static_cast<DWORD>(buffer.size());
    if (QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) {
      buffer.resize(size);
      return buffer;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    buffer.resize(buffer.size() * 4);
  }
  return std::wstring();
}

}  // namespace

// Each name comes from the full image path when the process can be opened, and from the snapshot
// otherwise. The list is sorted by pid.
std::vector<ProcessEntry> EnumerateProcesses() {
  std::vector<ProcessEntry> entries;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return entries;
  PROCESSENTRY32W item{};
  item.dwSize = sizeof(item);
  for (BOOL more = Process32FirstW(snapshot, &item); more; more = Process32NextW(snapshot, &item)) {
    ProcessEntry entry;
    entry.pid = item.th32ProcessID;
    entry.name = item.szExeFile;
    if (const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, item.th32ProcessID)) {
      entry.path = ImagePath(process);
      CloseHandle(process);
    }
    // A path with no separator gives npos + 1, which is 0, so the whole path is kept.
    if (!entry.path.empty()) entry.name = entry.path.substr(entry.path.find_last_of(L'\\') + 1);
    entries.push_back(std::move(entry));
  }
  CloseHandle(snapshot);
  std::sort(entries.begin(), entries.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return entries;
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

bool EnableDebugPrivilege() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return win32::FailFromLastError();
  }
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool enabled = LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid) &&
                 AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr);
  // Adjusting "succeeds" without the privilege; only the error tells.
  if (enabled && GetLastError() == ERROR_NOT_ALL_ASSIGNED) enabled = false;
  // The error stays recorded for the caller, and the token is closed on every path once it was
  // opened.
  if (!enabled) win32::FailFromLastError();
  CloseHandle(token);
  return enabled;
}

// The executable must exist and must not be a directory, or Start returns a code. Inheritable
// handles pass to the child.
uint32_t Process::Start(const std::wstring& exePath, const std::wstring& commandLine) {
  Close();
  std::wstring full;
  if (!win32::WidePath(exePath, full)) return LastSystemError();
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ResultCode(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ResultCode(kErrorAccessDenied);
  // The command line goes to the child as it stands; the system never searches or reinterprets
  // it, since the executable is named apart.
  std::wstring line = commandLine;
  // CreateProcessW needs a writable, terminated buffer for the command line.
  line.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(full.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    return ResultCode(GetLastError());
  }
  // Only the process handle is kept; the thread handle is closed at once.
  CloseHandle(info.hThread);
  m_pid = info.dwProcessId;
  m_pidFd = FromHandle(info.hProcess);
  m_isChild = true;
  return ResultCode(kErrorSuccess);
}

uint32_t Process::Open(uint32_t pid) {
  Close();
  // Asks for the rights to wait, terminate and query. m_isChild is false, so GetExitCode refuses
  // this process.
  const HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return ResultCode(GetLastError());
  m_pid = pid;
  m_pidFd = FromHandle(process);
  m_isChild = false;
  return ResultCode(kErrorSuccess);
}

bool Process::Reap(bool block) { return Wait(block ? kWaitInfinite : 0); }

bool Process::HasEnded() { return Wait(0); }

bool Process::Wait(uint32_t timeoutMs) {
  if (m_pidFd < 0) return false;
  // kWaitInfinite maps to INFINITE. A signalled handle sets m_reaped, and a timeout records
  // kErrorTimeout.
  const DWORD result = WaitForSingleObject(ToHandle(m_pidFd), timeoutMs == kWaitInfinite ? INFINITE : timeoutMs);
  if (result == WAIT_OBJECT_0) {
    m_reaped = true;
    return true;
  }
  SetLastSystemError(result == WAIT_TIMEOUT ? static_cast<uint32_t>(kErrorTimeout) : static_cast<uint32_t>(GetLastError()));
  return false;
}

bool Process::GetExitCode(uint32_t* code) {
  // A child still running fails through HasEnded, which leaves kErrorTimeout recorded.
  if (!m_isChild || m_pidFd < 0 || !HasEnded()) return false;
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(ToHandle(m_pidFd), &exitCode)) return win32::FailFromLastError();
  *code = exitCode;
  return true;
}

bool Process::Terminate() {
  if (m_pidFd < 0) return false;
  // The exit code left is kTerminatedExitCode, which is 137.
  if (TerminateProcess(ToHandle(m_pidFd), kTerminatedExitCode)) return true;
  // A process that has already ended refuses with "access denied"; that counts as ended.
  const DWORD error = GetLastError();
  if (HasEnded()) return true;
  SetLastSystemError(error);
  return false;
}

void Process::Close() {
  // The child runs on; its handle goes, and with it anything that kept its exit record.
  if (m_pidFd >= 0) CloseHandle(ToHandle(m_pidFd));
  m_pid = 0;
  m_pidFd = -1;
  m_isChild = false;
  m_reaped = false;
  // m_waitStatus and m_startTime are cleared here too.
  m_waitStatus = 0;
  m_startTime = 0;
}

}  // namespace platform
