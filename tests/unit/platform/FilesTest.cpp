/*
 * Tests the platform file layer against the host filesystem. Each test prepares files through
 * standard streams and std::filesystem at the host path of drive C, calls the platform functions
 * with drive-letter paths from P, and checks the returned result together with LastSystemError. It
 * then looks at the host again to confirm that nothing changed when a call failed. Open,
 * attribute, directory, listing and move rules are covered case by case, along with how File
 * handles behave when they are moved, read from, written to and closed.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Errors.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDrives.h"
#include "tests/support/OpenDescriptors.h"

namespace fs = std::filesystem;
using platform::FileAccess;
using platform::FileCreation;

namespace {

// File times in this layer count 100-ns units; for example, 1,500,000,000 s after the Unix epoch
// gives 116444736000000000 + 15000000000000000 = 131444736000000000.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ull;

class FilesTest : public ::testing::Test {
 protected:
  // The path as the code under test names it on this host's drive table.
  std::wstring P(const wchar_t* path) { return m_drives.Path(path); }
  std::string Host(const std::string& relative) const { return m_drives.HostRoot(L'C') + "/" + relative; }

  // Parent directories are created first, and the content is written in binary so Get returns
  // exactly these bytes.
  void Put(const std::string& relative, const std::string& content) const {
    fs::create_directories(fs::path(Host(relative)).parent_path());
    std::ofstream(Host(relative), std::ios::binary) << content;
  }

  std::string Get(const std::string& relative) const { return ReadWholeFile(Host(relative)); }

  // Removes only the write bits, for owner, group and others; the read bits stay, so the file can
  // still be opened for reading.
  static void MakeReadOnly(const std::string& host) {
    fs::permissions(host, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }

  static platform::File OpenWith(const std::wstring& path, FileAccess access, FileCreation creation,
                                 bool inheritable = false) {
    platform::FileOpenOptions options;
    options.access = access;
    options.creation = creation;
    options.inheritable = inheritable;
    return platform::File::Open(path, options);
  }

  TempDrives m_drives;
};

// The flags of the descriptor that this process holds open on host (from /proc).
std::string DescriptorFlags(const std::string& host) {
  // Entries whose link cannot be read give an empty path and are skipped; the first descriptor
  // whose target is host wins.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) != fs::path(host)) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string line;
    while (std::getline(info, line)) {
      // Returns the text after "flags:", which is the descriptor's octal flag word; an empty
      // result means no descriptor was found on host.
      if (line.rfind("flags:", 0) == 0) return line.substr(6);
    }
  }
  return std::string();
}

TEST_F(FilesTest, CreationDispositionsFollowTheWindowsRules) {
  struct Case {
    const char* name;
    FileCreation creation;
    bool exists;
    uint32_t error;       // 0: opens
    std::string content;  // afterwards, when it opened
  };
  const Case cases[] = {
      {"open existing, present", FileCreation::kOpenExisting, true, 0, "old"},
      {"open existing, missing", FileCreation::kOpenExisting, false, platform::kErrorFileNotFound, ""},
      {"create always, present: truncated", FileCreation::kCreateAlways, true, 0, ""},
      {"create always, missing", FileCreation::kCreateAlways, false, 0, ""},
      {"open always, present: kept", FileCreation::kOpenAlways, true, 0, "old"},
      {"open always, missing", FileCreation::kOpenAlways, false, 0, ""},
      {"create new, present", FileCreation::kCreateNew, true, platform::kErrorFileExists, ""},
      {"create new, missing", FileCreation::kCreateNew, false, 0, ""},
  };
  for (const auto& c : cases) {
    // Each disposition is tried with three access modes, so the outcome must not depend on access;
    // the file is removed and recreated every round.
    for (FileAccess access : {FileAccess::kRead, FileAccess::kWrite, FileAccess::kNone}) {
      fs::remove(Host("f"));
      if (c.exists) Put("f", "old");
      // Success rows expect an error of 0, so a code left over from an earlier round must not leak
      // into this check.
      platform::SetLastSystemError(0);
      platform::File file = OpenWith(P(L"C:\\f"), access, c.creation);
      EXPECT_EQ(c.error == 0, file.IsValid()) << c.name;
      EXPECT_EQ(c.error, platform::LastSystemError()) << c.name;
      if (c.error == 0) {
        EXPECT_EQ(c.content, Get("f")) << c.name << " access " << int(access);
      }
    }
  }
}

TEST_F(FilesTest, OpenFailuresGiveWindowsCodes) {
  Put("dir/file", "x");
  struct Case {
    std::wstring path;
    FileCreation creation;
    uint32_t error;
  };
  // Rows: a missing parent fails even when creating, a regular file used as a directory fails,
  // opening a directory as a file is denied, and an unknown drive Q fails with path-not-found.
  const Case cases[] = {
      {P(L"C:\\missing\\f"), FileCreation::kOpenExisting, platform::kErrorPathNotFound},
      {P(L"C:\\missing\\f"), FileCreation::kCreateAlways, platform::kErrorPathNotFound},
      {P(L"C:\\dir\\file\\below"), FileCreation::kOpenAlways, platform::kErrorPathNotFound},
      {P(L"C:\\dir"), FileCreation::kOpenExisting, platform::kErrorAccessDenied},  // a directory
      {P(L"Q:\\f"), FileCreation::kCreateAlways, platform::kErrorPathNotFound},
  };
  for (const auto& c : cases) {
    platform::File file = OpenWith(c.path, FileAccess::kRead, c.creation);
    EXPECT_FALSE(file.IsValid());
    EXPECT_EQ(c.error, platform::LastSystemError());
  }
}

TEST_F(FilesTest, ReadOnlyAttributeIsHonouredForEveryUser) {
  Put("ro", "keep");
  MakeReadOnly(Host("ro"));
  platform::FileInfo info;
  ASSERT_TRUE(platform::GetFileInfo(P(L"C:\\ro"), info));
  EXPECT_TRUE(info.readOnly);

  EXPECT_FALSE(OpenWith(P(L"C:\\ro"), FileAccess::kWrite, FileCreation::kOpenExisting).IsValid());
  EXPECT_EQ(platform::kErrorAccessDenied, platform::LastSystemError());
  // kCreateAlways would truncate the file, so it is refused even when only read access is
  // requested.
  EXPECT_FALSE(OpenWith(P(L"C:\\ro"), FileAccess::kRead, FileCreation::kCreateAlways).IsValid());
  EXPECT_TRUE(OpenWith(P(L"C:\\ro"), FileAccess::kRead, FileCreation::kOpenExisting).IsValid());
  // The read-only file cannot be removed, and it cannot be the target of a replacing move either.
  EXPECT_FALSE(platform::RemoveFile(P(L"C:\\ro")));
  EXPECT_EQ(platform::kErrorAccessDenied, platform::LastSystemError());
  Put("other", "new");
  EXPECT_FALSE(platform::MoveFileReplace(P(L"C:\\other"), P(L"C:\\ro")));
  EXPECT_EQ(platform::kErrorAccessDenied, platform::LastSystemError());
  EXPECT_EQ("keep", Get("ro"));

  // Clearing the attribute makes the same replacing move succeed, and setting it again is visible
  // through GetFileInfo.
  ASSERT_TRUE(platform::SetReadOnly(P(L"C:\\ro"), false));
  ASSERT_TRUE(platform::GetFileInfo(P(L"C:\\ro"), info));
  EXPECT_FALSE(info.readOnly);
  EXPECT_TRUE(platform::MoveFileReplace(P(L"C:\\other"), P(L"C:\\ro")));
  EXPECT_EQ("new", Get("ro"));
  ASSERT_TRUE(platform::SetReadOnly(P(L"C:\\ro"), true));
  EXPECT_TRUE(platform::GetFileInfo(P(L"C:\\ro"), info) && info.readOnly);
}

TEST_F(FilesTest, DirectoryWithoutWriteBitsTakesNoNewEntries) {
  fs::create_directories(Host("locked"));
  MakeReadOnly(Host("locked"));
  EXPECT_FALSE(OpenWith(P(L"C:\\locked\\f"), FileAccess::kWrite, FileCreation::kCreateAlways).IsValid());
  EXPECT_EQ(platform::kErrorAccessDenied, platform::LastSystemError());
  EXPECT_FALSE(platform::MakeDirectory(P(L"C:\\locked\\sub")));
  // MakeDirectoryTree reports its result as an error code, not as a bool.
  EXPECT_EQ(platform::kErrorAccessDenied, platform::MakeDirectoryTree(P(L"C:\\locked\\a\\b")));
  EXPECT_FALSE(fs::exists(Host("locked/f")));
  EXPECT_FALSE(fs::exists(Host("locked/a")));
}

TEST_F(FilesTest, HandlesRefuseWhatTheirAccessDoesNotAllow) {
  Put("f", "abc");
  char buffer[4] = {};
  // done starts at 7 to show that a failed Read resets it to 0.
  uint32_t done = 7;
  platform::File writer = OpenWith(P(L"C:\\f"), FileAccess::kWrite, FileCreation::kOpenExisting);
  EXPECT_FALSE(writer.Read(buffer, 3, done));
  EXPECT_EQ(platform::kErrorAccessDenied, platform::LastSystemError());
  EXPECT_EQ(0u, done);
  platform::File reader = OpenWith(P(L"C:\\f"), FileAccess::kRead, FileCreation::kOpenExisting);
  EXPECT_FALSE(reader.Write("x", 1, done));
  EXPECT_FALSE(reader.SetLength(1));
  EXPECT_FALSE(reader.Flush());
  EXPECT_EQ(platform::kErrorAccessDenied, platform::LastSystemError());
  // A kNone handle is valid and can still report the length (3 for "abc"), but it cannot read.
  platform::File none = OpenWith(P(L"C:\\f"), FileAccess::kNone, FileCreation::kOpenExisting);
  ASSERT_TRUE(none.IsValid());
  EXPECT_FALSE(none.Read(buffer, 3, done));
  int64_t length = 0;
  EXPECT_TRUE(none.GetLength(length));
  EXPECT_EQ(3, length);
  platform::File closed;
  EXPECT_FALSE(closed.Read(buffer, 1, done));
  EXPECT_EQ(platform::kErrorInvalidHandle, platform::LastSystemError());
  EXPECT_EQ("abc", Get("f"));
}

TEST_F(FilesTest, PositionsLengthsAndPositionalIo) {
  platform::File file = OpenWith(P(L"C:\\f"), FileAccess::kReadWrite, FileCreation::kCreateAlways);
  ASSERT_TRUE(file.IsValid());
  uint32_t done = 0;
  // Trace: "hello world" leaves the position at 11, and WriteAt(0, "J") makes the file "Jello
  // world" without moving it.
  ASSERT_TRUE(file.Write("hello world", 11, done));
  EXPECT_EQ(11u, done);
  ASSERT_TRUE(file.WriteAt(0, "J", 1, done));
  int64_t position = 0;
  ASSERT_TRUE(file.Seek(0, platform::SeekOrigin::kCurrent, position));
  EXPECT_EQ(11, position);  // positional writes leave the position alone

  // SetLength(20) extends the file, so a seek of -3 from the end lands at 17 and a 32-byte read
  // returns only 3 bytes.
  ASSERT_TRUE(file.SetLength(20));
  int64_t length = 0;
  ASSERT_TRUE(file.GetLength(length));
  EXPECT_EQ(20, length);
  ASSERT_TRUE(file.Seek(-3, platform::SeekOrigin::kEnd, position));
  EXPECT_EQ(17, position);
  char buffer[32] = {};
  ASSERT_TRUE(file.Read(buffer, sizeof(buffer), done));
  EXPECT_EQ(3u, done);  // stops at the end
  ASSERT_TRUE(file.ReadAt(6, buffer, 5, done));
  EXPECT_EQ("world", std::string(buffer, done));
  // The position is still 20 after the ReadAt call, so this Read succeeds and returns 0 bytes.
  ASSERT_TRUE(file.Read(buffer, 1, done));
  EXPECT_EQ(0u, done);
  EXPECT_FALSE(file.Seek(-1, platform::SeekOrigin::kBegin, position));
  // Truncating to 5 bytes leaves "Jello"; a second Close on a handle that is already closed
  // returns true.
  ASSERT_TRUE(file.SetLength(5));
  ASSERT_TRUE(file.Flush());
  ASSERT_TRUE(file.Close());
  EXPECT_FALSE(file.IsValid());
  EXPECT_TRUE(file.Close());
  EXPECT_EQ("Jello", Get("f"));
}

TEST_F(FilesTest, InheritanceDecidesCloseOnExec) {
  Put("f", "");
  for (bool inheritable : {false, true}) {
    platform::File file = OpenWith(P(L"C:\\f"), FileAccess::kRead, FileCreation::kOpenExisting, inheritable);
    ASSERT_TRUE(file.IsValid());
    const std::string flags = DescriptorFlags(Host("f"));
    ASSERT_FALSE(flags.empty());
    // The fdinfo flag word is octal, hence base 8; the close-on-exec bit must be set exactly when
    // the handle is not inheritable.
    const long value = std::strtol(flags.c_str(), nullptr, 8);
    const long closeOnExec = 02000000;
    EXPECT_EQ(!inheritable, (value & closeOnExec) != 0) << flags;
  }
}

TEST_F(FilesTest, MovedHandlesCloseOnce) {
  Put("f", "");
  {
    platform::File a = OpenWith(P(L"C:\\f"), FileAccess::kRead, FileCreation::kOpenExisting);
    platform::File b = std::move(a);
    EXPECT_FALSE(a.IsValid());
    EXPECT_TRUE(b.IsValid());
    platform::File c = OpenWith(P(L"C:\\f"), FileAccess::kRead, FileCreation::kOpenExisting);
    EXPECT_EQ(2u, DescriptorsOn(Host("f")));
    // Move assignment closes c's own descriptor before taking b's, so the count drops from 2 to 1;
    // at scope end the moved-from handles close nothing and the count reaches 0.
    c = std::move(b);  // c's own handle is closed
    EXPECT_EQ(1u, DescriptorsOn(Host("f")));
  }
  EXPECT_EQ(0u, DescriptorsOn(Host("f")));
}

TEST_F(FilesTest, StatReportsSizeTypeAndLastWriteTime) {
  Put("f", "12345");
  constexpr int64_t kSeconds = 1500000000;
  fs::last_write_time(Host("f"), std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(kSeconds))));
  platform::FileInfo info;
  ASSERT_TRUE(platform::GetFileInfo(P(L"C:\\f"), info));
  EXPECT_FALSE(info.isDirectory);
  EXPECT_EQ(5, info.size);
  EXPECT_EQ(kUnixEpochAsFileTime + kSeconds * kFileTimeUnitsPerSecond, info.lastWriteTime);
  // The root of drive C reports as a directory of size 0, and "C:" without a trailing backslash
  // also counts as a directory.
  ASSERT_TRUE(platform::GetFileInfo(P(L"C:\\"), info));
  EXPECT_TRUE(info.isDirectory);
  EXPECT_EQ(0, info.size);
  EXPECT_TRUE(platform::IsDirectory(P(L"C:")));
  // A missing last component gives file-not-found, while a missing parent (nope\deeper) gives
  // path-not-found.
  EXPECT_FALSE(platform::GetFileInfo(P(L"C:\\nope"), info));
  EXPECT_EQ(platform::kErrorFileNotFound, platform::LastSystemError());
  EXPECT_FALSE(platform::PathExists(P(L"C:\\nope\\deeper")));
  EXPECT_EQ(platform::kErrorPathNotFound, platform::LastSystemError());
  EXPECT_TRUE(platform::PathExists(P(L"C:\\f")));
}

TEST_F(FilesTest, DirectoryCreationAndRemovalCodes) {
  Put("file", "x");
  EXPECT_EQ(platform::kErrorSuccess, platform::MakeDirectoryTree(P(L"C:\\a\\b\\c")));
  EXPECT_TRUE(fs::is_directory(Host("a/b/c")));
  // An existing tree gives already-exists, while a path through a regular file or through an
  // unknown drive gives path-not-found.
  EXPECT_EQ(platform::kErrorAlreadyExists, platform::MakeDirectoryTree(P(L"C:\\a\\b")));
  EXPECT_EQ(platform::kErrorPathNotFound, platform::MakeDirectoryTree(P(L"C:\\file\\sub")));
  EXPECT_EQ(platform::kErrorPathNotFound, platform::MakeDirectoryTree(P(L"Q:\\x")));

  EXPECT_FALSE(platform::MakeDirectory(P(L"C:\\a")));
  EXPECT_EQ(platform::kErrorAlreadyExists, platform::LastSystemError());
  // MakeDirectory creates one level only, so a missing parent makes it fail.
  EXPECT_FALSE(platform::MakeDirectory(P(L"C:\\x\\y")));
  EXPECT_EQ(platform::kErrorPathNotFound, platform::LastSystemError());
  EXPECT_TRUE(platform::MakeDirectory(P(L"C:\\x")));

  // A non-empty directory gives kErrorDirNotEmpty, a regular file gives kErrorDirectory, and
  // RemoveFile on a directory is denied.
  EXPECT_FALSE(platform::RemoveEmptyDirectory(P(L"C:\\a")));
  EXPECT_EQ(platform::kErrorDirNotEmpty, platform::LastSystemError());
  EXPECT_FALSE(platform::RemoveEmptyDirectory(P(L"C:\\file")));
  EXPECT_EQ(platform::kErrorDirectory, platform::LastSystemError());
  EXPECT_TRUE(platform::RemoveEmptyDirectory(P(L"C:\\x")));
  EXPECT_FALSE(fs::exists(Host("x")));
  EXPECT_FALSE(platform::RemoveFile(P(L"C:\\a")));
  EXPECT_EQ(platform::kErrorAccessDenied, platform::LastSystemError());
}

TEST_F(FilesTest, ListingShowsEntriesWithoutFollowingLinks) {
  Put("d/file", "abc");
  fs::create_directories(Host("d/sub"));
  fs::create_directories(Host("outside"));
  fs::create_directory_symlink(Host("outside"), Host("d/link"));
  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(platform::ListDirectory(P(L"C:\\d"), entries));
  // Listing order is not guaranteed, so the entries are sorted by name; the count of three shows
  // that no "." or ".." entries are listed.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ(L"file", entries[0].name);
  EXPECT_EQ(3, entries[0].info.size);
  EXPECT_EQ(L"link", entries[1].name);
  // The link is reported as a symlink and not as the directory it points to.
  EXPECT_TRUE(entries[1].info.isSymlink);
  EXPECT_FALSE(entries[1].info.isDirectory);
  EXPECT_EQ(L"sub", entries[2].name);
  EXPECT_TRUE(entries[2].info.isDirectory);
  EXPECT_FALSE(platform::ListDirectory(P(L"C:\\nope"), entries));
  EXPECT_EQ(platform::kErrorFileNotFound, platform::LastSystemError());

  // RemoveFile deletes the link, and the directory it pointed to survives.
  EXPECT_TRUE(platform::RemoveFile(P(L"C:\\d\\link")));  // the link, never its target
  EXPECT_TRUE(fs::is_directory(Host("outside")));
}

TEST_F(FilesTest, MoveReplacesFilesButNotDirectories) {
  Put("a", "A");
  Put("b", "B");
  fs::create_directories(Host("dir"));
  EXPECT_TRUE(platform::MoveFileReplace(P(L"C:\\a"), P(L"C:\\b")));
  EXPECT_EQ("A", Get("b"));
  EXPECT_FALSE(fs::exists(Host("a")));
  // The source has already been moved away, so it is reported as file-not-found; a directory
  // target is denied, and a target with a missing parent gives path-not-found.
  EXPECT_FALSE(platform::MoveFileReplace(P(L"C:\\a"), P(L"C:\\c")));
  EXPECT_EQ(platform::kErrorFileNotFound, platform::LastSystemError());
  EXPECT_FALSE(platform::MoveFileReplace(P(L"C:\\b"), P(L"C:\\dir")));
  EXPECT_EQ(platform::kErrorAccessDenied, platform::LastSystemError());
  EXPECT_FALSE(platform::MoveFileReplace(P(L"C:\\b"), P(L"C:\\nope\\b")));
  EXPECT_EQ(platform::kErrorPathNotFound, platform::LastSystemError());
  // A directory can be moved to a new name, and the earlier failed moves left b's content
  // unchanged.
  EXPECT_TRUE(platform::MoveFileReplace(P(L"C:\\dir"), P(L"C:\\dir2")));
  EXPECT_TRUE(fs::is_directory(Host("dir2")));
  EXPECT_EQ("A", Get("b"));
}

}  // namespace
