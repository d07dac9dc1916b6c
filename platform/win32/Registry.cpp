#include <windows.h>

#include "platform/HostRegistry.h"
#include "platform/Registry.h"

namespace platform {

// The system's own registry: there is no file.
std::wstring MachineRegistryFile() { return std::wstring(); }

uint32_t HostReadRegistryKey(const std::wstring& normalPath,
                             std::vector<std::pair<std::wstring, std::wstring>>& values) {
  // A key a 32-bit program wrote lives in the 32-bit view; both views are searched, so there is
  // one view to the callers as on every host.
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, normalPath.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key);
  if (status != ERROR_SUCCESS) {
    status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, normalPath.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key);
  }
  if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
  // The string values are read at once: the key is only ever read, and this way its handle
  // never outlives the call.
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];
    DWORD nameLength = 16384;
    DWORD type = 0;
    DWORD bytes = 0;
    status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &bytes);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) break;
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS) {
      continue;
    }
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    values.emplace_back(std::wstring(name, nameLength), value);
  }
  RegCloseKey(key);
  return ERROR_SUCCESS;
}

bool HostRegistryNamesEqual(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace platform
