#pragma once
// Files and directories under Windows-style paths (see Paths.h). Every function sets the last
// error (Errors.h) to a Windows code when it fails: 2 missing file, 3 missing directory on the
// way, 5 access denied, 80/183 already exists, 112 disk full, ...
//
// The read-only attribute is "no write permission bit". It is honoured as Windows honours it,
// also for root: opening a read-only file for writing, deleting it or replacing it fails with 5.
// A directory without write bits takes no new entries (5), for every user alike.
// Share modes are accepted and not enforced on Linux: any number of handles may be open on a file;
// Windows enforces the read and write sharing asked for (deleting or renaming an open file stays
// allowed on both). A handle that must be the only user of its file takes the lock
// (File::TryLock) instead.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class FileAccess { kNone, kRead, kWrite, kReadWrite };
enum class FileShare { kNone, kRead, kWrite, kReadWrite };

enum class FileCreation {
  kOpenExisting,  // must exist
  kCreateAlways,  // created, or truncated to zero
  kOpenAlways,    // opened, or created when missing
  kCreateNew,     // must not exist (80)
};

enum class SeekOrigin { kBegin = 0, kCurrent = 1, kEnd = 2 };

struct FileOpenOptions {
  FileAccess access = FileAccess::kRead;
  FileShare share = FileShare::kReadWrite;
  FileCreation creation = FileCreation::kOpenExisting;
  bool inheritable = false;  // false: closed in started child processes
};

// One open file. Move-only; closes itself when destroyed.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens or creates the file. A directory cannot be opened (5).
  static File Open(const std::wstring& path, const FileOpenOptions& options);

  bool IsValid() const { return m_fd >= 0; }

  // At the current position, which moves by the bytes done. Read stops early only at the end of
  // the file. Write writes everything or fails (112 when the disk is full; bytes before the
  // failure may have been written and are counted in done).
  bool Read(void* buffer, uint32_t count, uint32_t& done);
  bool Write(const void* buffer, uint32_t count, uint32_t& done);

  // At an offset, without moving the current position.
  bool ReadAt(int64_t offset, void* buffer, uint32_t count, uint32_t& done);
  bool WriteAt(int64_t offset, const void* buffer, uint32_t count, uint32_t& done);

  bool Seek(int64_t offset, SeekOrigin origin, int64_t& newPosition);
  bool GetLength(int64_t& length);
  // Sets the end of the file (extends with zeros or truncates); the position does not move.
  bool SetLength(int64_t length);
  bool Flush();
  // Takes the file's exclusive lock, held until the handle closes or its process ends. It binds
  // only other lock takers: reads and writes through other handles go on (a Win32 backend locks
  // one byte far beyond any end of file with LockFileEx). False at once with 32 when another
  // handle, of this process or another, holds it.
  bool TryLock();
  // Like Flush, for the data and the length only (no other metadata): a crash after it keeps
  // every byte written before it.
  bool FlushData();
  // Closes the handle; false (with the last error) when the host reported a failure. The handle
  // is released either way.
  bool Close();
  // A second handle on the same open file: same access, position and lock (the lock holds until
  // every handle on it has closed). Not inherited by started processes. Invalid, with the last
  // error, on failure.
  File Duplicate() const;

 private:
  bool CheckReadable();
  bool CheckWritable();

  friend bool SameFile(const File& file, const std::wstring& path);

  int m_fd = -1;
  FileAccess m_access = FileAccess::kNone;
};

struct FileInfo {
  bool isDirectory = false;
  bool isSymlink = false;     // the entry itself is a symbolic link (never followed in listings)
  bool readOnly = false;      // no write permission bit
  int64_t size = 0;           // 0 for directories
  uint64_t lastWriteTime = 0; // 100-ns intervals since 1 January 1601 UTC, as Windows file times
  int64_t allocatedSize = 0;  // bytes the file takes on its drive: less than size while sparse
};

// Whether the path still names the very file the handle has open, not one put in its place.
// False with 2 when nothing is there (also after the open file was deleted), with 0 when another
// file is.
bool SameFile(const File& file, const std::wstring& path);

// Follows a symbolic link at the path itself.
bool GetFileInfo(const std::wstring& path, FileInfo& info);
bool PathExists(const std::wstring& path);
bool IsDirectory(const std::wstring& path);

// Sets or clears the read-only attribute (all write bits off / owner write bit on).
bool SetReadOnly(const std::wstring& path, bool readOnly);

// Deletes a file (or a symbolic link, never its target). A directory gives 5.
bool RemoveFile(const std::wstring& path);

// Moves a file or directory, replacing an existing target file. Across file systems a file is
// copied and the source deleted.
bool MoveFileReplace(const std::wstring& from, const std::wstring& to);

// Flushes the entries of a directory: a file created, renamed or deleted in it before the call
// survives a crash in its new state.
bool FlushDirectory(const std::wstring& path);

// One level; 183 when it exists, 3 when the parent is missing.
bool MakeDirectory(const std::wstring& path);

// Every missing level. Returns 0 or the Windows code (also the last error): 183 when the
// directory already existed, 3 when a level on the way is a file, ...
uint32_t MakeDirectoryTree(const std::wstring& path);

// An empty directory; 145 when not empty.
bool RemoveEmptyDirectory(const std::wstring& path);

struct DirEntry {
  std::wstring name;
  FileInfo info;  // of the entry itself: a symbolic link is reported as a link, not its target
};

// The entries of a directory without "." and "..", in no particular order.
bool ListDirectory(const std::wstring& path, std::vector<DirEntry>& entries);

}  // namespace platform
