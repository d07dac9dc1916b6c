#pragma once
// The host's part of platform/DebugOutput.h: DebugOutput.cpp shapes the lines once, each backend
// writes them.

#include <string_view>

namespace platform {

// Hands the line as the loggers made it to an attached debugger, where the host has one.
void HostDebuggerLine(std::string_view utf8Line);

// One write of the whole text to standard error or output; a text the system takes in part is
// continued, any other failure drops it.
void HostWriteStandardError(std::string_view text);
void HostWriteStandardOutput(std::string_view text);

}  // namespace platform
