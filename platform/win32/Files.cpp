/*
 * Maps the platform's file calls onto Win32. Every path goes through WidePath first, which gives a
 * normalized "X:\..." path or fails with the error already set. Handles from CreateFileW travel as
 * ints made by FromHandle, and ToHandle turns them back on each call. A failure leaves its code
 * through FailFromLastError or FailWith and returns false, or returns a ResultCode in
 * MakeDirectoryTree. Positional transfers pass an OVERLAPPED offset on a synchronous handle, and
 * KeepPosition puts the file position back afterwards. Metadata queries pair an attribute lookup
 * of the entry itself with a query handle that follows links.
 */
#include <windows.h>

#include "platform/Errors.h"
#include "platform/HostErrors.h"
#include "platform/HostFiles.h"
#include "platform/win32/WidePath.h"

namespace platform {

using win32::FailFromLastError;
using win32::WidePath;

namespace {

// One byte far beyond any end of file: the lock binds only lock takers, never reads or writes.
constexpr uint64_t kLockOffset = 0x7FFFFFFFFFFFFFF0ull;

// LongToHandle sign-extends the int, so an int made by FromHandle gives back the same handle
// value.
HANDLE ToHandle(int value) { return LongToHandle(value); }
int FromHandle(HANDLE handle) { return HandleToLong(handle); }

// For example, high 1 and low 5 give 0x100000005, which is 4294967301.
uint64_t Join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

// kNone, and any value not listed, gives 0 access: the handle opens with no read or write rights.
DWORD AccessFor(FileAccess access) {
  switch (access) {
    case FileAccess::kRead: return GENERIC_READ;
    case FileAccess::kWrite: return GENERIC_WRITE;
    case FileAccess::kReadWrite: return GENERIC_READ | GENERIC_WRITE;
    case FileAccess::kNone: break;
  }
  return 0;
}

// Deleting or renaming a file that is open stays possible, as it is on every host this code runs
// on; reading and writing follow the share mode asked for.
DWORD ShareFor(FileShare share) {
  // For example, kRead gives FILE_SHARE_DELETE | FILE_SHARE_READ, and kNone leaves only
  // FILE_SHARE_DELETE.
  DWORD mode = FILE_SHARE_DELETE;
  if (share == FileShare::kRead || share == FileShare::kReadWrite) mode |= FILE_SHARE_READ;
  if (share == FileShare::kWrite || share == FileShare::kReadWrite) mode |= FILE_SHARE_WRITE;
  return mode;
}

// kOpenExisting, and any value not listed, falls back to OPEN_EXISTING, so a missing file fails
// rather than being created.
DWORD CreationFor(FileCreation creation) {
  switch (creation) {
    case FileCreation::kCreateAlways: return CREATE_ALWAYS;
    case FileCreation::kOpenAlways: return OPEN_ALWAYS;
    case FileCreation::kCreateNew: return CREATE_NEW;
    case FileCreation::kOpenExisting: break;
  }
  return OPEN_EXISTING;
}

// The handle form reports 0 for both size and allocated size of a directory. lastWriteTime keeps
// the raw 64-bit FILETIME count, and the allocated size comes from the caller because this
// structure carries none.
void FillInfo(const BY_HANDLE_FILE_INFORMATION& data, bool isLink, int64_t allocated, FileInfo& info) {
  info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.isSymlink = isLink;
  info.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.size = info.isDirectory ? 0 : static_cast<int64_t>(Join(data.nFileSizeHigh, data.nFileSizeLow));
  info.lastWriteTime = Join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
  info.allocatedSize = info.isDirectory ? 0 : allocated;
}

// The find-data form counts an entry as a symlink only when it is a reparse point whose tag is the
// symlink tag, so other reparse points do not count. With no allocation figure at hand, the
// allocated size is the logical size.
void FillInfo(const WIN32_FIND_DATAW& data, FileInfo& info) {
  info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.isSymlink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                   data.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
  info.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.size = info.isDirectory ? 0 : static_cast<int64_t>(Join(data.nFileSizeHigh, data.nFileSizeLow));
  info.lastWriteTime = Join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
  info.allocatedSize = info.size;
}

// A handle for looking at an entry (files and directories alike), following links.
HANDLE OpenForQuery(const std::wstring& full) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened as well as a file. Asking only for
  // attributes, and sharing everything, keeps this open from clashing with handles others hold.
  return CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The current position around a positional transfer: the handle is synchronous, where a transfer
// at an offset moves the position.
class KeepPosition {
 public:
  // The position is read by a zero-length move from FILE_CURRENT. If that read fails, m_valid
  // stays false and the destructor restores nothing. Copying is deleted so the restore happens
  // exactly once.
  explicit KeepPosition(HANDLE handle) : m_handle(handle) {
    LARGE_INTEGER zero{};
    m_valid = SetFilePointerEx(handle, zero, &m_position, FILE_CURRENT) != 0;
  }
  ~KeepPosition() {
    if (m_valid) SetFilePointerEx(m_handle, m_position, nullptr, FILE_BEGIN);
  }
  KeepPosition(const KeepPosition&) = delete;
  KeepPosition& operator=(const KeepPosition&) = delete;

 private:
  HANDLE m_handle;
  LARGE_INTEGER m_position{};
  bool m_valid = false;
};

// The offset is split into two DWORDs: 0x100000010 gives Offset 0x10 and OffsetHigh 1. A negative
// offset is taken as its unsigned bit pattern.
OVERLAPPED At(int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return at;
}

}  // namespace

// options.inheritable decides bInheritHandle. *handle is written only on success; a WidePath
// failure returns false with the error WidePath left.
bool HostOpenFile(const std::wstring& path, const FileOpenOptions& options, int* handle) {
  std::wstring full;
  if (!WidePath(path, full)) return false;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, options.inheritable ? TRUE : FALSE};
  const HANDLE file = CreateFileW(full.c_str(), AccessFor(options.access), ShareFor(options.share), &inherit,
                                  CreationFor(options.creation), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailFromLastError();
  *handle = FromHandle(file);
  return true;
}

bool HostCloseFile(int handle) { return CloseHandle(ToHandle(handle)) ? true : FailFromLastError(); }

// The copy stays in this process with the same access and is never inheritable, whatever the
// original was.
bool HostDuplicateFile(int handle, int* duplicate) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), ToHandle(handle), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return FailFromLastError();
  }
  *duplicate = FromHandle(copy);
  return true;
}

// ERROR_HANDLE_EOF counts as success, with *done holding however many bytes came, possibly 0.
bool HostRead(int handle, void* buffer, uint32_t count, uint32_t* done) {
  DWORD n = 0;
  if (!ReadFile(ToHandle(handle), buffer, count, &n, nullptr) && GetLastError() != ERROR_HANDLE_EOF) {
    return FailFromLastError();
  }
  *done = n;
  return true;
}

bool HostWrite(int handle, const void* buffer, uint32_t count, uint32_t* done) {
  DWORD n = 0;
  if (!WriteFile(ToHandle(handle), buffer, count, &n, nullptr)) return FailFromLastError();
  *done = n;
  return true;
}

// A read at an offset on a synchronous handle leaves the file pointer after the bytes read. keep
// is destroyed after *done is set and puts the old position back. An offset past the end ends as
// success with 0 bytes.
bool HostReadAt(int handle, int64_t offset, void* buffer, uint32_t count, uint32_t* done) {
  KeepPosition keep(ToHandle(handle));
  OVERLAPPED at = At(offset);
  DWORD n = 0;
  if (!ReadFile(ToHandle(handle), buffer, count, &n, &at) && GetLastError() != ERROR_HANDLE_EOF) {
    return FailFromLastError();
  }
  *done = n;
  return true;
}

// As in HostReadAt: the write goes at offset, the position comes back afterwards, and a write past
// the end extends the file.
bool HostWriteAt(int handle, int64_t offset, const void* buffer, uint32_t count, uint32_t* done) {
  KeepPosition keep(ToHandle(handle));
  OVERLAPPED at = At(offset);
  DWORD n = 0;
  if (!WriteFile(ToHandle(handle), buffer, count, &n, &at)) return FailFromLastError();
  *done = n;
  return true;
}

bool HostSeek(int handle, int64_t offset, SeekOrigin origin, int64_t* newPosition) {
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER position{};
  // SeekOrigin goes in unchanged as the move method, so its values must be 0, 1 and 2 for begin,
  // current and end.
  if (!SetFilePointerEx(ToHandle(handle), distance, &position, static_cast<DWORD>(origin))) {
    return FailFromLastError();
  }
  *newPosition = position.QuadPart;
  return true;
}

bool HostFileLength(int handle, int64_t* length) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(ToHandle(handle), &size)) return FailFromLastError();
  *length = size.QuadPart;
  return true;
}

// Sets the end of file through the handle, shrinking or extending the file without moving the
// current position.
bool HostSetFileLength(int handle, int64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  if (!SetFileInformationByHandle(ToHandle(handle), FileEndOfFileInfo, &end, sizeof(end))) return FailFromLastError();
  return true;
}

bool HostFlushFile(int handle) { return FlushFileBuffers(ToHandle(handle)) ? true : FailFromLastError(); }

// The system flushes data and metadata together.
bool HostFlushFileData(int handle) { return HostFlushFile(handle); }

// Takes an exclusive one-byte lock at kLockOffset without waiting. The lock belongs to this
// handle, so a second handle, even in the same process, is refused. ERROR_LOCK_VIOLATION and
// ERROR_IO_PENDING both become kErrorSharingViolation; any other error passes through.
bool HostLockFile(int handle) {
  OVERLAPPED at = At(static_cast<int64_t>(kLockOffset));
  if (LockFileEx(ToHandle(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  const DWORD error = GetLastError();
  return FailWith(error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? static_cast<uint32_t>(kErrorSharingViolation) : static_cast<uint32_t>(error));
}

bool GetFileInfo(const std::wstring& path, FileInfo& info) {
  std::wstring full;
  if (!WidePath(path, full)) return false;
  WIN32_FILE_ATTRIBUTE_DATA own{};
  // The attributes describe the entry itself, so a link is recognized here before the handle below
  // follows it to the target.
  if (!GetFileAttributesExW(full.c_str(), GetFileExInfoStandard, &own)) return FailFromLastError();
  const bool isLink = (own.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const HANDLE handle = OpenForQuery(full);
  if (handle == INVALID_HANDLE_VALUE) return FailFromLastError();
  BY_HANDLE_FILE_INFORMATION data{};
  FILE_STANDARD_INFO standard{};
  const bool read = GetFileInformationByHandle(handle, &data) != 0;
  // The error is kept before CloseHandle runs, since that call can change the last error.
  const DWORD error = GetLastError();
  const bool haveStandard = read && GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof(standard));
  CloseHandle(handle);
  if (!read) return FailWith(error);
  // Without the standard info, the allocated size falls back to the logical size.
  const int64_t allocated = haveStandard ? standard.AllocationSize.QuadPart
                                         : static_cast<int64_t>(Join(data.nFileSizeHigh, data.nFileSizeLow));
  FillInfo(data, isLink, allocated, info);
  return true;
}

// Two names refer to one file when the volume serial number and both halves of the file index
// match.
bool SameFile(const File& file, const std::wstring& path) {
  if (file.m_fd < 0) return FailWith(kErrorInvalidHandle);
  std::wstring full;
  if (!WidePath(path, full)) return false;
  FILE_STANDARD_INFO standard{};
  // A file already marked for deletion is reported as not found, even when the path still resolves
  // to it.
  if (GetFileInformationByHandleEx(ToHandle(file.m_fd), FileStandardInfo, &standard, sizeof(standard)) &&
      standard.DeletePending) {
    return FailWith(kErrorFileNotFound);  // the name is on its way out with the file
  }
  BY_HANDLE_FILE_INFORMATION held{};
  if (!GetFileInformationByHandle(ToHandle(file.m_fd), &held)) return FailFromLastError();
  const HANDLE named = OpenForQuery(full);
  if (named == INVALID_HANDLE_VALUE) return FailFromLastError();
  BY_HANDLE_FILE_INFORMATION other{};
  const bool read = GetFileInformationByHandle(named, &other) != 0;
  const DWORD error = GetLastError();
  CloseHandle(named);
  if (!read) return FailWith(error);
  if (held.dwVolumeSerialNumber == other.dwVolumeSerialNumber && held.nFileIndexHigh == other.nFileIndexHigh &&
      held.nFileIndexLow == other.nFileIndexLow) {
    return true;
  }
  // Different files end here with kErrorSuccess, which sets this outcome apart from the failures
  // above that carry system codes.
  return FailWith(kErrorSuccess);
}

bool PathExists(const std::wstring& path) {
  std::wstring full;
  if (!WidePath(path, full)) return false;
  if (GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  return FailFromLastError();
}

bool IsDirectory(const std::wstring& path) {
  std::wstring full;
  if (!WidePath(path, full)) return false;
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailFromLastError();
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool SetReadOnly(const std::wstring& path, bool readOnly) {
  std::wstring full;
  if (!WidePath(path, full)) return false;
  DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailFromLastError();
  // Only the read-only bit changes. For example, a file with only FILE_ATTRIBUTE_READONLY, when
  // cleared, gives 0, which becomes FILE_ATTRIBUTE_NORMAL because 0 is not passed on.
  attributes = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~FILE_ATTRIBUTE_READONLY);
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesW(full.c_str(), attributes) ? true : FailFromLastError();
}

bool RemoveFile(const std::wstring& path) {
  std::wstring full;
  if (!WidePath(path, full)) return false;
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailFromLastError();
  // A real directory is refused with kErrorAccessDenied. A directory that is a reparse point is
  // removed with RemoveDirectoryW, which takes away the link and leaves the target alone.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return FailWith(kErrorAccessDenied);
  }
  const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(full.c_str())
                                                                     : DeleteFileW(full.c_str());
  return removed ? true : FailFromLastError();
}

bool MoveFileReplace(const std::wstring& from, const std::wstring& to) {
  std::wstring fullFrom;
  std::wstring fullTo;
  if (!WidePath(from, fullFrom) || !WidePath(to, fullTo)) return false;
  // An existing target is replaced. COPY_ALLOWED lets a move across volumes copy and then delete,
  // and WRITE_THROUGH makes the call return only once that is finished.
  if (MoveFileExW(fullFrom.c_str(), fullTo.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  return FailFromLastError();
}

bool FlushDirectory(const std::wstring& path) {
  // The file system journals its entries; what is left is to report a directory that is not there.
  std::wstring full;
  if (!WidePath(path, full)) return false;
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailFromLastError();
  // An entry that exists but is not a directory fails with kErrorDirectory.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return FailWith(kErrorDirectory);
  return true;
}

bool MakeDirectory(const std::wstring& path) {
  std::wstring full;
  if (!WidePath(path, full)) return false;
  return CreateDirectoryW(full.c_str(), nullptr) ? true : FailFromLastError();
}

uint32_t MakeDirectoryTree(const std::wstring& path) {
  std::wstring full;
  // A WidePath failure returns the code WidePath set.
  if (!WidePath(path, full)) return LastSystemError();
  DWORD attributes = GetFileAttributesW(full.c_str());
  // An existing path is never success: a directory gives kErrorAlreadyExists, and anything else
  // gives kErrorFileExists.
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return ResultCode((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kErrorAlreadyExists : kErrorFileExists);
  }
  // Walk down from the drive root ("X:\"), creating what is missing.
  size_t pos = 2;
  // pos starts at the separator after "X:", so the drive root is never created. For "C:\a\b", the
  // prefixes are "C:\a" and then "C:\a\b".
  while (pos < full.size()) {
    size_t next = full.find(L'\\', pos + 1);
    if (next == std::wstring::npos) next = full.size();
    const std::wstring prefix = full.substr(0, next);
    pos = next;
    attributes = GetFileAttributesW(prefix.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      // A file standing where a directory should be is reported as kErrorPathNotFound.
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ResultCode(kErrorPathNotFound);
      continue;
    }
    // ERROR_ALREADY_EXISTS is tolerated, because a directory may appear between the check and the
    // create.
    if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return ResultCode(GetLastError());
    }
  }
  return ResultCode(kErrorSuccess);
}

bool RemoveEmptyDirectory(const std::wstring& path) {
  std::wstring full;
  if (!WidePath(path, full)) return false;
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailFromLastError();
  // A non-directory fails with kErrorDirectory, and a directory that still has entries fails in
  // RemoveDirectoryW.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return FailWith(kErrorDirectory);
  return RemoveDirectoryW(full.c_str()) ? true : FailFromLastError();
}

bool ListDirectory(const std::wstring& path, std::vector<DirEntry>& entries) {
  // The list is cleared first, so every failure leaves it empty.
  entries.clear();
  std::wstring full;
  if (!WidePath(path, full)) return false;
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailFromLastError();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return FailWith(kErrorDirectory);
  // "C:\" becomes "C:\*", and "C:\a" becomes "C:\a\*".
  const std::wstring pattern = full + (full.back() == L'\\' ? L"*" : L"\\*");
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    // No match at all counts as an empty directory.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    return FailFromLastError();
  }
  do {
    const std::wstring name = data.cFileName;
    // The entries for "." and ".." are skipped. The rest come in the order the file system returns
    // them.
    if (name == L"." || name == L"..") continue;
    DirEntry entry;
    entry.name = name;
    FillInfo(data, entry.info);
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  // FindNextFileW ends by leaving ERROR_NO_MORE_FILES, and this clears it.
  SetLastSystemError(kErrorSuccess);
  return true;
}

}  // namespace platform
