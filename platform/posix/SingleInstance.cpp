#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/Errors.h"
#include "platform/HostSingleInstance.h"

namespace platform {

namespace {

// A file name for any mutex name: other characters are written as %XXXX (their code), so
// different names never share a file and none can climb out of the directory.
std::string LockFileName(const std::wstring& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string file;
  for (wchar_t c : name) {
    const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                       (c >= L'0' && c <= L'9') || c == L'_' || c == L'-' || c == L'.';
    if (plain) {
      file += static_cast<char>(c);
      continue;
    }
    file += '%';
    for (int shift = 20; shift >= 0; shift -= 4) file += kHex[(static_cast<uint32_t>(c) >> shift) & 0xF];
  }
  return file + ".lock";
}

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

// Close-on-exec: the processes this one starts (the package, the launcher) must not keep the
// lock alive after it ends. No symlinks: the directory is shared with other users.
int OpenLockFile(const std::string& path) {
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_CREAT;
  int fd = open(path.c_str(), O_RDWR | flags, 0666);
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  return fd;
}

}  // namespace

uint32_t HostTakeInstanceLock(const std::wstring& name, int* handle) {
  const int fd = OpenLockFile(TempDirectory() + "/" + LockFileName(name));
  if (fd < 0) return ErrorFromErrno(errno);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? static_cast<uint32_t>(kErrorAlreadyExists) : ErrorFromErrno(err);
  }
  *handle = fd;
  return kErrorSuccess;
}

void HostReleaseInstanceLock(int handle) { close(handle); }

}  // namespace platform
