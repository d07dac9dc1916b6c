#include <windows.h>

#include <string>

#include "platform/HostDebugOutput.h"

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

// The same line goes to an attached debugger as well as to standard error.
void HostDebuggerLine(std::string_view utf8Line) { OutputDebugStringA(std::string(utf8Line).c_str()); }

void HostWriteStandardError(std::string_view text) { WriteAll(STD_ERROR_HANDLE, text); }

void HostWriteStandardOutput(std::string_view text) { WriteAll(STD_OUTPUT_HANDLE, text); }

}  // namespace platform
