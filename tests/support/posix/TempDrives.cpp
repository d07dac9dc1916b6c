#include "tests/support/TempDrives.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDrivesVariable[] = "KV_DRIVES";
constexpr char kDriveFreeVariable[] = "KV_DRIVE_FREE";

void Restore(const char* variable, bool had, const std::string& previous) {
  if (had) {
    setenv(variable, previous.c_str(), 1);
  } else {
    unsetenv(variable);
  }
}

}  // namespace

TempDrives::TempDrives(const std::wstring& letters) : m_base(MakeBase()) {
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
    m_drives.push_back(Drive{letter, dir, letter});
  }
  Apply();
}

TempDrives::~TempDrives() {
  Restore(kDrivesVariable, m_hadPrevious, m_previous);
  Restore(kDriveFreeVariable, m_hadPreviousLimits, m_previousLimits);
  platform::ReloadDriveTable();
  for (const std::string& mount : m_mounts) umount2(mount.c_str(), MNT_DETACH);
  RemoveBase(m_base);
}

// The letters of KV_DRIVES are the test's own.
std::wstring TempDrives::Path(const std::wstring& windowsPath) { return windowsPath; }

void TempDrives::Map(wchar_t letter, const std::string& hostDir) {
  if (Drive* drive = Find(letter)) {
    drive->hostDir = hostDir;
  } else {
    m_drives.push_back(Drive{letter, hostDir, letter});
  }
  Apply();
}

void TempDrives::Apply() {
  std::string value;
  for (const Drive& drive : m_drives) {
    if (!value.empty()) value += ";";
    value += static_cast<char>(drive.letter);
    value += "=" + drive.hostDir;
  }
  setenv(kDrivesVariable, value.c_str(), 1);
  platform::ReloadDriveTable();
}

void TempDrives::LimitFreeSpace(wchar_t letter, uint64_t bytes) {
  if (!m_limits.empty()) m_limits += ";";
  m_limits += static_cast<char>(letter);
  m_limits += "=" + std::to_string(bytes);
  setenv(kDriveFreeVariable, m_limits.c_str(), 1);
  platform::ReloadDriveTable();
}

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
