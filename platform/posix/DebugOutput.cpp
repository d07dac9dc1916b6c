#include "platform/DebugOutput.h"

#include <unistd.h>

#include <cerrno>
#include <string>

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

void WriteDebugLine(std::string_view utf8Line) {
  // The loggers end lines with CR LF, as the debugger output takes them; a Windows text stream
  // would add the CR to a LF itself, so the byte stream here carries the LF alone.
  constexpr std::string_view kCrLf = "\r\n";
  if (!utf8Line.ends_with(kCrLf)) {
    WriteAll(STDERR_FILENO, utf8Line);
    return;
  }
  std::string line(utf8Line.substr(0, utf8Line.size() - kCrLf.size()));
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

void WriteConsoleLine(std::string_view utf8Line) { WriteAll(STDOUT_FILENO, utf8Line); }

}  // namespace platform
