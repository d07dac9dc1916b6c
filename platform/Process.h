#pragma once
// Processes of the host. A process is started from a Windows-style executable path and a Windows
// command line, which is split into an argument vector by the Windows rules and handed to the
// executable directly: no shell and no search path ever take part, so nothing in the command line
// is interpreted. Processes can be listed, opened by id, waited for and ended.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Waits without a limit.
constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

// Splits a command line into arguments as the Windows C run-time does: blanks (space, tab)
// separate arguments outside double quotes; a double quote toggles quoting and is dropped;
// 2n backslashes before a quote give n backslashes and the quote acts, 2n+1 give n backslashes
// and a literal quote; backslashes not before a quote are literal; "" inside quotes gives one
// literal quote. The first argument (the program name) is taken up to the next blank or quote
// boundary with no backslash processing, as the run-time does for argv[0].
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

// The inverse of SplitCommandLine, one token at a time. QuoteArgument gives a token that splits
// back into exactly the argument (spaces, tabs, quotes and backslashes included); it stays bare
// when it needs no quotes, unless alwaysQuote. QuoteProgramName gives the first token, which the
// run-time takes without backslash processing: quoted when it holds a blank or is empty. A program
// name cannot carry a double quote (no Windows file name does); one is dropped.
std::wstring QuoteArgument(const std::wstring& argument, bool alwaysQuote = false);
std::wstring QuoteProgramName(const std::wstring& program);

// One process as the process list shows it.
struct ProcessEntry {
  uint32_t pid = 0;
  std::wstring path;  // the executable as a Windows-style path; empty when it cannot be read
  std::wstring name;  // the executable's file name
};

// Every process of the host, ordered by id. Processes the caller may not inspect are listed with
// an empty path.
std::vector<ProcessEntry> EnumerateProcesses();

uint32_t CurrentProcessId();

// Processes need no extra right to be inspected or ended here beyond what the user has.
bool EnableDebugPrivilege();

// A move-only handle to one process: a child started by Start, or any process opened by Open.
// Closing the handle leaves the process running; a started child that was not waited for is
// reaped in the background so it never lingers as a zombie.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts exePath (Windows-style, through the drive table) with the arguments of commandLine,
  // argv[0] being the command line's first token. A file the caller may read but not yet execute
  // (a downloaded package) is given the execute permission first, as a Windows host runs it.
  // The caller's environment and working directory;
  // only the standard streams are inherited. Returns 0, or a Windows error code (2 when the
  // executable does not exist), which is also the last error.
  uint32_t Start(const std::wstring& exePath, const std::wstring& commandLine);

  // Opens the process with this id for waiting and ending. Returns 0 or a Windows error code
  // (87 when no such process exists, 5 when the caller may not end it).
  uint32_t Open(uint32_t pid);

  bool IsValid() const { return m_pid != 0; }
  uint32_t Id() const { return m_pid; }

  // Waits until the process has ended, at most timeoutMs (kWaitInfinite: no limit). True when it
  // has ended; false on time-out or an invalid handle.
  bool Wait(uint32_t timeoutMs);

  // The exit code of a started child that has ended (128 + the signal number when a signal ended
  // it). False for opened processes and for children still running.
  bool GetExitCode(uint32_t* code);

  // Ends the process at once (SIGKILL). True when the signal was delivered or it had already ended.
  bool Terminate();

  void Close();

 private:
  bool HasEnded();
  bool Reap(bool block);

  uint32_t m_pid = 0;
  int m_pidFd = -1;           // pidfd of the process when the host supports it
  bool m_isChild = false;     // started by us: we must reap it
  bool m_reaped = false;
  int m_waitStatus = 0;
  uint64_t m_startTime = 0;   // start time in clock ticks, guards against a reused id
};

}  // namespace platform
