#include "platform/DebugOutput.h"

#include <windows.h>

#include <string>

namespace platform {

namespace {

// One WriteFile for the whole line; the loop only continues a line the system took in part.
void WriteAll(DWORD stream, std::string_view text) {
  HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

}  // namespace

void WriteDebugLine(std::string_view utf8Line) {
  // The same line goes to an attached debugger and to standard error; the byte stream of
  // standard error carries the LF alone, as on every host.
  std::string line(utf8Line);
  OutputDebugStringA(line.c_str());
  constexpr std::string_view kCrLf = "\r\n";
  if (line.ends_with(kCrLf)) {
    line.resize(line.size() - kCrLf.size());
    line += '\n';
  }
  WriteAll(STD_ERROR_HANDLE, line);
}

void WriteConsoleLine(std::string_view utf8Line) { WriteAll(STD_OUTPUT_HANDLE, utf8Line); }

}  // namespace platform
