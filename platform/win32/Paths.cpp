/*
 * Turns drive-letter paths into normalized absolute paths of the form "X:\a\b", refusing any
 * letter with no device behind it. WidePath is the gate the other platform files pass every path
 * through. The rest converts paths to and from host text and reports fixed drives, the current
 * directory, free space, the module path and the temporary directory.
 */
#include <windows.h>

#include "platform/Errors.h"
#include "platform/HostPaths.h"
#include "platform/TextCodec.h"
#include "platform/win32/WidePath.h"

namespace platform {

namespace {

// Splits after the drive on either separator and resolves "." and ".." without climbing above
// the root.
std::wstring JoinNormal(wchar_t letter, const std::wstring& rest) {
  // For example, rest "\a\.\b\..\c" gives the parts a and c and so "C:\a\c", while "\.." gives
  // just "C:\". The outer test uses <= so a last part with no separator after it is still taken.
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsPathSeparator(rest[end])) ++end;
    const std::wstring part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::wstring out{UpperDriveLetter(letter), L':'};
  for (const auto& part : parts) out += L"\\" + part;
  if (parts.empty()) out += L"\\";
  return out;
}

}  // namespace

namespace win32 {

bool DriveLetterDefined(wchar_t letter) {
  if (!IsDriveLetter(letter)) return false;
  const wchar_t device[] = {UpperDriveLetter(letter), L':', 0};
  wchar_t target[MAX_PATH];
  // An ERROR_INSUFFICIENT_BUFFER failure still means the device name exists.
  return QueryDosDeviceW(device, target, MAX_PATH) != 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

bool WidePath(const std::wstring& p, std::wstring& full) {
  wchar_t letter = 0;
  std::wstring rest;
  // A path that does not split is returned as false with whatever SplitDrivePath left. An
  // undefined letter fails as path not found.
  if (!SplitDrivePath(p, letter, rest)) return false;
  if (!DriveLetterDefined(letter)) return FailPathNotFound();
  full = JoinNormal(letter, rest);
  return true;
}

bool FailFromLastError() {
  SetLastSystemError(GetLastError());
  return false;
}

}  // namespace win32

// The drive table is the system's own: every fixed drive as itself.
std::vector<DriveMapping> HostDriveTable() {
  // Each fixed drive maps to its own root, for example 'D' to "D:\".
  std::vector<DriveMapping> table;
  for (int i = 0; i < 26; ++i) {
    const wchar_t letter = static_cast<wchar_t>(L'A' + i);
    if (!win32::DriveLetterDefined(letter)) continue;
    const wchar_t root[] = {letter, L':', L'\\', 0};
    if (GetDriveTypeW(root) != DRIVE_FIXED) continue;
    table.push_back(DriveMapping{letter, std::string(1, static_cast<char>(letter)) + ":\\"});
  }
  return table;
}

bool HostCurrentDirectory(std::wstring& path) {
  // The first call gives the size including the terminator, and the second gives the length
  // without it. A length at or above size means the directory changed between the calls. Only a
  // current directory with a drive letter is accepted.
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return false;
  path.assign(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, path.data());
  if (length == 0 || length >= size) return false;
  path.resize(length);
  return path.size() >= 2 && path[1] == L':';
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
  if (wide.size() < 3 || !IsDriveLetter(wide[0]) || wide[1] != L':' || !IsPathSeparator(wide[2])) {
    return FailPathNotFound();
  }
  return win32::WidePath(wide, windowsPath);
}

bool DriveExists(wchar_t letter) {
  if (!win32::DriveLetterDefined(letter)) return false;
  const wchar_t root[] = {UpperDriveLetter(letter), L':', L'\\', 0};
  const DWORD attributes = GetFileAttributesW(root);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool HostFreeDiskSpace(const std::wstring& windowsPath, uint64_t& bytesAvailable) {
  // An empty path asks about the volume of the current directory.
  std::wstring full = L".";
  if (!windowsPath.empty() && !win32::WidePath(windowsPath, full)) return false;
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(full.c_str(), &available, nullptr, nullptr)) {
    const DWORD error = GetLastError();
    // A missing file is reported as kErrorPathNotFound.
    SetLastSystemError(error == ERROR_FILE_NOT_FOUND ? static_cast<uint32_t>(kErrorPathNotFound) : static_cast<uint32_t>(error));
    return false;
  }
  bytesAvailable = available.QuadPart;
  return true;
}

std::wstring ModulePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::wstring();
    // A length equal to the buffer size means the name was cut short, so the buffer doubles and
    // the call is tried again.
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
  // A length above MAX_PATH + 1 is the size the call would need, and that is refused.
  if (length == 0 || length > MAX_PATH + 1) return std::wstring();
  std::wstring path;
  if (!win32::WidePath(std::wstring(buffer, length), path)) return std::wstring();
  // WidePath drops a trailing separator everywhere except at a root, so one is added back here.
  if (path.back() != L'\\') path += L'\\';
  return path;
}

}  // namespace platform
