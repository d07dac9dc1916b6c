/*
 * Sets up drive letters for a test as directories under a new temporary base and publishes them to
 * the platform layer through two environment variables: KV_DRIVES maps letters to host directories
 * and KV_DRIVE_FREE holds per-letter free-space limits. The constructor saves both variables, and
 * the destructor restores them before it detaches tmpfs mounts and deletes the base tree. Every
 * change to the mapping or the limits rewrites the whole variable from the object's own state and
 * then calls platform::ReloadDriveTable so the change takes effect. FillDrive writes a filler file
 * until the drive's free space drops to a given amount.
 */
#include "tests/support/TempDrives.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDrivesVariable[] = "KV_DRIVES";
constexpr char kDriveFreeVariable[] = "KV_DRIVE_FREE";

// The flag, not the text, decides between set and unset, so a variable that was set to an empty
// value comes back empty instead of missing.
void Restore(const char* variable, bool had, const std::string& previous) {
  if (had) {
    setenv(variable, previous.c_str(), 1);
  } else {
    unsetenv(variable);
  }
}

// create_directory returns false when the name already exists, so another number is drawn. The
// loop ends only after it has made a directory of its own, so two tests never share a base.
std::string UniqueBase() {
  std::random_device device;
  std::mt19937_64 generator(device());
  for (;;) {
    const fs::path candidate =
        fs::temp_directory_path() / ("kvdrives-" + std::to_string(generator() % 1000000000ull));
    std::error_code error;
    if (fs::create_directory(candidate, error)) return candidate.string();
  }
}

// Adds owner read, write and search permission to every entry so that remove_all can delete what a
// test made read-only. Symlinks are skipped so that targets outside the base are left unchanged.
// The walk shares its error code with the permission calls, so any failure ends the walk.
void MakeAllWritable(const fs::path& base) {
  std::error_code error;
  fs::permissions(base, fs::perms::owner_all, fs::perm_options::add, error);
  for (auto it = fs::recursive_directory_iterator(base, error); !error && it != fs::end(it);
       it.increment(error)) {
    if (it->is_symlink()) continue;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
}

}  // namespace

// Limits set outside the test are cleared, and each letter gets base/letter. For example, L"DE"
// publishes "D=base/D;E=base/E". The cast keeps only the low byte of each letter.
TempDrives::TempDrives(const std::wstring& letters) : m_base(UniqueBase()) {
  if (const char* previous = std::getenv(kDrivesVariable)) {
    m_hadPrevious = true;
    m_previous = previous;
  }
  if (const char* previous = std::getenv(kDriveFreeVariable)) {
    m_hadPreviousLimits = true;
    m_previousLimits = previous;
  }
  unsetenv(kDriveFreeVariable);
  for (wchar_t letter : letters) {
    const std::string dir = m_base + "/" + static_cast<char>(letter);
    fs::create_directories(dir);
    m_drives.emplace_back(letter, dir);
  }
  Apply();
}

// The variables are restored and the table reloaded before the directories go away, so nothing
// resolves through them afterwards. MNT_DETACH unmounts even while files are still open, and the
// error_code forms keep cleanup from throwing.
TempDrives::~TempDrives() {
  Restore(kDrivesVariable, m_hadPrevious, m_previous);
  Restore(kDriveFreeVariable, m_hadPreviousLimits, m_previousLimits);
  platform::ReloadDriveTable();
  for (const std::string& mount : m_mounts) umount2(mount.c_str(), MNT_DETACH);
  MakeAllWritable(m_base);
  std::error_code error;
  fs::remove_all(m_base, error);
}

std::string TempDrives::HostRoot(wchar_t letter) const {
  for (const auto& [l, dir] : m_drives) {
    if (l == letter) return dir;
  }
  // An unmapped letter yields an empty root.
  return std::string();
}

// An existing letter gets its directory replaced and a new letter is appended; in both cases Apply
// republishes the whole table.
void TempDrives::Map(wchar_t letter, const std::string& hostDir) {
  for (auto& [l, dir] : m_drives) {
    if (l != letter) continue;
    dir = hostDir;
    Apply();
    return;
  }
  m_drives.emplace_back(letter, hostDir);
  Apply();
}

// Builds letter=dir pairs joined by ';' in the order the letters were added. For example, D at
// /tmp/kvdrives-7/D and E at /mnt give "D=/tmp/kvdrives-7/D;E=/mnt".
void TempDrives::Apply() {
  std::string value;
  for (const auto& [letter, dir] : m_drives) {
    if (!value.empty()) value += ";";
    value += static_cast<char>(letter);
    value += "=" + dir;
  }
  setenv(kDrivesVariable, value.c_str(), 1);
  platform::ReloadDriveTable();
}

// Pairs only accumulate: a second call for D appends a second "D=" pair and leaves the first one
// in place.
void TempDrives::LimitFreeSpace(wchar_t letter, uint64_t bytes) {
  if (!m_limits.empty()) m_limits += ";";
  m_limits += static_cast<char>(letter);
  m_limits += "=" + std::to_string(bytes);
  setenv(kDriveFreeVariable, m_limits.c_str(), 1);
  platform::ReloadDriveTable();
}

// tmpfs caps the directory at the given number of bytes. mount needs privileges, and on failure
// the letter's mapping is left unchanged. The directory is recorded before Map so the destructor
// detaches it.
bool TempDrives::MapSmallDrive(wchar_t letter, uint64_t bytes) {
  const std::string dir = m_base + "/small-" + static_cast<char>(letter);
  std::error_code error;
  fs::create_directories(dir, error);
  const std::string options = "size=" + std::to_string(bytes);
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return false;
  m_mounts.push_back(dir);
  Map(letter, dir);
  return true;
}

// Before each write, the remaining space is checked on the filler's own file system. Each write is
// capped at available minus leaveFree: with 10000 available and leaveFree 8000, the next write is
// 2000 bytes. The result is true when free space reaches the limit or a write fails with ENOSPC.
// EINTR is retried.
bool TempDrives::FillDrive(wchar_t letter, uint64_t leaveFree) {
  const std::string root = HostRoot(letter);
  const std::string filler = root + "/filler";
  const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string chunk(4096, 'f');
  bool filled = false;
  for (;;) {
    struct statvfs vfs {};
    if (fstatvfs(fd, &vfs) != 0) break;
    // f_bavail counts the blocks an unprivileged writer may use, and multiplying by f_frsize turns
    // that into bytes.
    const uint64_t available = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (available <= leaveFree) {
      filled = true;
      break;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), available - leaveFree));
    const ssize_t written = write(fd, chunk.data(), n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      filled = errno == ENOSPC;
      break;
    }
  }
  close(fd);
  return filled;
}
