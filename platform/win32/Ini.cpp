#include <windows.h>

#include <vector>

#include "platform/Ini.h"
#include "platform/IniDocument.h"
#include "platform/win32/WidePath.h"

namespace platform {

// The system's own profile function: files written by other Windows programs (the launcher's
// record among them) are read as the system reads them, a file without a byte-order mark in the
// ANSI code page included.
uint32_t ReadProfileString(const std::wstring& section, const std::wstring& key,
                                 const std::wstring& defaultValue, std::wstring& value,
                                 uint32_t bufferSize, const std::wstring& filePath) {
  value.clear();
  if (bufferSize == 0) return 0;
  // Only a path on a drive: the system would look for a bare file name in the Windows folder.
  std::wstring full;
  if (!win32::WidePath(filePath, full)) {
    // Nothing to read: the default, as for a missing file.
    value = IniDocument::TrimTrailingBlanks(defaultValue);
    if (value.size() > bufferSize - 1) value.resize(bufferSize - 1);
    return static_cast<uint32_t>(value.size());
  }
  std::vector<wchar_t> buffer(bufferSize, L'\0');
  const DWORD count = GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultValue.c_str(), buffer.data(),
                                               bufferSize, full.c_str());
  value.assign(buffer.data(), count);
  return count;
}

}  // namespace platform
