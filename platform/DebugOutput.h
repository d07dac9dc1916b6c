#pragma once
// The debugger output and the console of this host. Each call writes one finished line (UTF-8)
// with a single write, so lines of concurrent writers never interleave.

#include <string_view>

namespace platform {

// Standard error stands in for the debugger output. A line that ends with CR LF arrives ending
// with LF only, as lines on standard error end here.
void WriteDebugLine(std::string_view utf8Line);

// Standard output.
void WriteConsoleLine(std::string_view utf8Line);

}  // namespace platform
