#include "platform/Paths.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/Errors.h"
#include "platform/TextCodec.h"

namespace platform {

namespace {

constexpr char kDrivesVariable[] = "KV_DRIVES";
constexpr char kDriveFreeVariable[] = "KV_DRIVE_FREE";
constexpr char kDefaultDriveC[] = "/kavro/drive_c";

std::mutex g_tableLock;
bool g_tableLoaded = false;
std::vector<DriveMapping> g_table;

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

wchar_t UpperLetter(wchar_t c) { return (c >= L'a' && c <= L'z') ? c - L'a' + L'A' : c; }

// Splits on '/' and resolves "." and ".." without climbing above the start.
std::vector<std::string> NormalComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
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
  std::string out = root == "/" ? std::string() : root;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

std::string CleanRoot(const std::string& path) {
  return JoinUnder("/", NormalComponents(path));
}

void MakeDirectories(const std::string& path) {
  std::string prefix;
  for (const auto& part : NormalComponents(path)) {
    prefix += "/" + part;
    mkdir(prefix.c_str(), 0777);
  }
}

std::string DefaultDriveCRoot() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return CleanRoot(std::string(data) + kDefaultDriveC);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::string();
  return CleanRoot(std::string(home) + "/.local/share" + kDefaultDriveC);
}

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
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    start = end + 1;
    entry.erase(entry.find_last_not_of(" \t") + 1);  // npos + 1 == 0 empties a blank entry
    const size_t first = entry.find_first_not_of(" \t");
    if (first == std::string::npos || entry.size() < first + 3) continue;
    const wchar_t letter = static_cast<wchar_t>(static_cast<unsigned char>(entry[first]));
    if (!IsAsciiLetter(letter) || entry[first + 1] != '=') continue;
    const std::string root = entry.substr(first + 2);
    if (root.empty() || root[0] != '/') continue;
    SetMapping(table, UpperLetter(letter), CleanRoot(root));
  }
}

// "D=0;E=1048576": entries that are not a letter, "=" and a decimal number, or that name an
// unmapped drive, are ignored.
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
  if (const char* limits = std::getenv(kDriveFreeVariable)) ParseFreeSpaceLimits(limits, table);
  return table;
}

bool RootOf(wchar_t letter, std::string& root) {
  for (const auto& entry : DriveTable()) {
    if (entry.letter != UpperLetter(letter)) continue;
    root = entry.hostRoot;
    return true;
  }
  return false;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool CurrentDirectory(std::wstring& windowsPath) {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof(buffer)) == nullptr) return false;
  return FromHostPath(buffer, windowsPath);
}

std::vector<std::string> WindowsComponents(const std::wstring& rest) {
  std::string joined = WideToHost(rest);
  std::replace(joined.begin(), joined.end(), '\\', '/');
  return NormalComponents(joined);
}

bool Fail() {
  SetLastSystemError(kErrorPathNotFound);
  return false;
}

}  // namespace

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
  const std::wstring& p = windowsPath;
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
  std::string root;
  if (!RootOf(letter, root)) return Fail();
  hostPath = JoinUnder(root, WindowsComponents(rest));
  return true;
}

bool FromHostPath(const std::string& hostPath, std::wstring& windowsPath) {
  if (hostPath.empty() || hostPath[0] != '/') return Fail();
  const std::string path = CleanRoot(hostPath);
  const DriveMapping* best = nullptr;
  const auto table = DriveTable();
  for (const auto& entry : table) {
    const std::string& root = entry.hostRoot;
    const bool holds = root == "/" || path == root ||
                       (path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
    if (!holds) continue;
    if (best == nullptr || root.size() > best->hostRoot.size()) best = &entry;
  }
  if (best == nullptr) return Fail();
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

std::vector<std::wstring> FixedDrives() {
  std::vector<std::wstring> drives;
  for (const auto& entry : DriveTable()) {
    if (DriveExists(entry.letter)) drives.push_back(std::wstring(1, entry.letter) + L":\\");
  }
  return drives;
}

bool AvailableDiskSpace(const std::wstring& windowsPath, uint64_t& bytesAvailable) {
  std::string host = ".";
  if (!windowsPath.empty() && !ToHostPath(windowsPath, host)) return false;
  struct statvfs vfs {};
  if (statvfs(host.c_str(), &vfs) != 0) {
    SetLastSystemErrorFromErrno(errno == ENOENT ? ENOTDIR : errno);
    return false;
  }
  bytesAvailable = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (windowsPath.size() >= 2 && IsAsciiLetter(windowsPath[0]) && windowsPath[1] == L':') {
    for (const auto& entry : DriveTable()) {
      if (entry.letter == UpperLetter(windowsPath[0])) bytesAvailable = std::min(bytesAvailable, entry.freeSpaceLimit);
    }
  }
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
  const std::string host = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  std::wstring path;
  if (!FromHostPath(host, path)) return std::wstring();
  if (path.back() != L'\\') path += L'\\';
  return path;
}

}  // namespace platform
