#include "platform/DebugOutput.h"

#include <unistd.h>

#include <cerrno>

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

void WriteDebugLine(std::string_view utf8Line) { WriteAll(STDERR_FILENO, utf8Line); }

void WriteConsoleLine(std::string_view utf8Line) { WriteAll(STDOUT_FILENO, utf8Line); }

}  // namespace platform
