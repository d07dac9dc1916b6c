/*
 * Starts a private Xvfb server and learns its display number through a pipe: Xvfb gets the pipe's
 * write end as its -displayfd, and the parent reads until a newline or the time limit. Stop sends
 * SIGTERM and reaps the process, and the destructor runs it.
 */
#include "tests/support/VirtualDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

constexpr char kXvfb[] = "/usr/bin/Xvfb";
// Generous: a loaded machine starts Xvfb slowly; it normally answers within a second.
constexpr int kStartLimitMs = 30000;

}  // namespace

VirtualDisplay::~VirtualDisplay() { Stop(); }

bool VirtualDisplay::Start() {
  if (access(kXvfb, X_OK) != 0) {
    m_error = "Xvfb is not installed (tools/setup.sh installs it)";
    return false;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    m_error = "pipe failed";
    return false;
  }
  // The pipe is made without close-on-exec, so the write end stays open across execl and Xvfb can
  // write to it.
  const pid_t pid = fork();
  if (pid == 0) {
    // The server writes its display number to this descriptor once it is ready for clients.
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execl(kXvfb, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
          "-noreset", static_cast<char*>(nullptr));
    // Reached only when execl fails; the parent then reads end of file and reports no display.
    _exit(127);
  }
  // The parent drops its own write end so that a read returns 0 once the child exits, instead of
  // waiting out the limit.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    m_error = "fork failed";
    return false;
  }
  m_pid = pid;
  std::string number;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd wait{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[16];
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    m_error = "Xvfb did not report a display";
    Stop();
    return false;
  }
  // For "5\n" read from the pipe the name is ":5".
  m_name = ":" + number.substr(0, number.find('\n'));
  return true;
}

void VirtualDisplay::Stop() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  int status = 0;
  waitpid(m_pid, &status, 0);
  m_pid = -1;
}
