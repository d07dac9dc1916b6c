/*
 * Maps Windows-style drive paths to host directories and back on POSIX. HostDriveTable builds the
 * letter-to-root table from the drives environment variable, or else from a default drive C under
 * the user's data directory, adds Z as "/" unless Z is given, and sorts by letter. ToHostPath and
 * FromHostPath look roots up through DriveTable and split paths with NormalComponents, so ".."
 * never climbs above a drive root. The rest report the current directory, free space, executable
 * path and temporary directory in Windows form.
 */
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/Errors.h"
#include "platform/HostPaths.h"
#include "platform/TextCodec.h"

namespace platform {

namespace {

constexpr char kDrivesVariable[] = "KV_DRIVES";
constexpr char kDefaultDriveC[] = "/kavro/drive_c";

// Splits on '/' and resolves "." and ".." without climbing above the start.
std::vector<std::string> NormalComponents(const std::string& path) {
  // Example: "/a/./b/../../../c" gives {"c"}, because the last ".." finds the list already empty
  // and is dropped.
  std::vector<std::string> parts;
  size_t start = 0;
  // The <= also visits the text after the last '/', and an empty tail there is skipped like any
  // empty part.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

std::string JoinUnder(const std::string& root, const std::vector<std::string>& parts) {
  // A root of "/" starts empty so no slash is doubled: JoinUnder("/", {"a","b"}) is "/a/b", and
  // with no parts the result is "/" again.
  std::string out = root == "/" ? std::string() : root;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

std::string CleanRoot(const std::string& path) {
  return JoinUnder("/", NormalComponents(path));
}

// Builds each prefix in turn, such as /x and then /x/y; mkdir results are not checked, so
// directories that already exist are simply passed over.
void MakeDirectories(const std::string& path) {
  std::string prefix;
  for (const auto& part : NormalComponents(path)) {
    prefix += "/" + part;
    mkdir(prefix.c_str(), 0777);
  }
}

std::string DefaultDriveCRoot() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // Only absolute values count; a relative or unset XDG_DATA_HOME falls back to HOME, and without
  // an absolute HOME there is no default root.
  if (data != nullptr && data[0] == '/') return CleanRoot(std::string(data) + kDefaultDriveC);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::string();
  return CleanRoot(std::string(home) + "/.local/share" + kDefaultDriveC);
}

// A later entry for the same letter replaces the earlier root, so the last one in the text wins.
void SetMapping(std::vector<DriveMapping>& table, wchar_t letter, const std::string& root) {
  for (auto& entry : table) {
    if (entry.letter != letter) continue;
    entry.hostRoot = root;
    return;
  }
  table.push_back(DriveMapping{letter, root});
}

// "C=/dir;D=/other": entries that are not a letter, "=" and an absolute path are ignored.
void ParseDrives(const std::string& text, std::vector<DriveMapping>& table) {
  for (std::string entry : SettingEntries(text)) {
    entry.erase(entry.find_last_not_of(" \t") + 1);  // npos + 1 == 0 empties a blank entry
    const size_t first = entry.find_first_not_of(" \t");
    // At least three characters are needed from the first non-blank: the letter, '=', and the
    // first path character.
    if (first == std::string::npos || entry.size() < first + 3) continue;
    // Going through unsigned char keeps bytes above 127 from turning into negative wide
    // characters.
    const wchar_t letter = static_cast<wchar_t>(static_cast<unsigned char>(entry[first]));
    if (!IsDriveLetter(letter) || entry[first + 1] != '=') continue;
    const std::string root = entry.substr(first + 2);
    if (root.empty() || root[0] != '/') continue;
    SetMapping(table, UpperDriveLetter(letter), CleanRoot(root));
  }
}

}  // namespace

// When the variable is set, only its entries are used and no default C directory is created.
std::vector<DriveMapping> HostDriveTable() {
  std::vector<DriveMapping> table;
  const char* drives = std::getenv(kDrivesVariable);
  if (drives != nullptr) {
    ParseDrives(drives, table);
  } else {
    const std::string root = DefaultDriveCRoot();
    if (!root.empty()) {
      MakeDirectories(root);
      table.push_back(DriveMapping{L'C', root});
    }
  }
  const bool hasZ = std::any_of(table.begin(), table.end(),
                                [](const DriveMapping& m) { return m.letter == L'Z'; });
  if (!hasZ) table.push_back(DriveMapping{L'Z', "/"});
  std::sort(table.begin(), table.end(),
            [](const DriveMapping& a, const DriveMapping& b) { return a.letter < b.letter; });
  return table;
}

namespace {

bool RootOf(wchar_t letter, std::string& root) {
  // The letter is upper-cased before matching, so "c:" and "C:" find the same entry.
  for (const auto& entry : DriveTable()) {
    if (entry.letter != UpperDriveLetter(letter)) continue;
    root = entry.hostRoot;
    return true;
  }
  return false;
}

std::vector<std::string> WindowsComponents(const std::wstring& rest) {
  std::string joined = WideToHost(rest);
  // Backslashes become '/' before normalising, so ".." in a Windows path cannot leave its drive
  // root.
  std::replace(joined.begin(), joined.end(), '\\', '/');
  return NormalComponents(joined);
}

}  // namespace

bool HostCurrentDirectory(std::wstring& windowsPath) {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof(buffer)) == nullptr) return false;
  return FromHostPath(buffer, windowsPath);
}

bool ToHostPath(const std::wstring& windowsPath, std::string& hostPath) {
  wchar_t letter = 0;
  std::wstring rest;
  if (!SplitDrivePath(windowsPath, letter, rest)) return false;
  std::string root;
  if (!RootOf(letter, root)) return FailPathNotFound();
  hostPath = JoinUnder(root, WindowsComponents(rest));
  return true;
}

bool FromHostPath(const std::string& hostPath, std::wstring& windowsPath) {
  if (hostPath.empty() || hostPath[0] != '/') return FailPathNotFound();
  const std::string path = CleanRoot(hostPath);
  const DriveMapping* best = nullptr;
  const auto table = DriveTable();
  for (const auto& entry : table) {
    const std::string& root = entry.hostRoot;
    // A root holds the path when it is "/", equals the path, or is a prefix ending at a '/':
    // "/data" holds "/data/x" but not "/database".
    const bool holds = root == "/" || path == root ||
                       (path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
    if (!holds) continue;
    // The longest holding root wins: with C at /home/u/drive_c and Z at "/", "/home/u/drive_c/a"
    // becomes C:\a.
    if (best == nullptr || root.size() > best->hostRoot.size()) best = &entry;
  }
  if (best == nullptr) return FailPathNotFound();
  std::string rest = best->hostRoot == "/" ? path.substr(1)
                                          : path.substr(std::min(path.size(), best->hostRoot.size() + 1));
  std::replace(rest.begin(), rest.end(), '/', '\\');
  windowsPath = std::wstring(1, best->letter) + L":\\" + HostToWide(rest);
  return true;
}

bool DriveExists(wchar_t letter) {
  std::string root;
  if (!RootOf(letter, root)) return false;
  struct stat st {};
  return stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HostFreeDiskSpace(const std::wstring& windowsPath, uint64_t& bytesAvailable) {
  // An empty Windows path measures the current directory.
  std::string host = ".";
  if (!windowsPath.empty() && !ToHostPath(windowsPath, host)) return false;
  struct statvfs vfs {};
  if (statvfs(host.c_str(), &vfs) != 0) {
    // ENOENT is reported as ENOTDIR; other errno values pass through unchanged.
    SetLastSystemErrorFromErrno(errno == ENOENT ? ENOTDIR : errno);
    return false;
  }
  // f_bavail counts the blocks available to unprivileged users, each f_frsize bytes.
  bytesAvailable = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return true;
}

std::wstring ModulePath() {
  char buffer[PATH_MAX];
  const ssize_t len = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (len <= 0) return std::wstring();
  std::wstring path;
  if (!FromHostPath(std::string(buffer, static_cast<size_t>(len)), path)) return std::wstring();
  return path;
}

std::wstring TempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used only when absolute; a non-empty result always ends in a backslash.
  const std::string host = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  std::wstring path;
  if (!FromHostPath(host, path)) return std::wstring();
  if (path.back() != L'\\') path += L'\\';
  return path;
}

}  // namespace platform
