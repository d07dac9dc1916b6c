/*
 * Provides file and directory helpers over platform/Files.h: existence, creation, removal, moving
 * with retries, sizes, times, free space and path text. The path functions work on "\" separators;
 * NormalizePath feeds ParentDir and FileNameOf, and ParentDir in turn serves TouchFile and
 * CanWriteDir. GetModuleDirectory keeps the executable's directory in a locked global once found,
 * and GetFileModifyTime resolves relative paths against it. DeleteDirectoryTree recurses through
 * ListDirectory and falls back on ClearReadOnly for files that resist removal.
 */
#include "commonlib/util/FileUtils.h"

#include <mutex>
#include <vector>

#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Thread.h"

namespace {

constexpr wchar_t kSeparator = L'\\';
constexpr wchar_t kForbiddenInComponent[] = L"\\/:*?\"<>|";
constexpr size_t kModulePathCapacity = 512;
constexpr uint32_t kRetryStepMs = 100;
constexpr uint32_t kRetryBaseMs = 1;

// Guards g_moduleDirectory, which stays empty until a lookup succeeds.
std::mutex g_moduleDirectoryLock;
std::wstring g_moduleDirectory;

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// The directory part of a full path, keeping the root's separator ("C:\x.exe" -> "C:\").
std::wstring RemoveFileSpec(const std::wstring& path) {
  // No separator gives an empty string; "C:\a\b.exe" gives "C:\a".
  const size_t slash = path.rfind(kSeparator);
  if (slash == std::wstring::npos) return std::wstring();
  if (slash == 2 && path[1] == L':') return path.substr(0, 3);
  return path.substr(0, slash);
}

std::wstring WithTrailingSeparator(const std::wstring& dir) {
  if (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) return dir;
  // Both "\" and "/" count as an existing trailing separator.
  return dir + kSeparator;
}

std::wstring FirstTwo(const std::wstring& path) { return path.size() < 2 ? path : path.substr(0, 2); }

}  // namespace

bool PathExists(const std::wstring& path) { return platform::PathExists(path); }

bool CreateDir(const std::wstring& path) {
  if (PathExists(path)) return true;
  const uint32_t ret = platform::MakeDirectoryTree(path);
  // Either "exists" code counts as success, which covers a directory created by someone else after
  // the check above.
  if (ret == platform::kErrorSuccess || ret == platform::kErrorFileExists ||
      ret == platform::kErrorAlreadyExists) {
    return true;
  }
  LOG_ERRO(L"CreateDir：%s ret：%d", path.c_str(), static_cast<int>(ret));
  return false;
}

bool TouchFile(const std::wstring& path) {
  // The result is ignored: the file's open alone decides.
  CreateDir(ParentDir(path));
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::kWrite;
  options.share = platform::FileShare::kNone;
  options.creation = platform::FileCreation::kCreateAlways;
  platform::File file = platform::File::Open(path, options);
  if (!file.IsValid()) return false;
  file.Close();
  return true;
}

bool RemoveFile(const std::wstring& path) {
  // A missing file counts as removed.
  if (!PathExists(path)) return true;
  return platform::RemoveFile(path);
}

bool MoveFileWithRetry(const std::wstring& from, const std::wstring& to, int retries,
                       const RetrySleeper& sleeper) {
  // A missing source fails at once, with no attempt and no sleep.
  if (!PathExists(from)) return false;
  for (int i = 0; i <= retries; ++i) {
    if (platform::MoveFileReplace(from, to)) return true;
    if (retries == 0) continue;
    // retries + 1 attempts; each failure pauses i * 100 + 1 ms, so retries = 2 pauses 1, 101 and
    // 201 ms, the last after the final failure. With retries = 0 there is one attempt and no
    // pause.
    const uint32_t pause = static_cast<uint32_t>(i) * kRetryStepMs + kRetryBaseMs;
    // A supplied sleeper replaces the real sleep, so callers can pause their own way or not at
    // all.
    if (sleeper) {
      sleeper(pause);
    } else {
      platform::SleepMs(pause);
    }
  }
  return false;
}

int64_t GetFileSize(const std::wstring& path) {
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::kRead;
  platform::File file = platform::File::Open(path, options);
  int64_t length = 0;
  if (file.IsValid() && file.GetLength(length)) return length;
  platform::FileInfo info;
  // A file that cannot be opened for reading may still report its size through its attributes; -1
  // only when both fail.
  if (platform::GetFileInfo(path, info)) return info.size;
  return -1;
}

bool DeleteDirectoryTree(const std::wstring& dir) {
  // A lone separator would name the root of the current drive.
  if (dir == L"\\" || dir == L"/") return true;
  if (!PathExists(dir)) return true;
  // A link is removed itself: following it would empty a directory outside the tree.
  platform::FileInfo self;
  if (platform::GetFileInfo(dir, self) && self.isSymlink) return platform::RemoveFile(dir);
  const std::wstring base = WithTrailingSeparator(dir);
  std::vector<platform::DirEntry> entries;
  platform::ListDirectory(base, entries);
  for (const auto& entry : entries) {
    const std::wstring path = base + entry.name;
    // Only real subdirectories are descended; a link inside the tree is removed as an entry, not
    // followed.
    if (entry.info.isDirectory && !entry.info.isSymlink) {
      DeleteDirectoryTree(path + kSeparator);
      continue;
    }
    if (platform::RemoveFile(path)) continue;
    // A read-only file refuses the first removal; the second attempt's result is not checked.
    ClearReadOnly(path);
    platform::RemoveFile(path);
  }
  // The result rests only on removing the directory itself, which fails if any entry survived.
  return platform::RemoveEmptyDirectory(dir);
}

std::wstring NormalizePath(const std::wstring& path) {
  if (path.empty()) return path;
  std::wstring out;
  out.reserve(path.size());
  for (wchar_t c : path) {
    if (c == L'/') c = kSeparator;
    if (c == kSeparator && !out.empty() && out.back() == kSeparator) continue;
    out += c;
  }
  if (!out.empty() && out.back() == kSeparator) out.pop_back();
  return out;
}

std::wstring ParentDir(const std::wstring& path) {
  const std::wstring normal = NormalizePath(path);
  const size_t slash = normal.rfind(kSeparator);
  if (slash == std::wstring::npos) return std::wstring();
  // "C:\a\b" gives "C:\a", "C:\a" gives "C:", and a bare name gives an empty string.
  return normal.substr(0, slash);
}

std::wstring FileNameOf(const std::wstring& path) {
  const std::wstring normal = NormalizePath(path);
  const size_t slash = normal.rfind(kSeparator);
  // A trailing separator is dropped first, so "C:\a\" gives "a".
  if (slash == std::wstring::npos) return normal;
  return normal.substr(slash + 1);
}

std::wstring TailFrom(const std::wstring& text, const std::wstring& separator) {
  if (separator.empty()) return std::wstring();
  const size_t pos = text.rfind(separator);
  if (pos == std::wstring::npos) return std::wstring();
  // The tail starts at the last separator and includes it: "a.b.c" with "." gives ".c".
  return text.substr(pos);
}

std::wstring GetModuleDirectory() {
  std::lock_guard<std::mutex> lock(g_moduleDirectoryLock);
  if (!g_moduleDirectory.empty()) return g_moduleDirectory;
  const std::wstring module = platform::ModulePath();
  // A path that would not fit the buffer counts as a failure, not as a cut path.
  if (module.empty() || module.size() >= kModulePathCapacity) return std::wstring();
  g_moduleDirectory = RemoveFileSpec(module);
  return g_moduleDirectory;
}

bool GetFileModifyTime(const std::wstring& path, int64_t& seconds) {
  std::wstring full = path;
  // Anything without a drive letter in the second position is taken relative to the executable's
  // directory: "cfg\x.ini" becomes "<module dir>\cfg\x.ini".
  if (path.size() <= 2 || path[1] != L':') full = GetModuleDirectory() + kSeparator + path;
  platform::FileInfo info;
  if (!platform::GetFileInfo(full, info)) return false;
  seconds = FileTimeToUnixTime(info.lastWriteTime);
  return true;
}

bool ClearReadOnly(const std::wstring& path) {
  if (!PathExists(path)) return false;
  // False only for a missing path; the attribute change is not checked.
  platform::SetReadOnly(path, false);
  return true;
}

uint64_t GetFreeSpace(const std::wstring& path) {
  // Only the first two characters reach the platform call, as in "C:" from "C:\games"; a failing
  // query gives 0, which cannot be told from a full disk.
  const std::wstring drive = path.size() < 2 ? std::wstring() : path.substr(0, 2);
  uint64_t available = 0;
  if (!platform::AvailableDiskSpace(drive, available)) return 0;
  return available;
}

bool DriveExists(const std::wstring& path) { return PathExists(FirstTwo(path)); }

bool CanWriteDir(const std::wstring& dir) {
  std::wstring p = dir;
  while (!p.empty() && !PathExists(p)) p = ParentDir(p);
  if (p.empty()) return false;
  const auto seconds = static_cast<uint32_t>(platform::WallClockMs() / 1000);
  // The probe name carries the current second, so two checks in the same second use the same file.
  const std::wstring probe = FormatW(L"%s\\qltest_%d.kvql", p.c_str(), static_cast<int32_t>(seconds));
  if (!TouchFile(probe)) return false;
  RemoveFile(probe);
  return true;
}

bool IsValidInstallPath(const std::wstring& path) {
  std::vector<std::wstring> parts;
  Split(path, L"\\", parts);
  if (parts.empty()) return false;
  const std::wstring& drive = parts[0];
  // The first component must be a letter and a colon; a path with "/" separators has a longer
  // first part and fails here.
  if (drive.size() != 2 || !IsAsciiLetter(drive[0]) || drive[1] != L':') return false;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].find_first_of(kForbiddenInComponent) != std::wstring::npos) return false;
  }
  return true;
}
