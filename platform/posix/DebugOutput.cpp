#include <unistd.h>

#include <cerrno>

#include "platform/HostDebugOutput.h"

namespace platform {

namespace {

// One write(2) for the whole line; the loop only continues a line the kernel took in part
// (a pipe that is full, a signal), and gives up on any other failure.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

// Standard error stands in for the debugger output here.
void HostDebuggerLine(std::string_view) {}

void HostWriteStandardError(std::string_view text) { WriteAll(STDERR_FILENO, text); }

void HostWriteStandardOutput(std::string_view text) { WriteAll(STDOUT_FILENO, text); }

}  // namespace platform
