#pragma once
// Windows-style paths on this host (on Windows itself the drive table is the identity: the fixed
// drives as they are, KV_DRIVES has no effect, KV_DRIVE_FREE still caps the free space). A drive table maps drive letters to host directories:
// KV_DRIVES="C=/dir;D=/other" sets it. When KV_DRIVES is not set, C: is
// ${XDG_DATA_HOME:-$HOME/.local/share}/kavro/drive_c (created on first use). Z: is / unless an
// entry names Z itself. A host path outside every other root is seen on Z:. The mapped drives are
// the fixed drives; a drive exists when its root directory exists.
// KV_DRIVE_FREE="D=0;E=1048576" caps the free space reported for a drive: a full drive can be
// shown to the code above without filling a real file system.
//
// Windows paths: "X:\a\b" (either separator, any run of them), "X:" (the drive root), "\a" (root
// of the current directory's drive) and relative paths (against the current directory). "." and
// ".." are resolved on the text and never climb above the drive root. UNC paths are not mapped.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct DriveMapping {
  wchar_t letter = 0;    // upper case
  std::string hostRoot;  // absolute, without trailing '/' except for "/" itself
  uint64_t freeSpaceLimit = UINT64_MAX;  // from KV_DRIVE_FREE
};

// The drive table, read from the environment on first use.
std::vector<DriveMapping> DriveTable();

// Reads KV_DRIVES, KV_DRIVE_FREE (and the defaults) again. For tests that change the environment.
void ReloadDriveTable();

// Windows path -> host path. False (last error 3, path not found) when the path names an unmapped
// drive or a form that has no host meaning (UNC, empty).
bool ToHostPath(const std::wstring& windowsPath, std::string& hostPath);

// Host path -> Windows path ("X:\..."), through the most specific root that holds it. False when
// no root holds it (only possible when Z: is mapped elsewhere) or the path is not absolute.
bool FromHostPath(const std::string& hostPath, std::wstring& windowsPath);

// Whether the drive letter is mapped and its root directory exists.
bool DriveExists(wchar_t letter);

// Roots of the mapped drives whose root exists, "C:\" style, in letter order.
std::vector<std::wstring> FixedDrives();

// Bytes available to the caller on the file system that holds the path (statvfs), at most the
// drive's limit when the path starts with a drive letter. "" means the current directory. False with the last error set when the path cannot be examined.
bool AvailableDiskSpace(const std::wstring& windowsPath, uint64_t& bytesAvailable);

// The running executable as a Windows path; "" when it cannot be read.
std::wstring ModulePath();

// The temporary directory (TMPDIR, else /tmp) as a Windows path ending with "\".
std::wstring TempDirectory();

}  // namespace platform
