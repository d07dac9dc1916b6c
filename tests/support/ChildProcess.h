#pragma once
// A program started by a test, with its standard error captured to a file, that the test can
// signal and wait for. Used to drive kvsetup and the tools from the outside as a user would.

#include <chrono>
#include <string>
#include <vector>

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program with args (argv[0] is the program), extra environment entries "NAME=value"
  // added to the test's own (replacing any of the same name). Standard error goes to stderrPath
  // (when not empty), truncated first.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& extraEnv = {}, const std::string& stderrPath = "");

  // SIGKILL ends the process at once (ExitCode 128 + 9 on every host). SIGTERM and SIGINT are a
  // close request, which the program may handle; where the host has no signals, they arrive as
  // the console's control events (Ctrl+Break, Ctrl+C), the close request there.
  bool Signal(int signal);
  // Waits at most timeout; true when the process ended (exit code or 128 + signal in ExitCode).
  bool WaitFor(std::chrono::milliseconds timeout);
  bool Running();
  int ExitCode() const { return m_exitCode; }
  int Pid() const { return m_pid; }

 private:
  int m_pid = -1;
  int m_exitCode = -1;
  bool m_reaped = false;
  void* m_handle = nullptr;  // the process handle, on a host that waits by handle
};

// Runs the program to its end and returns its exit code (or 128 + signal; -1 on time-out).
int RunToEnd(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& extraEnv = {}, const std::string& stderrPath = "",
             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The whole content of a file ("" when missing).
std::string ReadWholeFile(const std::string& path);
