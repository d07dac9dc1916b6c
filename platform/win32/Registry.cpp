#include "platform/Registry.h"

#include <windows.h>

#include "platform/Errors.h"

namespace platform {

namespace {

// "\SOFTWARE//KavroLauncher\" and "SOFTWARE\KavroLauncher" name the same key.
std::wstring NormalKeyPath(const std::wstring& path) {
  std::wstring out;
  for (wchar_t c : path) {
    if (c == L'/') c = L'\\';
    if (c == L'\\' && (out.empty() || out.back() == L'\\')) continue;
    out += c;
  }
  while (!out.empty() && (out.back() == L'\\' || out.back() == L' ' || out.back() == L'\t')) out.pop_back();
  const size_t first = out.find_first_not_of(L" \t");
  return first == std::wstring::npos ? std::wstring() : out.substr(first);
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::wstring Trimmed(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return std::wstring();
  return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

}  // namespace

// The system's own registry: there is no file.
std::wstring MachineRegistryFile() { return std::wstring(); }

uint32_t MachineRegistryKey::Open(const std::wstring& keyPath) {
  Close();
  // A key a 32-bit program wrote lives in the 32-bit view; both views are searched, so there is
  // one view to the callers as on every host.
  HKEY key = nullptr;
  const std::wstring path = NormalKeyPath(keyPath);
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key);
  if (status != ERROR_SUCCESS) {
    status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key);
  }
  if (status != ERROR_SUCCESS) {
    SetLastSystemError(static_cast<uint32_t>(status));
    return static_cast<uint32_t>(status);
  }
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
    m_values.emplace_back(std::wstring(name, nameLength), value);
  }
  RegCloseKey(key);
  m_open = true;
  SetLastSystemError(kErrorSuccess);
  return kErrorSuccess;
}

uint32_t MachineRegistryKey::QueryString(const std::wstring& valueName, uint32_t maxBytes,
                                         std::wstring& value) const {
  uint32_t result = kErrorFileNotFound;
  for (const auto& [name, text] : m_values) {
    if (!m_open || !EqualNoCase(name, Trimmed(valueName))) continue;
    const uint64_t bytes = (static_cast<uint64_t>(text.size()) + 1) * sizeof(wchar_t);
    result = bytes > maxBytes ? static_cast<uint32_t>(kErrorMoreData) : static_cast<uint32_t>(kErrorSuccess);
    if (result == kErrorSuccess) value = text;
    break;
  }
  SetLastSystemError(result);
  return result;
}

void MachineRegistryKey::Close() {
  m_open = false;
  m_values.clear();
}

}  // namespace platform
