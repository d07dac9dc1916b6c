#include "tests/support/ChildProcess.h"

#include <windows.h>

#include <csignal>
#include <cwctype>

#include "platform/Process.h"
#include "platform/TextCodec.h"

namespace {

// The signal numbers of the other host; this C run-time knows SIGINT and SIGTERM only.
constexpr int kSignalKill = 9;
// A process ended by force reports what a killed process reports on the other host.
constexpr UINT kKilledExitCode = 128 + kSignalKill;

std::wstring NameOf(const std::wstring& entry) {
  // Entries such as "=C:=C:\dir" start with their separator: the name runs to the next one.
  std::wstring name = entry.substr(0, entry.find(L'=', 1));
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
  return name;
}

// The test's own environment with the extra entries in place of any of the same name (names are
// case-blind here), as a block of NUL-ended entries closed by one more NUL.
std::wstring EnvironmentBlock(const std::vector<std::string>& extraEnv) {
  std::vector<std::wstring> extra;
  for (const std::string& entry : extraEnv) extra.push_back(platform::HostToWide(entry));
  std::wstring block;
  if (wchar_t* own = GetEnvironmentStringsW()) {
    for (const wchar_t* e = own; *e != L'\0'; e += wcslen(e) + 1) {
      const std::wstring entry(e);
      bool replaced = false;
      for (const std::wstring& added : extra) replaced = replaced || NameOf(added) == NameOf(entry);
      if (!replaced) block.append(entry).push_back(L'\0');
    }
    FreeEnvironmentStringsW(own);
  }
  for (const std::wstring& added : extra) block.append(added).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// The command line that the child's run-time splits back into exactly args.
std::wstring CommandLine(const std::vector<std::string>& args) {
  std::wstring line;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring arg = platform::HostToWide(args[i]);
    if (i > 0) line.push_back(L' ');
    line += i == 0 ? platform::QuoteProgramName(arg) : platform::QuoteArgument(arg);
  }
  return line;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (m_handle != nullptr && !m_reaped) {
    Signal(kSignalKill);
    WaitFor(std::chrono::seconds(5));
  }
  if (m_handle != nullptr) CloseHandle(m_handle);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv, const std::string& stderrPath) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  HANDLE errors = INVALID_HANDLE_VALUE;
  if (!stderrPath.empty()) {
    // Inheritable, and shared so the test may read it while the child writes.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    errors = CreateFileW(platform::HostToWide(stderrPath).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (errors == INVALID_HANDLE_VALUE) return false;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = errors;
  }
  std::wstring line = CommandLine(args);
  std::wstring environment = EnvironmentBlock(extraEnv);
  PROCESS_INFORMATION info{};
  // No process group of its own: that would make the child ignore Ctrl+C, and Wine then every
  // control event.
  const BOOL started = CreateProcessW(platform::HostToWide(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &info);
  if (errors != INVALID_HANDLE_VALUE) CloseHandle(errors);
  if (!started) return false;
  CloseHandle(info.hThread);
  if (m_handle != nullptr) CloseHandle(m_handle);
  m_handle = info.hProcess;
  m_pid = static_cast<int>(info.dwProcessId);
  m_exitCode = -1;
  m_reaped = false;
  return true;
}

bool ChildProcess::Signal(int signal) {
  if (m_handle == nullptr || m_reaped) return false;
  if (signal == kSignalKill) return TerminateProcess(m_handle, kKilledExitCode) != 0;
  if (signal != SIGINT && signal != SIGTERM) return false;
  // The console raises its events in a process by starting the system's control routine there on
  // a thread of its own; a test may have no console to raise them (Wine's has none without a
  // terminal), so the routine is started here the same way. System libraries lie at the same
  // address in every process of a session.
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  if (routine == nullptr) return false;
  const ULONG_PTR event = signal == SIGINT ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
  const HANDLE thread = CreateRemoteThread(m_handle, nullptr, 0, routine, reinterpret_cast<void*>(event), 0, nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

bool ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  if (m_handle == nullptr) return false;
  if (m_reaped) return true;
  const auto ms = timeout.count() < 0 ? 0 : timeout.count();
  const DWORD wait = ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
  if (WaitForSingleObject(m_handle, wait) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  if (!GetExitCodeProcess(m_handle, &code)) return false;
  m_exitCode = static_cast<int>(code);
  m_reaped = true;
  return true;
}
