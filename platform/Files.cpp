/*
 * Wraps one host file handle in a move-only File that checks the handle and its access before each
 * call and then hands the call to the host functions. Open and Duplicate set m_fd and m_access
 * only after the host succeeds, so a failed call returns an invalid File with the host's last
 * error. Read, Write, ReadAt and WriteAt repeat single host transfers through ReadAll and
 * WriteAll, adding each transfer's count to done so callers see partial progress on failure. Close
 * clears both fields before asking the host, and the destructor and move assignment rely on that.
 */
#include "platform/Files.h"

#include "platform/Errors.h"
#include "platform/HostErrors.h"
#include "platform/HostFiles.h"

namespace platform {

namespace {

// kReadWrite counts for both reading and writing, and kNone counts for neither.
bool HasRead(FileAccess access) { return access == FileAccess::kRead || access == FileAccess::kReadWrite; }

bool HasWrite(FileAccess access) { return access == FileAccess::kWrite || access == FileAccess::kReadWrite; }

// Reads until count bytes are in or the file ends.
template <typename Transfer>
bool ReadAll(uint32_t count, uint32_t& done, Transfer transfer) {
  while (done < count) {
    uint32_t n = 0;
    if (!transfer(&n)) return false;
    // A transfer of zero bytes means the end of the file, so the loop stops with done below count
    // and still reports success.
    if (n == 0) break;
    done += n;
  }
  return true;
}

// Writes until count bytes are out; a host that takes none has no room left.
template <typename Transfer>
bool WriteAll(uint32_t count, uint32_t& done, Transfer transfer) {
  while (done < count) {
    uint32_t n = 0;
    if (!transfer(&n)) return false;
    // Unlike a read, a transfer of zero bytes is a failure here, so Write either moves all count
    // bytes or returns false with kErrorDiskFull.
    if (n == 0) return FailWith(kErrorDiskFull);
    done += n;
  }
  return true;
}

}  // namespace

File::~File() { Close(); }

// The source is left with -1, so its destructor's Close does nothing; its m_access stays but is
// never checked while m_fd is negative.
File::File(File&& other) noexcept : m_fd(other.m_fd), m_access(other.m_access) { other.m_fd = -1; }

File& File::operator=(File&& other) noexcept {
  // A self-move would otherwise close the handle and then copy -1 back into it.
  if (this == &other) return *this;
  Close();
  m_fd = other.m_fd;
  m_access = other.m_access;
  other.m_fd = -1;
  return *this;
}

File File::Open(const std::wstring& path, const FileOpenOptions& options) {
  File file;
  int handle = -1;
  if (!HostOpenFile(path, options, &handle)) return file;
  file.m_fd = handle;
  file.m_access = options.access;
  // On success the last error is cleared; on failure the host has already set it and the returned
  // file keeps -1.
  SetLastSystemError(kErrorSuccess);
  return file;
}

bool File::CheckReadable() {
  if (m_fd < 0) return FailWith(kErrorInvalidHandle);
  return HasRead(m_access) ? true : FailWith(kErrorAccessDenied);
}

bool File::CheckWritable() {
  if (m_fd < 0) return FailWith(kErrorInvalidHandle);
  return HasWrite(m_access) ? true : FailWith(kErrorAccessDenied);
}

bool File::Read(void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (!CheckReadable()) return false;
  auto* out = static_cast<char*>(buffer);
  // The lambda captures done by reference, so each host call writes at out + done and asks only
  // for the count - done bytes still missing; for example, count 100 and a first transfer of 60
  // make the second call ask for 40 at byte 60.
  return ReadAll(count, done, [&](uint32_t* n) { return HostRead(m_fd, out + done, count - done, n); });
}

bool File::Write(const void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (!CheckWritable()) return false;
  const auto* in = static_cast<const char*>(buffer);
  return WriteAll(count, done, [&](uint32_t* n) { return HostWrite(m_fd, in + done, count - done, n); });
}

bool File::ReadAt(int64_t offset, void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (!CheckReadable()) return false;
  if (offset < 0) return FailWith(kErrorInvalidParameter);
  auto* out = static_cast<char*>(buffer);
  // Adding done to offset moves the host offset along with the bytes already read, so the handle's
  // own position is never used.
  return ReadAll(count, done, [&](uint32_t* n) { return HostReadAt(m_fd, offset + done, out + done, count - done, n); });
}

bool File::WriteAt(int64_t offset, const void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (!CheckWritable()) return false;
  if (offset < 0) return FailWith(kErrorInvalidParameter);
  const auto* in = static_cast<const char*>(buffer);
  return WriteAll(count, done,
                  [&](uint32_t* n) { return HostWriteAt(m_fd, offset + done, in + done, count - done, n); });
}

// Seek, GetLength and TryLock need only a valid handle, not any particular access.
bool File::Seek(int64_t offset, SeekOrigin origin, int64_t& newPosition) {
  if (m_fd < 0) return FailWith(kErrorInvalidHandle);
  return HostSeek(m_fd, offset, origin, &newPosition);
}

bool File::GetLength(int64_t& length) {
  if (m_fd < 0) return FailWith(kErrorInvalidHandle);
  return HostFileLength(m_fd, &length);
}

bool File::SetLength(int64_t length) {
  if (!CheckWritable()) return false;
  if (length < 0) return FailWith(kErrorInvalidParameter);
  return HostSetFileLength(m_fd, length);
}

bool File::Flush() {
  if (!CheckWritable()) return false;
  return HostFlushFile(m_fd);
}

bool File::TryLock() {
  if (m_fd < 0) return FailWith(kErrorInvalidHandle);
  return HostLockFile(m_fd);
}

bool File::FlushData() {
  if (!CheckWritable()) return false;
  return HostFlushFileData(m_fd);
}

// Both failure paths return an invalid copy; only a successful host duplicate receives this
// handle's access.
File File::Duplicate() const {
  File copy;
  if (m_fd < 0) {
    FailWith(kErrorInvalidHandle);
    return copy;
  }
  int handle = -1;
  if (!HostDuplicateFile(m_fd, &handle)) return copy;
  copy.m_fd = handle;
  copy.m_access = m_access;
  return copy;
}

bool File::Close() {
  if (m_fd < 0) return true;
  const int handle = m_fd;
  // The fields are cleared before the host call, so this object lets go of the handle even when
  // HostCloseFile fails, and a second Close returns true at once.
  m_fd = -1;
  m_access = FileAccess::kNone;
  return HostCloseFile(handle);
}

}  // namespace platform
