/*
 * Helpers around ChildProcess: a running check, a start-and-wait runner that turns a failed start
 * or a time-out into -1, and a whole-file reader.
 */
#include "tests/support/ChildProcess.h"

#include <fstream>
#include <sstream>

// A zero timeout polls without blocking, and a never-started child (pid -1) counts as not running.
bool ChildProcess::Running() { return m_pid > 0 && !WaitFor(std::chrono::milliseconds(0)); }

int RunToEnd(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& extraEnv, const std::string& stderrPath,
             std::chrono::milliseconds timeout) {
  ChildProcess child;
  if (!child.Start(program, args, extraEnv, stderrPath)) return -1;
  if (!child.WaitFor(timeout)) return -1;
  return child.ExitCode();
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
