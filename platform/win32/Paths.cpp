#include "platform/Paths.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/Errors.h"
#include "platform/TextCodec.h"
#include "platform/win32/WidePath.h"

namespace platform {

namespace {

// The drive table is the system's own: every fixed drive as itself.
constexpr char kDriveFreeVariable[] = "KV_DRIVE_FREE";

std::mutex g_tableLock;
bool g_tableLoaded = false;
std::vector<DriveMapping> g_table;

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
wchar_t UpperLetter(wchar_t c) { return (c >= L'a' && c <= L'z') ? c - L'a' + L'A' : c; }
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool Fail() {
  SetLastSystemError(kErrorPathNotFound);
  return false;
}

// "D=0;E=1048576": entries that are not a letter, "=" and a decimal number are ignored.
void ParseFreeSpaceLimits(const std::string& text, std::vector<DriveMapping>& table) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.size() < 3 || entry[1] != '=') continue;
    const std::string number = entry.substr(2);
    if (number.find_first_not_of("0123456789") != std::string::npos) continue;
    const wchar_t letter = UpperLetter(static_cast<wchar_t>(static_cast<unsigned char>(entry[0])));
    for (auto& mapping : table) {
      if (mapping.letter == letter) mapping.freeSpaceLimit = std::strtoull(number.c_str(), nullptr, 10);
    }
  }
}

std::vector<DriveMapping> LoadTable() {
  std::vector<DriveMapping> table;
  const DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((drives & (1u << i)) == 0) continue;
    const wchar_t letter = static_cast<wchar_t>(L'A' + i);
    const wchar_t root[] = {letter, L':', L'\\', 0};
    if (GetDriveTypeW(root) != DRIVE_FIXED) continue;
    table.push_back(DriveMapping{letter, std::string(1, static_cast<char>(letter)) + ":\\"});
  }
  if (const char* limits = std::getenv(kDriveFreeVariable)) ParseFreeSpaceLimits(limits, table);
  return table;
}

bool DriveLetterExists(wchar_t letter) {
  if (!IsAsciiLetter(letter)) return false;
  return (GetLogicalDrives() & (1u << (UpperLetter(letter) - L'A'))) != 0;
}

// Splits after the drive on either separator and resolves "." and ".." without climbing above
// the root.
std::wstring JoinNormal(wchar_t letter, const std::wstring& rest) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::wstring part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::wstring out{UpperLetter(letter), L':'};
  for (const auto& part : parts) out += L"\\" + part;
  if (parts.empty()) out += L"\\";
  return out;
}

bool CurrentDirectory(std::wstring& path) {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return false;
  path.assign(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, path.data());
  if (length == 0 || length >= size) return false;
  path.resize(length);
  return path.size() >= 2 && path[1] == L':';
}

}  // namespace

namespace win32 {

bool WidePath(const std::wstring& p, std::wstring& full) {
  if (p.empty()) return Fail();
  if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) return Fail();  // UNC
  wchar_t letter = 0;
  std::wstring rest;
  if (p.size() >= 2 && IsAsciiLetter(p[0]) && p[1] == L':') {
    letter = p[0];
    rest = p.substr(2);
  } else {
    std::wstring current;
    if (!CurrentDirectory(current)) return Fail();
    letter = current[0];
    // "\a" starts at the current drive's root; "a" at the current directory.
    rest = IsSeparator(p[0]) ? p : current.substr(2) + L"\\" + p;
  }
  if (!DriveLetterExists(letter)) return Fail();
  full = JoinNormal(letter, rest);
  return true;
}

bool FailFromLastError() {
  SetLastSystemError(GetLastError());
  return false;
}

}  // namespace win32

std::vector<DriveMapping> DriveTable() {
  std::lock_guard<std::mutex> lock(g_tableLock);
  if (!g_tableLoaded) {
    g_table = LoadTable();
    g_tableLoaded = true;
  }
  return g_table;
}

void ReloadDriveTable() {
  std::vector<DriveMapping> table = LoadTable();
  std::lock_guard<std::mutex> lock(g_tableLock);
  g_table = std::move(table);
  g_tableLoaded = true;
}

bool ToHostPath(const std::wstring& windowsPath, std::string& hostPath) {
  std::wstring full;
  if (!win32::WidePath(windowsPath, full)) return false;
  hostPath = WideToHost(full);
  return true;
}

bool FromHostPath(const std::string& hostPath, std::wstring& windowsPath) {
  const std::wstring wide = HostToWide(hostPath);
  // Only an absolute path names a place by itself.
  if (wide.size() < 3 || !IsAsciiLetter(wide[0]) || wide[1] != L':' || !IsSeparator(wide[2])) return Fail();
  return win32::WidePath(wide, windowsPath);
}

bool DriveExists(wchar_t letter) {
  if (!DriveLetterExists(letter)) return false;
  const wchar_t root[] = {UpperLetter(letter), L':', L'\\', 0};
  const DWORD attributes = GetFileAttributesW(root);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::vector<std::wstring> FixedDrives() {
  std::vector<std::wstring> drives;
  for (const auto& entry : DriveTable()) {
    if (DriveExists(entry.letter)) drives.push_back(std::wstring(1, entry.letter) + L":\\");
  }
  return drives;
}

bool AvailableDiskSpace(const std::wstring& windowsPath, uint64_t& bytesAvailable) {
  std::wstring full = L".";
  if (!windowsPath.empty() && !win32::WidePath(windowsPath, full)) return false;
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(full.c_str(), &available, nullptr, nullptr)) {
    const DWORD error = GetLastError();
    SetLastSystemError(error == ERROR_FILE_NOT_FOUND ? static_cast<uint32_t>(kErrorPathNotFound) : static_cast<uint32_t>(error));
    return false;
  }
  bytesAvailable = available.QuadPart;
  if (windowsPath.size() >= 2 && IsAsciiLetter(windowsPath[0]) && windowsPath[1] == L':') {
    for (const auto& entry : DriveTable()) {
      if (entry.letter == UpperLetter(windowsPath[0])) bytesAvailable = std::min(bytesAvailable, entry.freeSpaceLimit);
    }
  }
  return true;
}

std::wstring ModulePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::wstring();
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring TempDirectory() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return std::wstring();
  std::wstring path;
  if (!win32::WidePath(std::wstring(buffer, length), path)) return std::wstring();
  if (path.back() != L'\\') path += L'\\';
  return path;
}

}  // namespace platform
