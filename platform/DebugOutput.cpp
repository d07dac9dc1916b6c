#include "platform/DebugOutput.h"

#include <string>

#include "platform/HostDebugOutput.h"

namespace platform {

void WriteDebugLine(std::string_view utf8Line) {
  HostDebuggerLine(utf8Line);
  // The loggers end lines with CR LF, as the debugger output takes them; a Windows text stream
  // would add the CR to a LF itself, so the byte stream of standard error carries the LF alone.
  constexpr std::string_view kCrLf = "\r\n";
  if (!utf8Line.ends_with(kCrLf)) {
    HostWriteStandardError(utf8Line);
    return;
  }
  std::string line(utf8Line.substr(0, utf8Line.size() - kCrLf.size()));
  line += '\n';
  HostWriteStandardError(line);
}

void WriteConsoleLine(std::string_view utf8Line) { HostWriteStandardOutput(utf8Line); }

}  // namespace platform
