/*
 * Tests translation between Windows-style paths and host paths through a drive table that maps
 * each letter to a host directory. The fixture's TempDrives maps C and D to temporary roots. Z
 * maps to the host root / unless remapped. Map and LimitFreeSpace change the table during a test.
 * ToHostPath resolves letters, separators, dot segments and relative paths. FromHostPath picks the
 * most specific root that holds a host path. The table comes from KV_DRIVES and KV_DRIVE_FREE, so
 * tests that set these variables call ReloadDriveTable before checking.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Errors.h"
#include "platform/TextCodec.h"
#include "tests/support/TempDrives.h"

namespace fs = std::filesystem;

namespace {

class PathsTest : public ::testing::Test {
 protected:
  // The letters passed set up C and D, which together with Z are the fixed drives expected later.
  PathsTest() : m_drives(L"CD") {}
  std::string C() const { return m_drives.HostRoot(L'C'); }
  std::string D() const { return m_drives.HostRoot(L'D'); }
  TempDrives m_drives;
};

TEST_F(PathsTest, WindowsPathsMapIntoTheDriveRoots) {
  struct Case {
    std::wstring windows;
    std::string hostUnderC;  // expected host path relative to C's root ("" = the root)
  };
  // "C:" without a separator names the drive root, not a current directory on C.
  const Case cases[] = {
      {L"C:\\a\\b", "/a/b"},
      {L"c:/a//b/", "/a/b"},  // either separator, runs collapse, letter case ignored
      {L"C:", ""},
      {L"C:\\", ""},
      {L"C:\\a\\.\\b", "/a/b"},
      {L"C:\\a\\..\\b", "/b"},
      {L"C:\\..\\..\\etc", "/etc"},  // ".." never climbs above the drive root
      {L"C:\\Kavro网络\\KavroQelm", "/Kavro\xE7\xBD\x91\xE7\xBB\x9C/KavroQelm"},
  };
  for (const auto& c : cases) {
    std::string host;
    ASSERT_TRUE(platform::ToHostPath(c.windows, host)) << platform::WideToHost(c.windows);
    EXPECT_EQ(C() + c.hostUnderC, host) << platform::WideToHost(c.windows);
  }
}

TEST_F(PathsTest, PathsWithoutHostMeaningFailWithPathNotFound) {
  // The cases are an empty path, an unmapped letter and two UNC forms.
  const std::wstring cases[] = {L"", L"Q:\\x", L"\\\\server\\share\\x", L"//server/share"};
  for (const auto& windows : cases) {
    std::string host = "unchanged";
    // The error is cleared first, so the check proves the failing call itself set path-not-found.
    // The output string must stay unchanged on failure.
    platform::SetLastSystemError(0);
    EXPECT_FALSE(platform::ToHostPath(windows, host)) << platform::WideToHost(windows);
    EXPECT_EQ(platform::kErrorPathNotFound, platform::LastSystemError());
    EXPECT_EQ("unchanged", host);
  }
}

TEST_F(PathsTest, ZIsTheHostRootUnlessOverridden) {
  std::string host;
  ASSERT_TRUE(platform::ToHostPath(L"Z:\\etc\\hostname", host));
  EXPECT_EQ("/etc/hostname", host);

  m_drives.Map(L'Z', D());
  ASSERT_TRUE(platform::ToHostPath(L"Z:\\etc", host));
  EXPECT_EQ(D() + "/etc", host);
  std::wstring windows;
  // Once Z no longer maps to /, /usr/bin lies under no mapped root and FromHostPath fails.
  EXPECT_FALSE(platform::FromHostPath("/usr/bin", windows));  // held by no root any more
}

TEST_F(PathsTest, HostPathsMapThroughTheMostSpecificRoot) {
  // E's root lies inside C's, so a path under /inner must map through E, the longer root.
  m_drives.Map(L'E', C() + "/inner");
  struct Case {
    std::string host;
    std::wstring windows;
  };
  const Case cases[] = {
      {C() + "/a/b", L"C:\\a\\b"},
      {C(), L"C:\\"},
      {C() + "/", L"C:\\"},
      {C() + "/inner/f", L"E:\\f"},
      {C() + "x/f", L""},  // shares a prefix with C's root but lies outside it: Z
      {"/etc/passwd", L"Z:\\etc\\passwd"},
      {"/", L"Z:\\"},
  };
  for (auto c : cases) {
    // An empty expected value stands for Z: plus the host path with backslashes. For example, if
    // C's root is /t/c, then /t/cx/f becomes Z:\t\cx\f.
    if (c.windows.empty()) c.windows = L"Z:" + platform::HostToWide(c.host);
    for (auto& ch : c.windows) ch = ch == L'/' ? L'\\' : ch;
    std::wstring windows;
    ASSERT_TRUE(platform::FromHostPath(c.host, windows)) << c.host;
    EXPECT_EQ(c.windows, windows) << c.host;
  }
  std::wstring windows;
  EXPECT_FALSE(platform::FromHostPath("relative/path", windows));
}

TEST_F(PathsTest, HostNamesThatAreNotUtf8SurviveTheRoundTrip) {
  // The bytes FF and C3( are not valid UTF-8. The round trip must restore the exact bytes anyway.
  const std::string name = C() + "/bad\xFF\xC3(name";
  std::wstring windows;
  ASSERT_TRUE(platform::FromHostPath(name, windows));
  std::string back;
  ASSERT_TRUE(platform::ToHostPath(windows, back));
  EXPECT_EQ(name, back);
}

TEST_F(PathsTest, RelativePathsStartAtTheCurrentDirectory) {
  fs::create_directories(C() + "/work/sub");
  const fs::path saved = fs::current_path();
  fs::current_path(C() + "/work/sub");
  std::string relative;
  std::string rooted;
  const bool relativeOk = platform::ToHostPath(L"x\\y", relative);
  const bool rootedOk = platform::ToHostPath(L"\\top", rooted);
  // The working directory is restored before any ASSERT can return early, so a failure cannot
  // leave later tests inside C.
  fs::current_path(saved);
  ASSERT_TRUE(relativeOk);
  ASSERT_TRUE(rootedOk);
  EXPECT_EQ(C() + "/work/sub/x/y", relative);
  EXPECT_EQ(C() + "/top", rooted);  // a leading separator names the current drive's root
}

TEST(DriveTableTest, EntriesOfKvDrivesAreParsedLeniently) {
  TempDrives guard(L"");
  // Entries are letter=absolute path, separated by ';'. Blanks and a trailing slash are trimmed
  // and the letter is uppercased. An entry without '=', without a letter, with a digit or with a
  // relative path is dropped, leaving C, D and Z.
  setenv("KV_DRIVES", " c=/p/c/ ;D=/q;junk;=x;E=relative;5=/n;Z=/zz", 1);
  platform::ReloadDriveTable();
  const auto table = platform::DriveTable();
  ASSERT_EQ(3u, table.size());
  EXPECT_EQ(L'C', table[0].letter);
  EXPECT_EQ("/p/c", table[0].hostRoot);
  EXPECT_EQ(L'D', table[1].letter);
  EXPECT_EQ("/q", table[1].hostRoot);
  EXPECT_EQ(L'Z', table[2].letter);
  EXPECT_EQ("/zz", table[2].hostRoot);
}

TEST(DriveTableTest, WithoutKvDrivesCLivesInTheDataHomeAndIsCreated) {
  TempDrives guard(L"");
  const char* oldData = std::getenv("XDG_DATA_HOME");
  const std::string savedData = oldData ? oldData : "";
  unsetenv("KV_DRIVES");
  // Without KV_DRIVES, C becomes XDG_DATA_HOME/kavro/drive_c and its directory is created.
  // XDG_DATA_HOME is restored before the asserts for the same early-return reason.
  setenv("XDG_DATA_HOME", (guard.Base() + "/xdg").c_str(), 1);
  platform::ReloadDriveTable();
  const auto table = platform::DriveTable();
  const bool cExists = platform::DriveExists(L'C');
  if (oldData) {
    setenv("XDG_DATA_HOME", savedData.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
  ASSERT_EQ(2u, table.size());
  EXPECT_EQ(guard.Base() + "/xdg/kavro/drive_c", table[0].hostRoot);
  EXPECT_TRUE(cExists);
  EXPECT_EQ(L'Z', table[1].letter);
  EXPECT_EQ("/", table[1].hostRoot);
}

TEST_F(PathsTest, FixedDrivesAreTheMappedDrivesWhoseRootExists) {
  m_drives.Map(L'G', m_drives.Base() + "/missing");
  // The letter matches regardless of case. A mapped drive whose root directory is missing does not
  // exist.
  EXPECT_TRUE(platform::DriveExists(L'c'));
  EXPECT_FALSE(platform::DriveExists(L'G'));
  EXPECT_FALSE(platform::DriveExists(L'Q'));
  const std::vector<std::wstring> expected = {L"C:\\", L"D:\\", L"Z:\\"};
  EXPECT_EQ(expected, platform::FixedDrives());
}

TEST_F(PathsTest, FreeSpaceComesFromTheFileSystemOfThePath) {
  uint64_t bytes = 0;
  ASSERT_TRUE(platform::AvailableDiskSpace(L"C:", bytes));
  EXPECT_GT(bytes, 0u);
  const auto expected = fs::space(C()).available;
  // Other processes write meanwhile: same file system, same order of magnitude.
  EXPECT_LT(bytes > expected ? bytes - expected : expected - bytes, expected / 10 + (64u << 20));
  EXPECT_FALSE(platform::AvailableDiskSpace(L"C:\\missing\\dir", bytes));
  EXPECT_EQ(platform::kErrorPathNotFound, platform::LastSystemError());
  EXPECT_FALSE(platform::AvailableDiskSpace(L"Q:\\", bytes));
}

TEST_F(PathsTest, FreeSpaceIsCappedByKvDriveFree) {
  uint64_t real = 0;
  ASSERT_TRUE(platform::AvailableDiskSpace(L"C:", real));
  ASSERT_GT(real, 4096u);
  fs::create_directories(D() + "/sub");
  // d=4096 caps every path on D. C=12x is not a number, so C stays uncapped. Entries with no '=',
  // an unmapped letter or no letter are ignored.
  setenv("KV_DRIVE_FREE", "d=4096;C=12x;junk;Q=1;=5", 1);
  platform::ReloadDriveTable();
  struct Case {
    std::wstring path;
    bool capped;
  };
  const Case cases[] = {{L"D:", true}, {L"D:\\", true}, {L"d:\\sub", true}, {L"C:", false}};
  for (const Case& c : cases) {
    uint64_t bytes = 0;
    ASSERT_TRUE(platform::AvailableDiskSpace(c.path, bytes)) << platform::WideToHost(c.path);
    if (c.capped) {
      EXPECT_EQ(4096u, bytes) << platform::WideToHost(c.path);
    } else {
      EXPECT_GT(bytes, 4096u) << platform::WideToHost(c.path);
    }
  }
  // After the variable is replaced, D's cap is gone and C reports exactly 0.
  m_drives.LimitFreeSpace(L'C', 0);  // replaces the variable
  uint64_t bytes = 1;
  ASSERT_TRUE(platform::AvailableDiskSpace(L"C:\\", bytes));
  EXPECT_EQ(0u, bytes);
  ASSERT_TRUE(platform::AvailableDiskSpace(L"D:", bytes));
  EXPECT_GT(bytes, 4096u);
}

TEST_F(PathsTest, ModuleAndTempDirectoryAreWindowsPaths) {
  const std::wstring module = platform::ModulePath();
  std::string host;
  ASSERT_TRUE(platform::ToHostPath(module, host));
  // The Windows module path must map back to the running executable that /proc/self/exe points to.
  EXPECT_EQ(fs::read_symlink("/proc/self/exe").string(), host);

  const char* oldTmp = std::getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", (C() + "/tmp").c_str(), 1);
  const std::wstring temp = platform::TempDirectory();
  if (oldTmp) {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  // A temporary directory inside C comes back as a Windows path with a trailing backslash.
  EXPECT_EQ(L"C:\\tmp\\", temp);
}

}  // namespace
