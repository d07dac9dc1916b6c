/*
 * Checks the path and file helpers the install relies on: path text handling, directory creation,
 * file touching, removal and size, a move that retries with growing pauses, recursive tree
 * deletion, write probing, drive checks and free space. Tests work in temporary directories mapped
 * to drive letters, and write bits are removed on the host to make entries refuse changes. The
 * last pair runs this binary again in a private mount namespace where a 4 MiB tmpfs is drive D, so
 * the full-disk failures of the move, the file wrapper and the replacing move can be observed.
 */
#include "commonlib/util/FileUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commonlib/core/FileEx.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDrives.h"

namespace fs = std::filesystem;

namespace {

// 150 x 1024 x 1024 bytes, the free space the nearly full drive must fall short of.
constexpr uint64_t kSpaceNeeded = 157286400;
// Environment variable through which the outer test tells the inner one where the tmpfs is
// mounted.
constexpr char kTmpfsVariable[] = "KV_FS_TMPFS_DIR";

// Casts each wide character to char; used only for failure messages.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class FileUtilsTest : public ::testing::Test {
 protected:
  // The path as the code under test names it on this host's drive table.
  std::wstring P(const wchar_t* path) { return m_drives.Path(path); }
  std::string Host(const std::string& relative) const { return m_drives.HostRoot(L'C') + "/" + relative; }
  void Put(const std::string& relative, const std::string& content) const {
    fs::create_directories(fs::path(Host(relative)).parent_path());
    std::ofstream(Host(relative), std::ios::binary) << content;
  }
  static void MakeReadOnly(const std::string& host) {
    fs::permissions(host, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }

  TempDrives m_drives;
};

TEST(PathTextTest, NormaliseAndSplit) {
  struct Case {
    std::wstring path;
    std::wstring normal;
    std::wstring parent;
    std::wstring name;
  };
  const Case cases[] = {
      {L"C:/a//b/", L"C:\\a\\b", L"C:\\a", L"b"},
      {L"", L"", L"", L""},
      {L"b", L"b", L"", L"b"},
      {L"C:\\", L"C:", L"", L"C:"},
      {L"C:\\x.exe", L"C:\\x.exe", L"C:", L"x.exe"},
      {L"\\\\srv\\share\\", L"\\srv\\share", L"\\srv", L"share"},
      {L"a\\\\\\b\\\\", L"a\\b", L"a", L"b"},  // only one trailing separator survives the collapse
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.normal, NormalizePath(c.path)) << Narrow(c.path);
    EXPECT_EQ(c.parent, ParentDir(c.path)) << Narrow(c.path);
    EXPECT_EQ(c.name, FileNameOf(c.path)) << Narrow(c.path);
  }
}

// Returns the text from the last occurrence of the separator onward, separator included. No
// occurrence, or an empty separator, gives an empty string.
TEST(PathTextTest, TailFrom) {
  struct Case {
    std::wstring text;
    std::wstring separator;
    std::wstring tail;
  };
  const Case cases[] = {
      {L"kvinstaller_1.0.tmp", L".", L".tmp"},
      {L"kvinstaller", L".", L""},
      {L"a\\b\\c", L"\\", L"\\c"},
      {L"x.kvdt.kvdt", L".kvdt", L".kvdt"},
      {L"abc", L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.tail, TailFrom(c.text, c.separator)) << Narrow(c.text);
}

// A valid path is a letter and a colon, followed by components free of * ? " < > | : and forward
// slash; non-ASCII names pass. A digit instead of the letter, two letters, a missing colon or a
// UNC path fail.
TEST(PathTextTest, InstallPathShape) {
  struct Case {
    std::wstring path;
    bool valid;
  };
  const Case cases[] = {
      {L"D:\\Games\\KavroQelm", true},
      {L"d:", true},
      {L"z:\\Kavro网络\\KavroQelm", true},
      {L"D:\\", true},  // the empty last component holds nothing forbidden
      {L"D:\\Ga*mes", false},
      {L"D:\\a\\b?", false},
      {L"D:\\a\"b", false},
      {L"D:\\a<b", false},
      {L"D:\\a>b", false},
      {L"D:\\a|b", false},
      {L"D:\\a:b", false},
      {L"D:\\a/b", false},
      {L"1:\\Games", false},
      {L"Games", false},
      {L"", false},
      {L"DD:\\x", false},
      {L"D\\x", false},
      {L"\\\\srv\\share", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.valid, IsValidInstallPath(c.path)) << Narrow(c.path);
}

// CreateDir accepts mixed separators and succeeds on any existing path, even a file. On failure it
// logs the path with the returned code, here 3 for a parent that is a file.
TEST_F(FileUtilsTest, CreateDirSucceedsForExistingOrNewAndLogsFailures) {
  Put("file", "x");
  EXPECT_TRUE(CreateDir(P(L"C:\\")));
  EXPECT_TRUE(CreateDir(P(L"C:\\a\\b/c")));
  EXPECT_TRUE(fs::is_directory(Host("a/b/c")));
  EXPECT_TRUE(CreateDir(P(L"C:\\file")));  // exists: nothing else is asked

  testing::internal::CaptureStderr();
  EXPECT_FALSE(CreateDir(P(L"C:\\file\\below")));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos,
            log.find("CreateDir\xEF\xBC\x9A" + Narrow(P(L"C:\\file\\below")) + " ret\xEF\xBC\x9A" "3"))
      << log;
  EXPECT_FALSE(CreateDir(P(L"Q:\\x")));
}

// TouchFile empties an existing file and creates missing parents. RemoveFile treats a missing file
// as removed but fails on a read-only one until ClearReadOnly runs; ClearReadOnly itself fails on
// a missing file.
TEST_F(FileUtilsTest, TouchAndRemoveFiles) {
  Put("old", "content");
  EXPECT_TRUE(TouchFile(P(L"C:\\old")));
  EXPECT_EQ(0, GetFileSize(P(L"C:\\old")));
  EXPECT_TRUE(TouchFile(P(L"C:\\new\\deep\\f")));
  EXPECT_TRUE(fs::exists(Host("new/deep/f")));
  EXPECT_FALSE(TouchFile(P(L"C:\\old\\below")));

  EXPECT_TRUE(RemoveFile(P(L"C:\\missing")));
  EXPECT_TRUE(RemoveFile(P(L"C:\\old")));
  EXPECT_FALSE(fs::exists(Host("old")));
  Put("ro", "x");
  MakeReadOnly(Host("ro"));
  EXPECT_FALSE(RemoveFile(P(L"C:\\ro")));
  EXPECT_FALSE(ClearReadOnly(P(L"C:\\missing")));
  EXPECT_TRUE(ClearReadOnly(P(L"C:\\ro")));
  EXPECT_TRUE(RemoveFile(P(L"C:\\ro")));
}

// -1 marks a missing file or an unknown drive; a directory reports 0.
TEST_F(FileUtilsTest, FileSizes) {
  Put("empty", "");
  Put("five", "12345");
  fs::create_directories(Host("dir"));
  struct Case {
    std::wstring path;
    int64_t size;
  };
  const Case cases[] = {
      {P(L"C:\\missing"), -1}, {P(L"C:\\empty"), 0}, {P(L"C:\\five"), 5}, {P(L"C:\\dir"), 0}, {P(L"Q:\\x"), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.size, GetFileSize(c.path)) << Narrow(c.path);
}

// The target is read-only until 300 ms have been slept. Pauses grow by 100 ms: after 1, 101 and
// 201 ms the total is 303, the target is freed, and the fourth attempt moves the file. Only three
// of the ten retries are used.
TEST_F(FileUtilsTest, MoveRetriesWithGrowingPausesUntilTheTargetIsFree) {
  Put("from", "new");
  Put("to", "old");
  MakeReadOnly(Host("to"));  // the target stays locked for the first 300 ms
  std::vector<uint32_t> pauses;
  uint32_t waited = 0;
  const auto sleeper = [&](uint32_t ms) {
    pauses.push_back(ms);
    waited += ms;
    if (waited >= 300) ClearReadOnly(P(L"C:\\to"));
  };
  EXPECT_TRUE(MoveFileWithRetry(P(L"C:\\from"), P(L"C:\\to"), 10, sleeper));
  EXPECT_EQ((std::vector<uint32_t>{1, 101, 201}), pauses);
  EXPECT_EQ("new", ReadWholeFile(Host("to")));
  EXPECT_FALSE(fs::exists(Host("from")));
}

TEST_F(FileUtilsTest, MoveGivesUpAfterItsRetries) {
  Put("from", "new");
  Put("to", "old");
  MakeReadOnly(Host("to"));
  struct Case {
    int retries;
    std::vector<uint32_t> pauses;
  };
  // With no retries there is one attempt and no pause; with two retries the pauses are 1, 101 and
  // 201 ms before the move gives up.
  const Case cases[] = {
      {0, {}},  // one attempt, no pause
      {2, {1, 101, 201}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> pauses;
    EXPECT_FALSE(MoveFileWithRetry(P(L"C:\\from"), P(L"C:\\to"), c.retries,
                                   [&](uint32_t ms) { pauses.push_back(ms); }));
    EXPECT_EQ(c.pauses, pauses) << c.retries;
  }
  std::vector<uint32_t> pauses;
  // A missing source fails at once, with no pause. The last call, given no sleeper, succeeds on a
  // free target.
  EXPECT_FALSE(MoveFileWithRetry(P(L"C:\\missing"), P(L"C:\\x"), 5, [&](uint32_t ms) { pauses.push_back(ms); }));
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE(MoveFileWithRetry(P(L"C:\\from"), P(L"C:\\other"), 0));
}

// Read-only files and nested directories are deleted. A link inside the tree, or a tree path that
// is itself a link, is removed without touching what it points to.
TEST_F(FileUtilsTest, DeleteDirectoryTreeRemovesEverythingBelow) {
  Put("tree/a.txt", "a");
  Put("tree/sub/deeper/b.txt", "b");
  Put("tree/ro.txt", "r");
  MakeReadOnly(Host("tree/ro.txt"));
  Put("keep/precious", "p");
  fs::create_directory_symlink(Host("keep"), Host("tree/sub/link"));
  EXPECT_TRUE(DeleteDirectoryTree(P(L"C:\\tree\\")));
  EXPECT_FALSE(fs::exists(Host("tree")));
  EXPECT_TRUE(fs::exists(Host("keep/precious")));  // a link is removed, never followed

  fs::create_directory_symlink(Host("keep"), Host("linkedtree"));
  EXPECT_TRUE(DeleteDirectoryTree(P(L"C:\\linkedtree\\")));
  EXPECT_FALSE(fs::is_symlink(Host("linkedtree")));
  EXPECT_TRUE(fs::exists(Host("keep/precious")));

  Put("plain/x", "x");
  EXPECT_TRUE(DeleteDirectoryTree(P(L"C:\\plain")));  // without the trailing separator too
  EXPECT_FALSE(fs::exists(Host("plain")));
  EXPECT_TRUE(DeleteDirectoryTree(P(L"C:\\missing\\")));
}

// With the working directory inside C's host root, both lone separators return true, and x/file
// must survive them.
TEST_F(FileUtilsTest, DeleteDirectoryTreeRefusesALoneSeparator) {
  Put("x/file", "x");
  const fs::path saved = fs::current_path();
  fs::current_path(Host("x"));  // "\" would be C:'s root
  const bool backslash = DeleteDirectoryTree(L"\\");
  const bool slash = DeleteDirectoryTree(L"/");
  fs::current_path(saved);
  EXPECT_TRUE(backslash);
  EXPECT_TRUE(slash);
  EXPECT_TRUE(fs::exists(Host("x/file")));
}

// A directory without write bits keeps its file, so the tree stays and the call returns false.
TEST_F(FileUtilsTest, DeleteDirectoryTreeReportsWhatStays) {
  Put("tree/locked/f", "x");
  MakeReadOnly(Host("tree/locked"));  // takes no changes: f stays, so does the tree
  EXPECT_FALSE(DeleteDirectoryTree(P(L"C:\\tree\\")));
  EXPECT_TRUE(fs::exists(Host("tree/locked/f")));
}

// A missing directory is judged by its nearest existing ancestor, so rw\not\yet counts as
// writable, while a file, an unknown drive or an empty path do not. The loop then checks that no
// entry named with qltest_ remains under C's root.
TEST_F(FileUtilsTest, CanWriteDirTestsTheNearestExistingAncestor) {
  fs::create_directories(Host("rw"));
  Put("file", "x");
  struct Case {
    std::wstring dir;
    bool writable;
  };
  const Case cases[] = {
      {P(L"C:\\rw"), true},
      {P(L"C:\\rw\\not\\yet"), true},
      {P(L"C:\\"), true},
      {P(L"C:\\file"), false},
      {P(L"Q:\\x"), false},
      {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.writable, CanWriteDir(c.dir)) << Narrow(c.dir);
  EXPECT_FALSE(fs::exists(Host("rw/not")));  // nothing is created for the test
  for (const auto& entry : fs::recursive_directory_iterator(m_drives.HostRoot(L'C'))) {
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find("qltest_")) << entry.path();
  }
}

// ro\not\yet takes on ro's refusal, while ro\sub keeps its own write bits and counts as writable.
TEST_F(FileUtilsTest, CanWriteDirRefusesReadOnlyDirectoriesButNotWritableOnesBelow) {
  fs::create_directories(Host("ro/sub"));
  MakeReadOnly(Host("ro"));
  struct Case {
    std::wstring dir;
    bool writable;
  };
  const Case cases[] = {
      {P(L"C:\\ro"), false},
      {P(L"C:\\ro\\not\\yet"), false},
      {P(L"C:\\ro\\sub"), true},  // a writable directory below a read-only one
  };
  for (const auto& c : cases) EXPECT_EQ(c.writable, CanWriteDir(c.dir)) << Narrow(c.dir);
  for (const auto& entry : fs::recursive_directory_iterator(m_drives.HostRoot(L'C'))) {
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find("qltest_")) << entry.path();
  }
}

// DriveExists looks only at the drive letter, in either case, so missing directories below a
// mapped drive still count; a bare letter without a colon fails. Free space is 0 for an unknown
// drive.
TEST_F(FileUtilsTest, DrivesAndFreeSpace) {
  struct Case {
    std::wstring path;
    bool exists;
  };
  std::wstring lowerCase = P(L"C:");
  lowerCase[0] = static_cast<wchar_t>(std::towlower(lowerCase[0]));
  const Case cases[] = {{P(L"C:\\no\\such\\dir"), true}, {lowerCase, true}, {P(L"Q:\\x"), false}, {L"Q", false}};
  for (const auto& c : cases) EXPECT_EQ(c.exists, DriveExists(c.path)) << Narrow(c.path);
  EXPECT_GT(GetFreeSpace(P(L"C:\\no\\such\\dir")), 0u);
  EXPECT_EQ(0u, GetFreeSpace(P(L"Q:\\x")));
}

// A relative name is resolved against the module directory, so the module's file name alone gives
// the same time as its full path. Times are Unix seconds.
TEST_F(FileUtilsTest, ModuleDirectoryAndModifyTimes) {
  const std::wstring module = platform::ModulePath();
  EXPECT_EQ(ParentDir(module), GetModuleDirectory());
  EXPECT_EQ(GetModuleDirectory(), GetModuleDirectory());

  Put("f", "x");
  fs::last_write_time(Host("f"), std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1500000000))));
  int64_t seconds = 0;
  ASSERT_TRUE(GetFileModifyTime(P(L"C:\\f"), seconds));
  EXPECT_EQ(1500000000, seconds);
  int64_t own = 0;
  int64_t ownAbsolute = 1;
  EXPECT_TRUE(GetFileModifyTime(FileNameOf(module), own));  // relative to the module directory
  EXPECT_TRUE(GetFileModifyTime(module, ownAbsolute));
  EXPECT_EQ(ownAbsolute, own);
  EXPECT_FALSE(GetFileModifyTime(P(L"C:\\missing"), seconds));
}

// A drive on a small tmpfs, mounted in a private mount namespace by the outer test, which runs
// this one in a child process.
TEST(NearlyFullDriveTest, Inner) {
  // Skips unless the outer test has set the variable; D is then mapped to the tmpfs.
  const char* dir = std::getenv(kTmpfsVariable);
  if (dir == nullptr) GTEST_SKIP() << "runs only inside NearlyFullDriveTest.SmallTmpfsAsDriveD";
  TempDrives drives(L"C");
  drives.Map(L'D', dir);

  // The tmpfs is 4 MiB, so D's free space stays within that and far below kSpaceNeeded.
  const uint64_t before = GetFreeSpace(drives.Path(L"D:\\Kavro"));
  EXPECT_GT(before, 0u);
  EXPECT_LE(before, 4u << 20);
  EXPECT_LT(before, kSpaceNeeded);  // an install could not go here
  EXPECT_GE(GetFreeSpace(drives.Path(L"C:\\")), before);

  // Across file systems a move copies: the content arrives, the source goes.
  const std::string payload(256 * 1024, 'm');
  std::ofstream(drives.HostRoot(L'C') + "/moved", std::ios::binary) << payload;
  ASSERT_TRUE(MoveFileWithRetry(drives.Path(L"C:\\moved"), drives.Path(L"D:\\moved"), 0));
  EXPECT_EQ(payload, ReadWholeFile(std::string(dir) + "/moved"));
  EXPECT_FALSE(fs::exists(drives.HostRoot(L'C') + "/moved"));

  CFileEx file;
  ASSERT_TRUE(file.Open(drives.Path(L"D:\\fill"), 0x90A1, nullptr));
  const std::string block(64 * 1024, 'x');
  int32_t code = 0;
  std::wstring message;
  try {
    // Up to 1000 blocks of 64 KiB, about 62 MiB, cannot fit in 4 MiB, so a write must throw. The
    // test expects code 112 with the path as the message, and Abort drops the handle.
    for (int i = 0; i < 1000; ++i) file.Write(block.data(), static_cast<uint32_t>(block.size()));
  } catch (const CFileExException& e) {
    code = e.Code();
    message = e.Message();
    file.Abort();
  }
  EXPECT_EQ(112, code);
  EXPECT_EQ(drives.Path(L"D:\\fill"), message);
  EXPECT_LT(GetFreeSpace(drives.Path(L"D:\\")), block.size());

  // A copy that does not fit leaves the target and the source as they were, and no debris.
  std::ofstream(drives.HostRoot(L'C') + "/big", std::ios::binary) << std::string(1 << 20, 'b');
  // Replacing D:\moved with a 1 MiB file cannot fit in the space the fill left.
  EXPECT_FALSE(platform::MoveFileReplace(drives.Path(L"C:\\big"), drives.Path(L"D:\\moved")));
  EXPECT_EQ(112u, platform::LastSystemError());
  EXPECT_EQ(payload, ReadWholeFile(std::string(dir) + "/moved"));
  EXPECT_TRUE(fs::exists(drives.HostRoot(L'C') + "/big"));
  size_t entries = 0;
  // Only moved and fill may remain in the tmpfs, so a failed copy leaves no partial file.
  for (const auto& entry : fs::directory_iterator(dir)) entries += entry.exists() ? 1 : 0;
  EXPECT_EQ(2u, entries);
}

// Reads the Uid line of /proc/self/status, whose first two numbers are the real and effective user
// ids. Only an effective id of 0 counts, and a missing line gives false.
bool RunningAsRoot() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    long real = -1;
    long effective = -1;
    fields >> real >> effective;
    return effective == 0;
  }
  return false;
}

// Needs root to mount. unshare -m gives the shell its own mount namespace, where a 4 MiB tmpfs is
// mounted and this binary is exec'd with only the inner test selected and the mount point in its
// environment. The child's stderr goes to a file that is shown if the exit code is not 0.
TEST(NearlyFullDriveTest, SmallTmpfsAsDriveD) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root: mounts a tmpfs in a private mount namespace";
  TempDrives base(L"");
  const std::string mountPoint = base.Base() + "/tmpfs";
  fs::create_directories(mountPoint);
  std::string self;
  ASSERT_TRUE(platform::ToHostPath(platform::ModulePath(), self));
  const std::string script = "mount -t tmpfs -o size=4m kvtest '" + mountPoint + "' && exec '" + self +
                             "' --gtest_filter=NearlyFullDriveTest.Inner";
  const std::string errors = base.Base() + "/stderr";
  const int code = RunToEnd("/usr/bin/unshare", {"unshare", "-m", "sh", "-c", script},
                            {std::string(kTmpfsVariable) + "=" + mountPoint}, errors);
  EXPECT_EQ(0, code) << ReadWholeFile(errors);
}

}  // namespace
