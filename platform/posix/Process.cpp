/*
 * Runs and tracks processes on POSIX with a Windows-like handle model. Process keeps a pid,
 * whether it is a child of this process, a pidfd when the kernel offers one, the start time from
 * /proc/<pid>/stat and, once reaped, the wait status. Start spawns a child and Open attaches to an
 * existing pid; HasEnded, Wait, GetExitCode and Terminate then use waitpid for children and /proc
 * for others, where the start time tells a reused pid from the original. Close drops the handle
 * and leaves a detached thread to reap a child still running.
 */
#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Errors.h"
#include "platform/TextCodec.h"
#include "platform/Paths.h"

extern char** environ;

namespace platform {

namespace {

constexpr uint32_t kErrorBadExeFormat = 193;
constexpr uint32_t kPollSliceMs = 5;
constexpr int kSignalExitBase = 128;
constexpr const char* kDeletedSuffix = " (deleted)";

// Gives -1 when pidfd_open is unavailable, and callers then fall back to sleeping loops and kill.
int PidFdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // Close-on-exec keeps the descriptor out of programs spawned later.
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  return -1;
#endif
}

std::string ProcPath(uint32_t pid, const char* entry) {
  return "/proc/" + std::to_string(pid) + "/" + entry;
}

// The state letter and start time (clock ticks after boot) of /proc/<pid>/stat. False when the
// process no longer exists.
bool ReadProcStat(uint32_t pid, char* state, uint64_t* startTime) {
  std::ifstream in(ProcPath(pid, "stat"));
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  // The command name may contain blanks and parentheses: fields start after the last ')'.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  fields >> field;
  *state = field.empty() ? '?' : field[0];
  // Fields 4..21 precede the start time (field 22); the state was field 3.
  for (int n = 4; n <= 21 && fields >> field; ++n) {
  }
  uint64_t start = 0;
  // If the line ends early, start stays 0 and the read still reports success.
  fields >> start;
  *startTime = start;
  return true;
}

std::string ReadLink(const std::string& path) {
  char buffer[4096];
  ssize_t n = readlink(path.c_str(), buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  std::string target(buffer, static_cast<size_t>(n));
  size_t suffixLength = std::strlen(kDeletedSuffix);
  // The kernel appends " (deleted)" to the exe link of a program whose file was removed, and
  // stripping it gives the path it ran from.
  if (target.size() > suffixLength &&
      target.compare(target.size() - suffixLength, suffixLength, kDeletedSuffix) == 0) {
    target.resize(target.size() - suffixLength);
  }
  return target;
}

std::string ReadComm(uint32_t pid) {
  std::ifstream in(ProcPath(pid, "comm"));
  std::string name;
  std::getline(in, name);
  return name;
}

uint32_t SpawnErrorCode(int err) {
  // ENOEXEC, a file that is not a runnable image, maps to kErrorBadExeFormat; other errors go
  // through ErrorFromErrno.
  if (err == ENOEXEC) return kErrorBadExeFormat;
  return ErrorFromErrno(err);
}

// Everything but the standard streams stays behind, and the child starts with default signal
// handling and nothing blocked, whatever the caller's threads changed.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    // Closes every descriptor above standard error, in the child only.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // The signal mask and default-handling sets take effect only with these flags.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace


std::vector<ProcessEntry> EnumerateProcesses() {
  std::vector<ProcessEntry> entries;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return entries;
  while (dirent* item = readdir(dir)) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(item->d_name, &end, 10);
    // Only all-digit names are process directories; a zero value or trailing characters skip the
    // entry.
    if (pid == 0 || *end != '\0') continue;
    ProcessEntry entry;
    entry.pid = static_cast<uint32_t>(pid);
    // When the exe link cannot be read, the short name from comm is used and path stays empty.
    std::string exe = ReadLink(ProcPath(entry.pid, "exe"));
    if (!exe.empty()) {
      FromHostPath(exe, entry.path);
      entry.name = HostToWide(exe.substr(exe.rfind('/') + 1));
    } else {
      entry.name = HostToWide(ReadComm(entry.pid));
    }
    entries.push_back(std::move(entry));
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return entries;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

bool EnableDebugPrivilege() { return true; }

uint32_t Process::Start(const std::wstring& exePath, const std::wstring& commandLine) {
  Close();
  std::string hostExe;
  if (!ToHostPath(exePath, hostExe)) {
    uint32_t code = LastSystemError();
    return code != kErrorSuccess ? code : kErrorPathNotFound;
  }
  std::vector<std::wstring> args = SplitCommandLine(commandLine);
  std::vector<std::string> hostArgs;
  // With an empty command line, the host executable path alone becomes argv[0]; otherwise the
  // first parsed argument is argv[0].
  if (args.empty()) hostArgs.push_back(hostExe);
  for (const std::wstring& arg : args) hostArgs.push_back(WideToHost(arg));
  std::vector<char*> argv;
  // argv points into the strings of hostArgs, which must stay alive until posix_spawn returns.
  for (std::string& arg : hostArgs) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Windows runs any file it may read; a downloaded file here has no execute permission yet.
  struct stat info {};
  if (stat(hostExe.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) == 0) {
    // Adds an execute bit wherever the matching read bit is set, by shifting the read bits right
    // by two: mode 0644 becomes 0755.
    chmod(hostExe.c_str(), info.st_mode | ((info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2));
  }

  SpawnSetup setup;
  pid_t pid = 0;
  // posix_spawn, not posix_spawnp: the path is used as it stands, never searched for.
  int err = posix_spawn(&pid, hostExe.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (err != 0) {
    uint32_t code = SpawnErrorCode(err);
    SetLastSystemError(code);
    return code;
  }
  m_pid = static_cast<uint32_t>(pid);
  m_isChild = true;
  m_pidFd = PidFdOpen(pid);
  char state = 0;
  // Records the start time so that a later reuse of the pid can be told apart; the state is not
  // needed here.
  ReadProcStat(m_pid, &state, &m_startTime);
  SetLastSystemError(kErrorSuccess);
  return kErrorSuccess;
}

uint32_t Process::Open(uint32_t pid) {
  Close();
  char state = 0;
  uint64_t startTime = 0;
  if (pid == 0 || !ReadProcStat(pid, &state, &startTime)) {
    SetLastSystemError(kErrorInvalidParameter);
    return kErrorInvalidParameter;
  }
  // The handle is for ending the process too: without the right to signal it, opening fails as
  // it does on Windows, so callers that loop over "open, end" stop instead of spinning.
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == EPERM) {
    SetLastSystemError(kErrorAccessDenied);
    return kErrorAccessDenied;
  }
  m_pid = pid;
  m_startTime = startTime;
  m_pidFd = PidFdOpen(static_cast<pid_t>(pid));
  SetLastSystemError(kErrorSuccess);
  return kErrorSuccess;
}

bool Process::Reap(bool block) {
  if (m_reaped) return true;
  int status = 0;
  pid_t result;
  do {
    // With WNOHANG, waitpid returns 0 while the child runs, so a non-blocking reap then reports
    // false.
    result = waitpid(static_cast<pid_t>(m_pid), &status, block ? 0 : WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == static_cast<pid_t>(m_pid)) {
    m_reaped = true;
    m_waitStatus = status;
    return true;
  }
  // ECHILD: someone else reaped it; it has ended either way.
  if (result < 0 && errno == ECHILD) {
    m_reaped = true;
    // A status of 0 reads as a normal exit with code 0 in GetExitCode.
    m_waitStatus = 0;
    return true;
  }
  return false;
}

bool Process::HasEnded() {
  if (m_isChild) return Reap(false);
  char state = 0;
  uint64_t startTime = 0;
  // A missing /proc entry means the process is gone.
  if (!ReadProcStat(m_pid, &state, &startTime)) return true;
  if (startTime != m_startTime) return true;  // the id belongs to another process by now
  // The zombie 'Z' and dead 'X' states count as ended though the entry still exists.
  return state == 'Z' || state == 'X';
}

bool Process::Wait(uint32_t timeoutMs) {
  if (!IsValid()) {
    SetLastSystemError(kErrorInvalidHandle);
    return false;
  }
  // Only a child with an infinite wait blocks in waitpid; every other case loops so the timeout
  // can be checked.
  if (m_isChild && timeoutMs == kWaitInfinite) return Reap(true);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (;;) {
    if (HasEnded()) return true;
    uint64_t elapsed = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    if (timeoutMs != kWaitInfinite && elapsed >= timeoutMs) {
      SetLastSystemError(kErrorTimeout);
      return false;
    }
    uint64_t slice = timeoutMs == kWaitInfinite ? kWaitInfinite : timeoutMs - elapsed;
    if (m_pidFd >= 0) {
      pollfd item{m_pidFd, POLLIN, 0};
      // Each poll lasts at most one second; a readable pidfd ends the wait for a non-child, while
      // a child loops back so HasEnded can reap it and keep its status.
      int ms = static_cast<int>(std::min<uint64_t>(slice, 1000));
      if (poll(&item, 1, ms) > 0 && !m_isChild) return true;
      continue;
    }
    // Without a pidfd the loop sleeps in steps of at most kPollSliceMs: a 12 ms timeout sleeps
    // about 5, 5 and then 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint64_t>(slice, kPollSliceMs)));
  }
}

bool Process::GetExitCode(uint32_t* code) {
  // Only a reaped child has an exit code; a running child or a process opened by pid gives false.
  if (!IsValid() || !m_isChild || !Reap(false)) return false;
  if (WIFEXITED(m_waitStatus)) {
    *code = static_cast<uint32_t>(WEXITSTATUS(m_waitStatus));
  } else if (WIFSIGNALED(m_waitStatus)) {
    *code = static_cast<uint32_t>(kSignalExitBase + WTERMSIG(m_waitStatus));
  } else {
    *code = 0;
  }
  return true;
}

bool Process::Terminate() {
  if (!IsValid()) {
    SetLastSystemError(kErrorInvalidHandle);
    return false;
  }
  if (m_reaped) return true;  // the id may be someone else's now
  int result = -1;
#ifdef SYS_pidfd_send_signal
  // pidfd_send_signal reaches exactly the process the pidfd was opened for, even if its pid has
  // since been reused.
  if (m_pidFd >= 0) result = static_cast<int>(syscall(SYS_pidfd_send_signal, m_pidFd, SIGKILL, nullptr, 0));
#endif
  if (m_pidFd < 0) {
    // Without a pidfd, an opened process is checked against its start time first, so that a reused
    // pid is not killed.
    if (!m_isChild && HasEnded()) return true;
    result = kill(static_cast<pid_t>(m_pid), SIGKILL);
  }
  // ESRCH means the process has already ended, which counts as success.
  if (result == 0 || errno == ESRCH) return true;
  SetLastSystemErrorFromErrno(errno);
  return false;
}

void Process::Close() {
  if (m_pidFd >= 0) close(m_pidFd);
  m_pidFd = -1;
  // A child that has already ended is reaped here; otherwise a detached thread waits for it.
  if (m_pid != 0 && m_isChild && !Reap(false)) {
    // The child outlives its handle, as on Windows; reap it when it ends so it leaves no zombie.
    pid_t pid = static_cast<pid_t>(m_pid);
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  // Fields go back to their empty state so that Start or Open can reuse the object.
  m_pid = 0;
  m_isChild = false;
  m_reaped = false;
  m_waitStatus = 0;
  m_startTime = 0;
}

}  // namespace platform
