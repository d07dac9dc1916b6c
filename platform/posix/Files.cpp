/*
 * Carries out file operations on wide paths with POSIX calls, reporting failures as Windows error
 * codes through FailWith and the errno mapping. Each path is first turned into host bytes by
 * ToHostPath. Before the call that does the work, stat-based checks refuse what Windows refuses
 * but POSIX may allow, such as writing a file without write bits as root, opening a directory as a
 * file, or deleting a read-only file. Calls that a signal can interrupt are repeated on EINTR.
 * Open files are plain descriptors, handed back through an out parameter that is set only on
 * success.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Errors.h"
#include "platform/HostErrors.h"
#include "platform/HostFiles.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace platform {

namespace {

// A mode with none of these bits counts as read-only in the Windows sense.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
// New files and directories ask for every permission bit they can use; open and mkdir then remove
// what the process umask masks.
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kNewDirMode = 0777;
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;  // 1970-01-01 in 100-ns since 1601
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ull;
// 64 KiB per read when a move has to copy across file systems.
constexpr size_t kCopyChunk = 1 << 16;
constexpr int64_t kStatBlockBytes = 512;  // the unit of st_blocks, whatever the file system's own

// Parent directory of a host path: "a/b" gives "a", "/a" gives "/", and a bare name gives "." for
// the working directory.
std::string ParentOf(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

// True only when the path exists and, with links followed, names a directory.
bool StatDir(const std::string& host) {
  struct stat st {};
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A missing entry is "file not found" (2) when its directory exists, else "path not found" (3),
// as Windows tells the two apart.
bool FailFromErrno(int err, const std::string& host, uint32_t existsCode = kErrorFileExists) {
  if (err == ENOENT && !StatDir(ParentOf(host))) return FailWith(kErrorPathNotFound);
  // existsCode is handed to the errno mapping; directory creation and renames pass
  // kErrorAlreadyExists instead of the default.
  SetLastSystemErrorFromErrno(err, existsCode);
  return false;
}

bool IsReadOnlyMode(mode_t mode) { return (mode & kWriteBits) == 0; }

// A directory without write bits takes no new entries, also for root.
bool ParentRefusesNewEntries(const std::string& host) {
  struct stat st {};
  return stat(ParentOf(host).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && IsReadOnlyMode(st.st_mode);
}

// Converts st_mtim to 100-ns units since 1601: one second and 500 ns after the Unix epoch gives
// 116444736000000000 + 10000000 + 5 = 116444736010000005.
uint64_t FileTimeOf(const struct stat& st) {
  return kUnixEpochAsFileTime + static_cast<uint64_t>(st.st_mtim.tv_sec) * kFileTimeUnitsPerSecond +
         static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
}

// The caller decides whether st describes a link's target or the link itself; isLink comes apart
// because a followed stat cannot show it.
void FillInfo(const struct stat& st, bool isLink, FileInfo& info) {
  info.isDirectory = S_ISDIR(st.st_mode);
  info.isSymlink = isLink;
  info.readOnly = IsReadOnlyMode(st.st_mode);
  info.size = info.isDirectory ? 0 : static_cast<int64_t>(st.st_size);
  info.lastWriteTime = FileTimeOf(st);
  // st_blocks counts 512-byte units, so 8 blocks report 4096 allocated bytes; directories report 0
  // for both sizes.
  info.allocatedSize = info.isDirectory ? 0 : static_cast<int64_t>(st.st_blocks) * kStatBlockBytes;
}

// kNone asks for no data access, so the descriptor is opened with O_PATH, which allows neither
// reading nor writing through it.
int OpenFlagsFor(FileAccess access) {
  switch (access) {
    case FileAccess::kRead: return O_RDONLY;
    case FileAccess::kWrite: return O_WRONLY;
    case FileAccess::kReadWrite: return O_RDWR;
    case FileAccess::kNone: break;
  }
  return O_PATH;
}

bool HasWrite(FileAccess access) {
  return access == FileAccess::kWrite || access == FileAccess::kReadWrite;
}

// Checks that Windows makes before it touches the file: directories, read-only files, existence.
bool CheckOpen(const std::string& host, const FileOpenOptions& options) {
  struct stat st {};
  const bool exists = stat(host.c_str(), &st) == 0;
  // A stat error other than a missing entry, such as a denied search or a loop of links, fails at
  // once with its own code.
  if (!exists && errno != ENOENT) return FailFromErrno(errno, host);
  if (exists && S_ISDIR(st.st_mode)) return FailWith(kErrorAccessDenied);
  if (exists && options.creation == FileCreation::kCreateNew) return FailWith(kErrorFileExists);
  // Passing ENOENT lets FailFromErrno choose between file and path not found by looking at the
  // parent.
  if (!exists && options.creation == FileCreation::kOpenExisting) return FailFromErrno(ENOENT, host);
  const bool truncates = options.creation == FileCreation::kCreateAlways;
  // The mode is checked here because root could write anyway; a truncating create counts as a
  // write even when only read access is asked.
  if (exists && IsReadOnlyMode(st.st_mode) && (HasWrite(options.access) || truncates)) {
    return FailWith(kErrorAccessDenied);
  }
  // A new file needs a parent directory with write bits.
  if (!exists && ParentRefusesNewEntries(host)) return FailWith(kErrorAccessDenied);
  return true;
}

// kOpenExisting adds no flag; CheckOpen has already refused a missing file in that case.
int CreationFlagsFor(FileCreation creation) {
  switch (creation) {
    case FileCreation::kCreateAlways: return O_CREAT | O_TRUNC;
    case FileCreation::kOpenAlways: return O_CREAT;
    case FileCreation::kCreateNew: return O_CREAT | O_EXCL;
    case FileCreation::kOpenExisting: break;
  }
  return 0;
}

// The mode argument matters only when O_CREAT makes a new file.
int RetryOpen(const std::string& host, int flags) {
  int fd = -1;
  do {
    fd = open(host.c_str(), flags, kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

bool HostOpenFile(const std::wstring& path, const FileOpenOptions& options, int* handle) {
  std::string host;
  if (!ToHostPath(path, host) || !CheckOpen(host, options)) return false;
  // Descriptors are closed on exec unless the caller asks for them to be inherited.
  const int cloexec = options.inheritable ? 0 : O_CLOEXEC;
  const int creation = CreationFlagsFor(options.creation);
  int flags = OpenFlagsFor(options.access) | cloexec;
  // Creation and truncation need a writable descriptor; without write access the file is made
  // first and then opened as asked.
  if (creation != 0 && !HasWrite(options.access)) {
    // For kCreateAlways with kRead, a short-lived O_WRONLY descriptor creates or truncates the
    // file, and the second open below is O_RDONLY.
    const int maker = RetryOpen(host, O_WRONLY | O_CLOEXEC | creation);
    if (maker < 0) return FailFromErrno(errno, host);
    close(maker);
  } else {
    flags |= creation;
  }
  const int fd = RetryOpen(host, flags);
  if (fd < 0) return FailFromErrno(errno, host);
  *handle = fd;
  return true;
}

bool HostCloseFile(int handle) {
  // After close() the descriptor is gone even when it reports EINTR, so it is never retried.
  if (close(handle) != 0 && errno != EINTR) return FailWith(ErrorFromErrno(errno));
  return true;
}

// The duplicate is close-on-exec and takes the lowest free descriptor number.
bool HostDuplicateFile(int handle, int* duplicate) {
  const int fd = fcntl(handle, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    SetLastSystemErrorFromErrno(errno);
    return false;
  }
  *duplicate = fd;
  return true;
}

namespace {

// One call of a read or write function, again when a signal interrupted it.
template <typename Call>
bool Transfer(uint32_t* done, Call call) {
  ssize_t n = 0;
  do {
    n = call();
  } while (n < 0 && errno == EINTR);
  // The count fits in uint32_t because the request was one; a short transfer, or 0 at end of file,
  // is still success.
  if (n < 0) return FailWith(ErrorFromErrno(errno));
  *done = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

bool HostRead(int handle, void* buffer, uint32_t count, uint32_t* done) {
  return Transfer(done, [&] { return read(handle, buffer, count); });
}

bool HostWrite(int handle, const void* buffer, uint32_t count, uint32_t* done) {
  return Transfer(done, [&] { return write(handle, buffer, count); });
}

// pread and pwrite leave the descriptor's file position unchanged.
bool HostReadAt(int handle, int64_t offset, void* buffer, uint32_t count, uint32_t* done) {
  return Transfer(done, [&] { return pread(handle, buffer, count, offset); });
}

bool HostWriteAt(int handle, int64_t offset, const void* buffer, uint32_t count, uint32_t* done) {
  return Transfer(done, [&] { return pwrite(handle, buffer, count, offset); });
}

bool HostSeek(int handle, int64_t offset, SeekOrigin origin, int64_t* newPosition) {
  const int whence = origin == SeekOrigin::kBegin ? SEEK_SET
                     : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                      : SEEK_END;
  const off_t pos = lseek(handle, offset, whence);
  // The only EINVAL left here is a position before the start, which Windows names apart.
  if (pos < 0) return FailWith(errno == EINVAL ? kErrorNegativeSeek : ErrorFromErrno(errno));
  *newPosition = pos;
  return true;
}

// The length comes from the file itself, so it counts data written through any descriptor of it.
bool HostFileLength(int handle, int64_t* length) {
  struct stat st {};
  if (fstat(handle, &st) != 0) return FailWith(ErrorFromErrno(errno));
  *length = st.st_size;
  return true;
}

// Extends the file with zeros or cuts it to length.
bool HostSetFileLength(int handle, int64_t length) {
  int rc = 0;
  do {
    rc = ftruncate(handle, length);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? true : FailWith(ErrorFromErrno(errno));
}

// fsync flushes data and metadata; fdatasync below skips metadata that is not needed to read the
// data back.
bool HostFlushFile(int handle) { return fsync(handle) == 0 ? true : FailWith(ErrorFromErrno(errno)); }

bool HostFlushFileData(int handle) { return fdatasync(handle) == 0 ? true : FailWith(ErrorFromErrno(errno)); }

// flock locks are advisory and belong to the open file description; LOCK_NB turns a lock held
// elsewhere into an immediate sharing violation instead of a wait.
bool HostLockFile(int handle) {
  int rc = 0;
  do {
    rc = flock(handle, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  return FailWith(errno == EWOULDBLOCK ? kErrorSharingViolation : ErrorFromErrno(errno));
}

// lstat only tells whether the path itself is a link; everything else comes from stat of the
// target, so a dangling link fails as not found.
bool GetFileInfo(const std::wstring& path, FileInfo& info) {
  std::string host;
  if (!ToHostPath(path, host)) return false;
  struct stat lst {};
  if (lstat(host.c_str(), &lst) != 0) return FailFromErrno(errno, host);
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) return FailFromErrno(errno, host);
  FillInfo(st, S_ISLNK(lst.st_mode), info);
  return true;
}

// Compares device and inode of the open file with those of the named path; a mismatch returns
// false with the last error set to success, so callers can tell "different" from a failure.
bool SameFile(const File& file, const std::wstring& path) {
  if (file.m_fd < 0) return FailWith(kErrorInvalidHandle);
  std::string host;
  if (!ToHostPath(path, host)) return false;
  struct stat held {};
  if (fstat(file.m_fd, &held) != 0) return FailWith(ErrorFromErrno(errno));
  struct stat named {};
  if (stat(host.c_str(), &named) != 0) return FailFromErrno(errno, host);
  if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) return true;
  return FailWith(kErrorSuccess);
}

// Links are followed, so a dangling link counts as absent.
bool PathExists(const std::wstring& path) {
  std::string host;
  if (!ToHostPath(path, host)) return false;
  struct stat st {};
  if (stat(host.c_str(), &st) == 0) return true;
  return FailFromErrno(errno, host);
}

bool IsDirectory(const std::wstring& path) {
  FileInfo info;
  return GetFileInfo(path, info) && info.isDirectory;
}

// Making read-only clears every write bit, while undoing it restores only the owner's: mode 0664
// becomes 0444, and then 0644.
bool SetReadOnly(const std::wstring& path, bool readOnly) {
  std::string host;
  if (!ToHostPath(path, host)) return false;
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) return FailFromErrno(errno, host);
  const mode_t mode = readOnly ? (st.st_mode & ~kWriteBits) : (st.st_mode | S_IWUSR);
  // The mask drops the file type bits before chmod.
  if (chmod(host.c_str(), mode & 07777) != 0) return FailFromErrno(errno, host);
  return true;
}

// unlink itself only needs a writable parent; directories and read-only files are refused first,
// and a symlink is removed whatever its target's mode.
bool RemoveFile(const std::wstring& path) {
  std::string host;
  if (!ToHostPath(path, host)) return false;
  struct stat st {};
  if (lstat(host.c_str(), &st) != 0) return FailFromErrno(errno, host);
  if (S_ISDIR(st.st_mode)) return FailWith(kErrorAccessDenied);
  if (!S_ISLNK(st.st_mode) && IsReadOnlyMode(st.st_mode)) return FailWith(kErrorAccessDenied);
  // A directory without write bits can lose no entries either, so the same parent check applies to
  // deletion.
  if (ParentRefusesNewEntries(host)) return FailWith(kErrorAccessDenied);
  if (unlink(host.c_str()) != 0) return FailFromErrno(errno, host);
  return true;
}

namespace {

// Copies until read returns 0; on failure errno is left for the caller, and a write that takes no
// bytes is reported as a full disk.
bool CopyContents(int from, int to) {
  std::string buffer(kCopyChunk, '\0');
  for (;;) {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    ssize_t written = 0;
    while (written < n) {
      const ssize_t w = write(to, buffer.data() + written, static_cast<size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = ENOSPC;
        return false;
      }
      written += w;
    }
  }
}

// A file moved to another file system: copied beside the target, renamed over it, then the
// source deleted, so the target is never seen half written.
bool CopyAcross(const std::string& from, const std::string& to, const struct stat& st) {
  // Only regular files are copied; any other kind keeps the not-same-device error.
  if (!S_ISREG(st.st_mode)) return FailWith(kErrorNotSameDevice);
  // The temporary file sits beside the target, so the final rename stays on the target's file
  // system.
  const std::string temp = to + ".kvmove~";
  const int in = RetryOpen(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return FailFromErrno(errno, from);
  // The source's permission bits carry over, subject to the umask.
  const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    const int err = errno;
    close(in);
    return FailFromErrno(err, temp);
  }
  // fsync before the rename, so the data are on disk before the target name points at them.
  const bool copied = CopyContents(in, out) && fsync(out) == 0;
  // errno is saved before the close calls can change it.
  const int err = errno;
  close(in);
  const bool closed = close(out) == 0;
  if (!copied || !closed || rename(temp.c_str(), to.c_str()) != 0) {
    // When the copy failed, its saved errno is reported; when only the rename failed, the rename's
    // errno.
    const int failure = copied && closed ? errno : err;
    unlink(temp.c_str());
    return FailWith(ErrorFromErrno(failure));
  }
  // The source is removed only once the target is in place.
  unlink(from.c_str());
  return true;
}

}  // namespace

// Renames over an existing target, after checks: a directory on either side and a read-only target
// are refused, and a new target needs a parent with write bits.
bool MoveFileReplace(const std::wstring& from, const std::wstring& to) {
  std::string hostFrom;
  std::string hostTo;
  if (!ToHostPath(from, hostFrom) || !ToHostPath(to, hostTo)) return false;
  struct stat src {};
  if (lstat(hostFrom.c_str(), &src) != 0) return FailFromErrno(errno, hostFrom);
  struct stat dst {};
  // lstat, so a link at the target is replaced itself rather than judged by what it points to.
  if (lstat(hostTo.c_str(), &dst) == 0) {
    if (S_ISDIR(dst.st_mode) || S_ISDIR(src.st_mode)) return FailWith(kErrorAccessDenied);
    if (!S_ISLNK(dst.st_mode) && IsReadOnlyMode(dst.st_mode)) return FailWith(kErrorAccessDenied);
  } else if (ParentRefusesNewEntries(hostTo)) {
    return FailWith(kErrorAccessDenied);
  }
  if (rename(hostFrom.c_str(), hostTo.c_str()) == 0) return true;
  // EXDEV means the paths are on different file systems, where rename cannot work.
  if (errno == EXDEV) return CopyAcross(hostFrom, hostTo, src);
  return FailFromErrno(errno, hostTo, kErrorAlreadyExists);
}

bool MakeDirectory(const std::wstring& path) {
  std::string host;
  if (!ToHostPath(path, host)) return false;
  if (ParentRefusesNewEntries(host)) return FailWith(kErrorAccessDenied);
  if (mkdir(host.c_str(), kNewDirMode) != 0) return FailFromErrno(errno, host, kErrorAlreadyExists);
  return true;
}

// Returns a result code rather than a bool: already exists when the whole path is a directory,
// file exists when it is anything else.
uint32_t MakeDirectoryTree(const std::wstring& path) {
  std::string host;
  if (!ToHostPath(path, host)) return LastSystemError();
  struct stat st {};
  if (stat(host.c_str(), &st) == 0) {
    return ResultCode(S_ISDIR(st.st_mode) ? kErrorAlreadyExists : kErrorFileExists);
  }
  // Walk down from the top, creating what is missing.
  std::string prefix;
  size_t pos = 0;
  // The search starts past pos, so a leading slash is skipped: "/a/b" yields the prefixes "/a"
  // then "/a/b", and "a/b" yields "a" then "a/b".
  while (pos < host.size()) {
    size_t next = host.find('/', pos + 1);
    if (next == std::string::npos) next = host.size();
    prefix = host.substr(0, next);
    pos = next;
    if (stat(prefix.c_str(), &st) == 0) {
      // A non-directory partway down leaves nothing that can be created below it.
      if (!S_ISDIR(st.st_mode)) return ResultCode(kErrorPathNotFound);
      continue;
    }
    if (ParentRefusesNewEntries(prefix)) return ResultCode(kErrorAccessDenied);
    // EEXIST is accepted, since another process may create the same directory between the stat and
    // mkdir.
    if (mkdir(prefix.c_str(), kNewDirMode) != 0 && errno != EEXIST) {
      FailFromErrno(errno, prefix, kErrorAlreadyExists);
      return LastSystemError();
    }
  }
  return ResultCode(kErrorSuccess);
}

// fsync on a directory descriptor makes its entries, such as a new name from a rename, durable.
bool FlushDirectory(const std::wstring& path) {
  std::string host;
  if (!ToHostPath(path, host)) return false;
  const int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailFromErrno(errno, host);
  const bool flushed = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  return flushed ? true : FailWith(ErrorFromErrno(error));
}

bool RemoveEmptyDirectory(const std::wstring& path) {
  std::string host;
  if (!ToHostPath(path, host)) return false;
  struct stat st {};
  if (lstat(host.c_str(), &st) != 0) return FailFromErrno(errno, host);
  // lstat, so a link to a directory is refused rather than followed; rmdir itself refuses a
  // directory that is not empty.
  if (!S_ISDIR(st.st_mode)) return FailWith(kErrorDirectory);
  if (rmdir(host.c_str()) != 0) return FailFromErrno(errno, host);
  return true;
}

// entries is cleared first, so it is empty after an early failure. Each entry is described by
// lstat, so links report themselves, and names pass through HostToWide, so bytes that are not
// UTF-8 survive. Success sets the last error to success.
bool ListDirectory(const std::wstring& path, std::vector<DirEntry>& entries) {
  entries.clear();
  std::string host;
  if (!ToHostPath(path, host)) return false;
  DIR* dir = opendir(host.c_str());
  if (dir == nullptr) return FailFromErrno(errno, host);
  const int dirFd = dirfd(dir);
  while (const struct dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (fstatat(dirFd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    DirEntry entry;
    entry.name = HostToWide(name);
    FillInfo(st, S_ISLNK(st.st_mode), entry.info);
    entries.push_back(std::move(entry));
  }
  closedir(dir);
  SetLastSystemError(kErrorSuccess);
  return true;
}

}  // namespace platform
