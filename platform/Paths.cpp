/*
 * Holds the drive table for the whole process and the small helpers that take Windows path text
 * apart. The table is built by LoadTable from the host's mapping plus the KV_DRIVE_FREE caps,
 * cached behind g_tableLock on first use, and rebuilt on demand by ReloadDriveTable.
 * SplitDrivePath turns any accepted path form into a drive letter and a rooted rest, using the
 * current directory when the path names no drive. FixedDrives and AvailableDiskSpace read only the
 * cached table.
 */
#include "platform/Paths.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/Errors.h"
#include "platform/HostPaths.h"

namespace platform {

namespace {

constexpr char kDriveFreeVariable[] = "KV_DRIVE_FREE";

// The lock guards both globals; g_tableLoaded is kept apart from g_table because an empty table is
// a valid loaded result and must not trigger a fresh load on every call.
std::mutex g_tableLock;
bool g_tableLoaded = false;
std::vector<DriveMapping> g_table;

// "D=0;E=1048576": entries that are not a letter, "=" and a decimal number, or that name an
// unmapped drive, are ignored.
void ParseFreeSpaceLimits(const std::string& text, std::vector<DriveMapping>& table) {
  // Example "D=0;e=1048576;X;F=12a": D gets 0, e is upper-cased and E gets 1048576, "X" is too
  // short and "F=12a" has a non-digit. A later entry for the same letter wins, and strtoull
  // saturates a number too large for 64 bits at its maximum.
  for (const std::string& entry : SettingEntries(text)) {
    if (entry.size() < 3 || entry[1] != '=') continue;
    const std::string number = entry.substr(2);
    if (number.find_first_not_of("0123456789") != std::string::npos) continue;
    // The cast through unsigned char keeps a byte of 0x80 or more from becoming a negative wchar_t
    // before the letter is compared.
    const wchar_t letter = UpperDriveLetter(static_cast<wchar_t>(static_cast<unsigned char>(entry[0])));
    for (auto& mapping : table) {
      if (mapping.letter == letter) mapping.freeSpaceLimit = std::strtoull(number.c_str(), nullptr, 10);
    }
  }
}

std::vector<DriveMapping> LoadTable() {
  std::vector<DriveMapping> table = HostDriveTable();
  // With the variable unset, every drive keeps its default limit of UINT64_MAX, which caps
  // nothing.
  if (const char* limits = std::getenv(kDriveFreeVariable)) ParseFreeSpaceLimits(limits, table);
  return table;
}

}  // namespace

// Every ';' ends an entry, so empties are kept: "a;;b;" gives "a", "", "b", "" and "" gives one
// empty entry; the loop runs while start <= size so a trailing ';' still yields its final empty
// entry.
std::vector<std::string> SettingEntries(const std::string& text) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    entries.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

bool IsDriveLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

wchar_t UpperDriveLetter(wchar_t c) { return (c >= L'a' && c <= L'z') ? c - L'a' + L'A' : c; }

bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool FailPathNotFound() {
  SetLastSystemError(kErrorPathNotFound);
  return false;
}

bool SplitDrivePath(const std::wstring& p, wchar_t& letter, std::wstring& rest) {
  if (p.empty()) return FailPathNotFound();
  // Two leading separators mark a UNC path, which has no drive to map.
  if (p.size() >= 2 && IsPathSeparator(p[0]) && IsPathSeparator(p[1])) return FailPathNotFound();  // UNC
  if (p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == L':') {
    // The letter is returned as typed; callers compare it through UpperDriveLetter.
    letter = p[0];
    rest = p.substr(2);
    return true;
  }
  // No drive given: with current directory "C:\work", "a\b" gives letter C and rest "\work\a\b",
  // while "\x" keeps "\x" as the rest on the current drive.
  std::wstring current;
  if (!HostCurrentDirectory(current)) return FailPathNotFound();
  letter = current[0];
  rest = IsPathSeparator(p[0]) ? p : current.substr(2) + L"\\" + p;
  return true;
}

std::vector<DriveMapping> DriveTable() {
  // Loading under the lock makes two first callers load only once; the caller gets a copy, so
  // later reloads never change a table it already holds.
  std::lock_guard<std::mutex> lock(g_tableLock);
  if (!g_tableLoaded) {
    g_table = LoadTable();
    g_tableLoaded = true;
  }
  return g_table;
}

void ReloadDriveTable() {
  // The environment and host table are read before taking the lock, so readers wait only for the
  // swap.
  std::vector<DriveMapping> table = LoadTable();
  std::lock_guard<std::mutex> lock(g_tableLock);
  g_table = std::move(table);
  g_tableLoaded = true;
}

std::vector<std::wstring> FixedDrives() {
  std::vector<std::wstring> drives;
  for (const auto& entry : DriveTable()) {
    if (DriveExists(entry.letter)) drives.push_back(std::wstring(1, entry.letter) + L":\\");
  }
  return drives;
}

bool AvailableDiskSpace(const std::wstring& windowsPath, uint64_t& bytesAvailable) {
  // When the host cannot examine the path, its failure is returned and no cap is applied.
  if (!HostFreeDiskSpace(windowsPath, bytesAvailable)) return false;
  if (windowsPath.size() >= 2 && IsDriveLetter(windowsPath[0]) && windowsPath[1] == L':') {
    for (const auto& entry : DriveTable()) {
      // Example: the host reports 5 GB free on "D:\games" and KV_DRIVE_FREE set D=0, so 0 is
      // reported; paths without a drive letter ("", "\a", relative) are never capped.
      if (entry.letter == UpperDriveLetter(windowsPath[0])) bytesAvailable = std::min(bytesAvailable, entry.freeSpaceLimit);
    }
  }
  return true;
}

}  // namespace platform
