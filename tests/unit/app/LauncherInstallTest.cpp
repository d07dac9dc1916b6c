/*
 * Tests LauncherInstall one piece at a time and then through whole install runs, all on private
 * drive tables from TempDrives so that Windows-style paths map to host folders. RecordingHost
 * takes the window callbacks under one mutex and wakes WaitForEnd on a close or a damage report,
 * so the test thread can follow the install thread. DrivesTest lays out files and read-only
 * folders, and its subclasses limit drive space. InstallRunTest copies a test package program into
 * the job directory, drives the install timer by hand and reads the argument files that the
 * package and the launcher write. CleanupTest starts sleeper processes, then checks which ones the
 * cleanup ends and which files it removes.
 */
#include "app/LauncherInstall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ILauncherInstallHost.h"
#include "commonlib/util/MD5.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDrives.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

// Bounds for waits on other threads and processes; they guard against hangs, they time nothing.
constexpr auto kEndLimit = std::chrono::seconds(30);
// The free-space threshold in bytes (150 × 1024 × 1024); drives are limited to this value, or one
// byte less, to probe both sides of ValidateInstallDir and HasEnoughSpace.
constexpr uint64_t kSpaceNeeded = 157286400;

// gtest messages take narrow strings, so paths are printed as UTF-8.
std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }

// Splits on '\n' and drops the separators; a trailing newline adds no empty last line and empty
// text gives no lines, so "a\nb\n" gives "a" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Splits on tabs and keeps empty fields; a line without a tab gives one field, and "a\t" gives "a"
// and "".
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t end = line.find('\t', start);
    fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

// Records what the install asks of the window, from any thread.
class RecordingHost : public ILauncherInstallHost {
 public:
  // Counted so a test can check that BeginInstall asked for the timer exactly once.
  void StartInstallTimer() override {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_timerStarts;
  }
  void PostDownloadLabelText(const std::wstring& text) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_labels.push_back(text);
  }
  // Damage and close are the two events WaitForEnd waits for, so only they notify m_changed; label
  // and timer calls never wake it.
  void PostPackageDamaged() override { Record(m_damaged); }
  void PostClose(int result) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_closeResults.push_back(result);
    m_changed.notify_all();
  }

  // Waits a little for the end of the run (a close or the damage message).
  bool WaitForEnd(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_lock);
    // wait_for checks the predicate before sleeping, so an end posted before the call returns true
    // at once; false means the wait ran out with no end.
    return m_changed.wait_for(lock, wait, [this] { return m_damaged > 0 || !m_closeResults.empty(); });
  }

  int TimerStarts() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_timerStarts;
  }
  std::vector<std::wstring> Labels() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_labels;
  }
  int Damaged() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_damaged;
  }
  std::vector<int> CloseResults() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_closeResults;
  }

 private:
  void Record(int& counter) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++counter;
    m_changed.notify_all();
  }

  // Guards every field below, because callbacks come from the install thread while the test thread
  // reads the counts.
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_timerStarts = 0;
  std::vector<std::wstring> m_labels;
  int m_damaged = 0;
  std::vector<int> m_closeResults;
};

// Channel "0", game 23 and launching on are common to the tests; runs override them where a row
// needs to.
LauncherInstall::Settings MakeSettings(const std::wstring& moduleDirectory = L"C:\\setup") {
  LauncherInstall::Settings settings;
  settings.channelId = L"0";
  settings.gameId = 23;
  settings.launchAfterInstall = true;
  settings.moduleDirectory = moduleDirectory;
  return settings;
}

// The table shows three speeds when installOnly is false: 150 ticks of 3 reach 450, steps of at
// most 2 reach 675 at tick 263, and steps of 1 reach 900 at tick 488, after which the counter
// keeps moving (489 gives 901).
TEST(InstallCounterTest, TicksFollowTheSlowingRule) {
  struct Case {
    int ticks;
    int32_t counter;
  };
  const Case cases[] = {{1, 3}, {150, 450}, {151, 452}, {263, 675}, {264, 676}, {488, 900}, {489, 901}};
  for (const Case& c : cases) {
    int32_t counter = 0;
    for (int i = 0; i < c.ticks; ++i) counter = LauncherInstall::AdvanceInstallCounter(counter, false);
    EXPECT_EQ(c.counter, counter) << c.ticks << " ticks";
  }
  // Values on both sides of each speed change still step by 9 when installOnly is true.
  for (int32_t counter : {0, 449, 450, 676, 899}) {
    EXPECT_EQ(counter + 9, LauncherInstall::AdvanceInstallCounter(counter, true)) << counter;
  }
}

TEST(InstallCounterTest, Percentage) {
  struct Case {
    int32_t counter;
    bool installOnly;
    int32_t percentage;
  };
  // Without installOnly the percentage is 90 plus counter/90 rounded down (89 gives 90, 90 gives
  // 91, 900 gives 100); with installOnly it is counter/9 (8 gives 0, 9 gives 1, 450 gives 50).
  const Case cases[] = {{0, false, 90},  {89, false, 90}, {90, false, 91}, {899, false, 99}, {900, false, 100},
                        {0, true, 0},    {8, true, 0},    {9, true, 1},    {450, true, 50},  {900, true, 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.percentage, LauncherInstall::InstallPercentage(c.counter, c.installOnly))
        << c.counter << (c.installOnly ? " install only" : "");
  }
}

// With no install begun, the timer callback asks to be killed and leaves the counter at 0.
TEST(InstallCounterTest, TimerWithoutAnInstallIsKilled) {
  RecordingHost host;
  LauncherInstall install(&host, MakeSettings());
  EXPECT_TRUE(install.OnInstallTimer().killTimer);
  EXPECT_EQ(0, install.InstallCounter());
}

// Each built command line is split back with platform::SplitCommandLine and must give the same
// arguments, so embedded quotes, a trailing backslash, a tab and non-ASCII text all survive the
// quoting.
TEST(CommandLineTest, EachArgumentArrivesWhole) {
  struct Case {
    std::wstring installDir;
  };
  const Case cases[] = {
      {L"C:\\Kavro网络\\KavroQelm"},
      {L"C:\\Program Files\\Kavro \"Q\"\\KavroQelm"},
      {L"C:\\trailing\\"},
      {L"C:\\tab\there"},
  };
  const std::wstring installer = L"C:\\Program Files\\job\\kvinstaller.exe";
  for (const Case& c : cases) {
    const std::vector<std::wstring> expected = {installer, L"/S", L"/unpack=" + c.installDir, L"/launch=off"};
    EXPECT_EQ(expected, platform::SplitCommandLine(LauncherInstall::PackageCommandLine(installer, c.installDir)))
        << Narrow(c.installDir);
  }
  // A negative id is formatted with its minus sign and must still come back as a single argument.
  for (int32_t id : {23, 7, -1}) {
    const std::wstring launcher = L"C:\\Kavro 网络\\KavroLauncher.exe";
    const std::vector<std::wstring> expected = {launcher, L"-i", FormatW(L"%d", id), L"-d"};
    EXPECT_EQ(expected, platform::SplitCommandLine(LauncherInstall::LauncherCommandLine(launcher, id))) << id;
  }
  // Ordinary paths give the usual text.
  EXPECT_EQ(L"C:\\job\\kvinstaller.exe /S \"/unpack=C:\\Kavro网络\\KavroQelm\" /launch=off",
            LauncherInstall::PackageCommandLine(L"C:\\job\\kvinstaller.exe", L"C:\\Kavro网络\\KavroQelm"));
  EXPECT_EQ(L"C:\\K\\KavroLauncher.exe -i \"23\" -d", LauncherInstall::LauncherCommandLine(L"C:\\K\\KavroLauncher.exe", 23));
}

// A private drive table with helpers to lay out files on it.
class DrivesTest : public ::testing::Test {
 protected:
  // Each letter becomes a drive of the private table; letters left out do not exist for the code
  // under test.
  explicit DrivesTest(const std::wstring& letters = L"CD") : m_drives(letters) {}

  // The path as the code under test names it on this host's drive table.
  std::wstring P(const wchar_t* path) { return m_drives.Path(path); }

  // A path that cannot be mapped fails the test and yields an empty host path.
  std::string Host(const std::wstring& windowsPath) const {
    std::string host;
    EXPECT_TRUE(platform::ToHostPath(windowsPath, host)) << Narrow(windowsPath);
    return host;
  }
  // Parent folders are created first; the content is written in binary and replaces any existing
  // file.
  void Put(const std::wstring& windowsPath, const std::string& content = "x") const {
    const fs::path host = Host(windowsPath);
    fs::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << content;
  }
  void MakeDir(const std::wstring& windowsPath) const { fs::create_directories(Host(windowsPath)); }
  // Empties a drive of the test; its folder stays, as on Windows the letter stands for it.
  void ClearDrive(wchar_t letter) const {
    // Only the entries are removed: the root folder stands for the drive letter and must stay.
    for (const auto& entry : fs::directory_iterator(m_drives.HostRoot(letter))) fs::remove_all(entry.path());
  }
  // The folder is created first, then the write bits for owner, group and others are cleared, so
  // writes into it fail.
  void MakeReadOnly(const std::wstring& windowsPath) const {
    fs::create_directories(Host(windowsPath));
    fs::permissions(Host(windowsPath), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  bool Exists(const std::wstring& windowsPath) const { return fs::exists(Host(windowsPath)); }

  TempDrives m_drives;
  // Shared host for tests that only call methods on the install; the run tests make their own
  // host, so their counts start at zero.
  RecordingHost m_host;
};

using FindInstalledLauncherTest = DrivesTest;

// The rows show the record file read first, with its InstallPath used only if that file exists;
// the path is kept as written and the install directory is taken from its folder with backslashes.
// Otherwise InstPath from the registry file sets the install directory even when no launcher is
// there. When neither gives a path, the directory set before stays. Section and key names match
// regardless of case, and spaces around '=' are allowed.
TEST_F(FindInstalledLauncherTest, RecordFileThenRegistry) {
  const std::wstring record = P(L"C:\\ProgramData\\KavroLaucher.ini");
  const std::wstring registry = P(L"C:\\ProgramData\\kavro-registry.ini");
  struct Case {
    const char* name;
    std::string recordText;    // "" : no record file
    std::string registryText;  // "" : no registry file
    std::vector<std::wstring> files;
    bool found;
    std::wstring launcherPath;
    std::wstring installDir;
  };
  // The record names the launcher file itself, while the registry names only its folder.
  const std::string recorded = "[Kavro-Launcher]\nInstallPath=" + Narrow(P(L"C:\\Games\\Kavro\\KavroLauncher.exe")) + "\n";
  const std::string registered = "[SOFTWARE\\KavroLauncher]\nInstPath=" + Narrow(P(L"D:\\Reg")) + "\n";
  const Case cases[] = {
      {"record names an existing launcher; the registry is not read", recorded, registered,
       {P(L"C:\\Games\\Kavro\\KavroLauncher.exe"), P(L"D:\\Reg\\KavroLauncher.exe")},
       true, P(L"C:\\Games\\Kavro\\KavroLauncher.exe"), P(L"C:\\Games\\Kavro")},
      {"record with forward slashes",
       "[kavro-launcher]\ninstallpath = " + Narrow(P(L"C:/Games/Kavro/KavroLauncher.exe")) + "\n", "",
       {P(L"C:\\Games\\Kavro\\KavroLauncher.exe")}, true, P(L"C:/Games/Kavro/KavroLauncher.exe"), P(L"C:\\Games\\Kavro")},
      {"record names a missing file; registry directory without the launcher",
       "[Kavro-Launcher]\nInstallPath=" + Narrow(P(L"C:\\Gone\\KavroLauncher.exe")) + "\n", registered,
       {P(L"D:\\Reg\\other.txt")},
       false, L"", P(L"D:\\Reg")},
      {"registry directory with the launcher", "", registered,
       {P(L"D:\\Reg\\KavroLauncher.exe")}, true, P(L"D:\\Reg\\KavroLauncher.exe"), P(L"D:\\Reg")},
      {"registry key without the value", "", "[SOFTWARE\\KavroLauncher]\nOther=" + Narrow(P(L"D:\\Reg")) + "\n",
       {P(L"D:\\Reg\\KavroLauncher.exe")}, false, L"", P(L"C:\\before")},
      {"nothing recorded", "", "", {}, false, L"", P(L"C:\\before")},
  };
  for (const Case& c : cases) {
    // Both drives are emptied on each pass, so files from an earlier row cannot satisfy a later
    // one.
    ClearDrive(L'C');
    ClearDrive(L'D');
    if (!c.recordText.empty()) Put(record, c.recordText);
    if (!c.registryText.empty()) Put(registry, c.registryText);
    for (const std::wstring& file : c.files) Put(file);
    LauncherInstall install(&m_host, MakeSettings(P(L"C:\\setup")));
    // Set before the search so the rows can show when the search leaves the directory alone.
    install.SetInstallDirectory(P(L"C:\\before"));
    EXPECT_EQ(c.found, install.FindInstalledLauncher()) << c.name;
    EXPECT_EQ(c.found, install.LauncherInstalled()) << c.name;
    EXPECT_EQ(c.launcherPath, install.LauncherPath()) << c.name;
    EXPECT_EQ(c.installDir, install.InstallDirectory()) << c.name;
  }
}

using LocalPackageTest = DrivesTest;

// kvinstaller.exe beside kvmain.dll makes the module directory the job directory and sets
// installOnly; kvmain.dll alone sets only the job directory, and the package without kvmain.dll is
// ignored.
TEST_F(LocalPackageTest, MarkerAndPackageBesideTheExecutable) {
  struct Case {
    std::vector<std::wstring> files;
    std::wstring jobDirectory;
    bool installOnly;
  };
  const Case cases[] = {
      {{L"kvmain.dll", L"kvinstaller.exe"}, P(L"C:\\setup"), true},
      {{L"kvmain.dll"}, P(L"C:\\setup"), false},
      {{L"kvinstaller.exe"}, L"", false},
      {{}, L"", false},
  };
  for (const Case& c : cases) {
    // The folder is rebuilt on each pass, so no file from the previous row is left in it.
    fs::remove_all(Host(P(L"C:\\setup")));
    MakeDir(P(L"C:\\setup"));
    for (const std::wstring& file : c.files) Put(P(L"C:\\setup\\") + file);
    LauncherInstall install(&m_host, MakeSettings(P(L"C:\\setup")));
    install.CheckLocalPackage();
    EXPECT_EQ(c.jobDirectory, install.JobDirectory()) << c.files.size() << " files";
    EXPECT_EQ(c.installOnly, install.InstallOnly()) << c.files.size() << " files";
  }
}

// The rows give the order D, then E, then C: C is used only when neither D nor E exists, F is used
// when C, D and E are all absent, and a table holding only H gives an empty path.
TEST(DefaultInstallDirTest, FirstExistingDriveOfTheOrder) {
  struct Case {
    std::wstring letters;
    std::wstring dir;
  };
  const Case cases[] = {
      {L"C", L"C:\\Kavro网络\\KavroQelm"},
      {L"CE", L"E:\\Kavro网络\\KavroQelm"},
      {L"CDE", L"D:\\Kavro网络\\KavroQelm"},
      {L"FG", L"F:\\Kavro网络\\KavroQelm"},
      {L"H", L""},
  };
  RecordingHost host;
  for (const Case& c : cases) {
    TempDrives drives(c.letters);
    LauncherInstall install(&host, MakeSettings(drives.Path(L"C:\\setup")));
    EXPECT_EQ(drives.Path(c.dir), install.DefaultInstallDir()) << Narrow(c.letters);
  }
}

class InstallDirChoiceTest : public DrivesTest {
 protected:
  // The validation tests use C, D and E on this table; the choice tests build fresh tables of
  // their own.
  InstallDirChoiceTest() : DrivesTest(L"CDE") {}

  // Drives C, D and E of their own; Z:, which would be the host's root, stays out of reach.
  std::unique_ptr<TempDrives> FreshDrives() const {
    auto drives = std::make_unique<TempDrives>(L"CDEZ");
    MakeReadOnly(drives->Path(L"Z:\\"));
    return drives;
  }
};

// Quick install keeps the set directory if it fits, and otherwise tries D, E and then C with the
// default folder. A read-only folder or too little space moves on to the next candidate, and an
// empty result means nothing fit. A drive limited to exactly kSpaceNeeded counts as full here,
// unlike in ValidateInstallDir.
TEST_F(InstallDirChoiceTest, QuickInstallTakesTheDirectoryOrTheFirstFittingDrive) {
  struct Case {
    const char* name;
    std::wstring installDir;
    std::vector<std::wstring> readOnly;
    std::vector<wchar_t> full;
    std::wstring chosen;
  };
  const Case cases[] = {
      {"the install directory fits", L"E:\\mine", {}, {}, L"E:\\mine"},
      {"read-only install directory: D first", L"E:\\ro", {L"E:\\ro"}, {}, L"D:\\Kavro网络\\KavroQelm"},
      {"D full: E", L"", {}, {L'D'}, L"E:\\Kavro网络\\KavroQelm"},
      {"D read-only, E full: C", L"", {L"D:\\"}, {L'E'}, L"C:\\Kavro网络\\KavroQelm"},
      {"install directory on a full drive", L"D:\\mine", {}, {L'D', L'E'}, L"C:\\Kavro网络\\KavroQelm"},
      {"nothing fits", L"", {L"C:\\", L"D:\\"}, {L'E'}, L""},
  };
  for (const Case& c : cases) {
    // A new table for each row, so read-only marks and space limits do not carry over into the
    // next row.
    const auto drives = FreshDrives();
    for (const std::wstring& dir : c.readOnly) MakeReadOnly(drives->Path(dir));
    for (wchar_t letter : c.full) drives->LimitFreeSpace(letter, kSpaceNeeded);
    LauncherInstall install(&m_host, MakeSettings(drives->Path(L"C:\\setup")));
    install.SetInstallDirectory(drives->Path(c.installDir));
    EXPECT_EQ(drives->Path(c.chosen), install.ChooseQuickInstallDir()) << c.name;
  }
}

// Hidden mode puts KavroQelm beside the parent of the module directory. If that parent is
// read-only or its drive has no space, it takes the first writable drive in letter order with the
// default folder, without asking for free space there. It gives an empty path when no drive is
// writable.
TEST_F(InstallDirChoiceTest, SilentInstallGoesBesideTheExecutablesParentElseToAFixedDrive) {
  struct Case {
    const char* name;
    std::wstring moduleDir;
    std::vector<std::wstring> readOnly;
    std::vector<wchar_t> full;
    std::wstring chosen;
  };
  const Case cases[] = {
      {"beside the parent", L"D:\\Games\\setup", {}, {}, L"D:\\Games\\KavroQelm"},
      {"parent read-only: fixed drives in letter order", L"D:\\Games\\setup", {L"D:\\Games"}, {},
       L"C:\\Kavro网络\\KavroQelm"},
      {"parent's drive full: space is not asked of the fixed drives", L"C:\\Games\\setup", {}, {L'C'},
       L"C:\\Kavro网络\\KavroQelm"},
      {"C read-only", L"C:\\Games\\setup", {L"C:\\"}, {}, L"D:\\Kavro网络\\KavroQelm"},
      {"nothing writable", L"C:\\Games\\setup", {L"C:\\", L"D:\\", L"E:\\"}, {}, L""},
  };
  for (const Case& c : cases) {
    const auto drives = FreshDrives();
    for (const std::wstring& dir : c.readOnly) MakeReadOnly(drives->Path(dir));
    // A limit of 0 leaves no free space at all on that drive.
    for (wchar_t letter : c.full) drives->LimitFreeSpace(letter, 0);
    LauncherInstall install(&m_host, MakeSettings(drives->Path(c.moduleDir)));
    EXPECT_EQ(drives->Path(c.chosen), install.HiddenModeInstallDir()) << c.name;
  }
}

TEST_F(InstallDirChoiceTest, ValidateInstallDirRefusesReadOnlyDirectories) {
  // Code 3 is expected both for the read-only folder itself and for a subfolder beneath it that
  // does not exist yet.
  MakeReadOnly(P(L"C:\\ro"));
  for (const std::wstring& path : {P(L"C:\\ro\\sub"), P(L"C:\\ro")}) {
    EXPECT_EQ(3, LauncherInstall::ValidateInstallDir(path)) << Narrow(path);
  }
}

TEST_F(InstallDirChoiceTest, ValidateInstallDirCodes) {
  // D gets one byte less than needed and E exactly what is needed, to test both sides of the
  // boundary.
  m_drives.LimitFreeSpace(L'D', kSpaceNeeded - 1);
  m_drives.LimitFreeSpace(L'E', kSpaceNeeded);
  struct Case {
    std::wstring path;
    int code;
  };
  // The rows give code 0 for a usable path, 1 for a path that cannot be used (a missing drive, a
  // '|', a relative or an empty path) and 2 for too little space.
  const Case cases[] = {
      {P(L"C:\\Kavro网络\\KavroQelm"), 0},
      {P(L"Q:\\KavroQelm"), 1},  // no such drive
      {P(L"C:\\a|b"), 1},
      {L"KavroQelm", 1},
      {L"", 1},
      {P(L"D:\\KavroQelm"), 2},
      {P(L"E:\\KavroQelm"), 0},  // exactly the space needed passes here
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, LauncherInstall::ValidateInstallDir(c.path)) << Narrow(c.path);
  EXPECT_FALSE(LauncherInstall::HasEnoughSpace(P(L"E:\\KavroQelm")));  // but not here
  EXPECT_FALSE(LauncherInstall::HasEnoughSpace(P(L"D:\\KavroQelm")));
  EXPECT_TRUE(LauncherInstall::HasEnoughSpace(P(L"C:\\KavroQelm")));
}

// The install thread against a real package: the stand-in program of tests/support.
class InstallRunTest : public DrivesTest {
 protected:
  InstallRunTest() : DrivesTest(L"C") {}

  // Places the package and returns its MD5 in lower case.
  std::wstring PlacePackage() { return PlacePackage(m_jobDir); }
  // The program is copied as kvinstaller.exe and the copied bytes are hashed, so the returned MD5
  // matches what the install will read.
  std::wstring PlacePackage(const std::wstring& dir) {
    MakeDir(dir);
    const fs::path target = Host(dir + L"\\kvinstaller.exe");
    fs::copy_file(kvtest::ProgramPath("tests/kvtest_package"), target, fs::copy_options::overwrite_existing);
    const std::string bytes = ReadWholeFile(target.string());
    MD5 digest(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return Utf8ToWide(digest.hex_digest());
  }

  // Begins the install of the package in the job directory into installDir.
  void BeginJob(LauncherInstall& install, const std::wstring& md5, const std::wstring& installDir) {
    install.SetInstallDirectory(installDir);
    install.SetJobDirectory(m_jobDir);
    install.SetExpectedMd5(md5);
    // Called last, after the directories and the expected MD5 it will use have been set.
    install.BeginInstall();
  }

  // Drives timer 11 as the window would, until the install thread posts its end.
  static bool RunToEnd(LauncherInstall& install, RecordingHost& host) {
    const auto start = std::chrono::steady_clock::now();
    bool killed = false;
    while (std::chrono::steady_clock::now() - start < kEndLimit) {
      // The timer handler is called about once a millisecond until it asks to be killed, then the
      // loop only waits; false means no end arrived within kEndLimit.
      if (!killed) killed = install.OnInstallTimer().killTimer;
      if (host.WaitForEnd(std::chrono::milliseconds(1))) return true;
    }
    return false;
  }

  // The lines of a file that another process writes, once its first line is complete.
  std::vector<std::string> LinesOnceWritten(const std::wstring& path) {
    const auto start = std::chrono::steady_clock::now();
    std::string text;
    // Polls every 5 ms because another process writes the file; if kEndLimit runs out, the lines
    // of whatever was read last are returned.
    while (std::chrono::steady_clock::now() - start < kEndLimit) {
      text = ReadWholeFile(Host(path));
      if (text.find('\n') != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Lines(text);
  }

  const std::wstring m_jobDir = P(L"C:\\job");
  const std::wstring m_installer = P(L"C:\\job\\kvinstaller.exe");
};

// Each row runs a full install. A matching hash in either case lets the package run, while a wrong
// or empty hash for a downloaded package reports damage and posts neither a close nor a label.
// After a run, the host sees one close with result 1 and one label, and the counter is at least
// 900. The package arguments, the channel file, the removal of old files and the launcher
// arguments are then checked.
TEST_F(InstallRunTest, PackageCheckRunAndHandOff) {
  enum class Md5 { kLower, kUpper, kWrong, kEmpty };
  struct Case {
    const char* name;
    Md5 md5;
    std::wstring installDir;
    std::wstring channel = L"12";
    int32_t gameId = 23;
    bool launch = true;
    bool oldInstall = false;
    // Expected:
    bool runs = true;
    // The expected content of tg.id, or nullopt when none must exist.
    std::optional<std::string> channelFile = "12";
  };
  const std::wstring plain = P(L"C:\\Kavro网络\\KavroQelm");
  std::vector<Case> cases;
  cases.push_back({"md5 in lower case", Md5::kLower, plain});
  cases.push_back({"md5 in upper case", Md5::kUpper, plain});
  cases.push_back({"md5 mismatch", Md5::kWrong, plain, L"12", 23, true, false, false, std::nullopt});
  cases.push_back({"empty md5 for a download", Md5::kEmpty, plain, L"12", 23, true, false, false, std::nullopt});
  // Channel "0" writes no tg.id, and the old tg.id goes with the other old files; the record file
  // makes FindInstalledLauncher return true.
  cases.push_back({"channel 0 over an old install", Md5::kLower, plain, L"0", 23, true, true, true, std::nullopt});
  cases.push_back({"game id 7, launch off", Md5::kLower, plain, L"12", 7, false});
  cases.push_back({"directory with spaces and quotes", Md5::kLower, P(L"C:\\Games dir\\Kavro \"Q\"\\KavroQelm\\")});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDrive(L'C');
    // Placed fresh on each row, because both a finished run and a damaged one delete it.
    std::wstring md5 = PlacePackage();
    // The upper-case hex must still be accepted, so the expected MD5 is matched regardless of
    // case.
    if (c.md5 == Md5::kUpper) std::transform(md5.begin(), md5.end(), md5.begin(), ::towupper);
    if (c.md5 == Md5::kWrong) md5 = L"0123456789abcdef0123456789abcdef";
    if (c.md5 == Md5::kEmpty) md5.clear();
    const std::wstring dir = c.installDir;
    const std::vector<std::wstring> oldFiles = {L"\\KavroLauncher.exe", L"\\tg.id",       L"\\ywupdate.ini",
                                                L"\\uninst.exe",        L"\\Launcher.ini", L"\\preference.ini",
                                                L"\\GameSettings.ini",  L"\\patch\\p.dat", L"\\bin\\old.dll"};
    if (c.oldInstall) {
      for (const std::wstring& file : oldFiles) Put(dir + file, "old");
      Put(P(L"C:\\ProgramData\\KavroLaucher.ini"), "[Kavro-Launcher]\nInstallPath=" + Narrow(dir) + "\\KavroLauncher.exe\n");
    }

    LauncherInstall::Settings settings = MakeSettings(P(L"C:\\setup"));
    settings.channelId = c.channel;
    settings.gameId = c.gameId;
    settings.launchAfterInstall = c.launch;
    RecordingHost host;
    LauncherInstall install(&host, settings);
    EXPECT_EQ(c.oldInstall, install.FindInstalledLauncher());
    install.SetInstallDirectory(dir);
    install.SetJobDirectory(m_jobDir);
    install.SetExpectedMd5(md5);
    ASSERT_TRUE(install.BeginInstall());
    // BeginInstall asks the host to start the timer exactly once.
    EXPECT_EQ(1, host.TimerStarts());
    EXPECT_EQ(m_installer, install.InstallerPath());
    ASSERT_TRUE(RunToEnd(install, host));
    // Stop must report success before the files left by the run are inspected.
    ASSERT_TRUE(install.Stop());

    // Whatever happened, the downloaded package is gone: run, or damaged and to be fetched again.
    EXPECT_FALSE(Exists(m_installer));
    if (!c.runs) {
      EXPECT_EQ(1, host.Damaged());
      EXPECT_TRUE(host.CloseResults().empty());
      EXPECT_TRUE(host.Labels().empty());
      EXPECT_FALSE(Exists(P(L"C:\\job\\package-args.txt")));
      continue;
    }
    EXPECT_EQ(0, host.Damaged());
    EXPECT_EQ(std::vector<int>{1}, host.CloseResults());
    EXPECT_EQ(std::vector<std::wstring>{L"安装中"}, host.Labels());
    EXPECT_TRUE(install.InstallFinished());
    EXPECT_GE(install.InstallCounter(), 900);

    // The package writes its arguments on one line separated by tabs, so each argument, spaces and
    // quotes included, is checked whole.
    const std::vector<std::string> packageArgs = Lines(ReadWholeFile(Host(P(L"C:\\job\\package-args.txt"))));
    ASSERT_EQ(1u, packageArgs.size());
    const std::vector<std::string> expectedPackageArgs = {"/S", "/unpack=" + Narrow(dir), "/launch=off"};
    EXPECT_EQ(expectedPackageArgs, Fields(packageArgs[0]));

    if (c.channelFile) {
      EXPECT_EQ(*c.channelFile, ReadWholeFile(Host(dir + L"\\tg.id")));
    } else {
      EXPECT_FALSE(Exists(dir + L"\\tg.id"));
    }
    if (c.oldInstall) {
      for (const std::wstring& file : oldFiles) {
        if (file == L"\\KavroLauncher.exe") continue;  // the package brings a new one
        EXPECT_FALSE(Exists(dir + file)) << Narrow(file);
      }
      EXPECT_NE("old", ReadWholeFile(Host(dir + L"\\KavroLauncher.exe")));
    }

    // The launcher started after the run writes its arguments here and may still be writing, so
    // the read waits for a complete line.
    const std::wstring launcherArgs = dir + L"\\launcher-args.txt";
    if (c.launch) {
      const std::vector<std::string> lines = LinesOnceWritten(launcherArgs);
      ASSERT_EQ(1u, lines.size());
      const std::vector<std::string> expected = {"-i", std::to_string(c.gameId), "-d"};
      EXPECT_EQ(expected, Fields(lines[0]));
    } else {
      EXPECT_FALSE(Exists(launcherArgs));
    }
  }
}

// A package found beside the executable runs with no hash check when the expected MD5 is empty. A
// mismatching hash still keeps it from running and reports damage.
TEST_F(InstallRunTest, LocalPackageRunsUncheckedAndIsKeptWhenDamaged) {
  struct Case {
    std::wstring md5;
    bool runs;
  };
  const Case cases[] = {{L"", true}, {L"0123456789abcdef0123456789abcdef", false}};
  for (const Case& c : cases) {
    ClearDrive(L'C');
    PlacePackage(P(L"C:\\setup"));
    // kvmain.dll beside the package makes CheckLocalPackage choose install-only mode, with the
    // setup folder as the job directory.
    Put(P(L"C:\\setup\\kvmain.dll"));
    RecordingHost host;
    LauncherInstall install(&host, MakeSettings(P(L"C:\\setup")));
    install.CheckLocalPackage();
    ASSERT_TRUE(install.InstallOnly());
    install.SetInstallDirectory(P(L"C:\\Kavro网络\\KavroQelm"));
    install.SetExpectedMd5(c.md5);
    install.BeginInstall();
    ASSERT_TRUE(RunToEnd(install, host));
    install.Stop();
    EXPECT_EQ(c.runs, Exists(P(L"C:\\setup\\package-args.txt"))) << Narrow(c.md5);
    EXPECT_EQ(c.runs ? 0 : 1, host.Damaged()) << Narrow(c.md5);
    // Deleted after a completed run only: a local package is never taken for a damaged download.
    EXPECT_EQ(!c.runs, Exists(P(L"C:\\setup\\kvinstaller.exe"))) << Narrow(c.md5);
  }
}

// The download engine's last flush of the file may still hold a handle open for writing when the
// package is checked; a file open for writing cannot be started (ETXTBSY, or a sharing violation
// on Windows, as when a virus scanner holds it).
TEST_F(InstallRunTest, PackageStillOpenForWritingRunsOnceItIsClosed) {
  // The package is held open for writing while the install begins and for 500 ms after. The run
  // must outlast that and start the package once it is closed, with no damage reported.
  const std::wstring md5 = PlacePackage();
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::kReadWrite;
  auto writer = std::make_unique<platform::File>(platform::File::Open(m_installer, options));
  ASSERT_TRUE(writer->IsValid());
  RecordingHost host;
  LauncherInstall install(&host, MakeSettings(P(L"C:\\setup")));
  BeginJob(install, md5, P(L"C:\\KavroQelm"));
  // Gives the install thread time to meet the open handle before it is closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  writer.reset();
  ASSERT_TRUE(RunToEnd(install, host));
  install.Stop();
  EXPECT_EQ(1u, LinesOnceWritten(P(L"C:\\job\\package-args.txt")).size());
  EXPECT_TRUE(Exists(P(L"C:\\KavroQelm\\KavroLauncher.exe")));
  EXPECT_EQ(0, host.Damaged());
}

TEST_F(InstallRunTest, StoppedWhileThePackageRunsPostsNothingMore) {
  const std::wstring md5 = PlacePackage();
  // The hold file stays until after Stop; once it is removed, the package finishes its work on its
  // own.
  Put(P(L"C:\\job\\hold"));
  RecordingHost host;
  {
    LauncherInstall install(&host, MakeSettings(P(L"C:\\setup")));
    BeginJob(install, md5, P(L"C:\\Kavro网络\\KavroQelm"));
    // Waiting for the argument file ensures that the package has started, so Stop falls in the
    // middle of the run.
    LinesOnceWritten(P(L"C:\\job\\package-args.txt"));
    // The thread waits for the package in short steps, so it ends although the package does not.
    EXPECT_TRUE(install.Stop());
  }
  fs::remove(Host(P(L"C:\\job\\hold")));
  // The package goes on by itself and finishes its work.
  LinesOnceWritten(P(L"C:\\ProgramData\\KavroLaucher.ini"));
  EXPECT_TRUE(Exists(P(L"C:\\Kavro网络\\KavroQelm\\KavroLauncher.exe")));
  EXPECT_TRUE(host.CloseResults().empty());
  EXPECT_EQ(0, host.Damaged());
  // The label was posted before Stop; the close that would follow never reaches the host.
  EXPECT_EQ(std::vector<std::wstring>{L"安装中"}, host.Labels());
}

// The old installation's processes and files, with sleepers started from the install directory
// and from a sibling whose name starts the same.
class CleanupTest : public DrivesTest {
 protected:
  CleanupTest() : DrivesTest(L"C") {}
  ~CleanupTest() override {
    // Any sleeper the cleanup left running is ended and waited for, so no process outlives the
    // test.
    for (platform::Process& child : m_children) {
      child.Terminate();
      child.Wait(platform::kWaitInfinite);
    }
  }

  // The child program is copied into dir and started with the argument wait; a deque keeps earlier
  // references valid as more sleepers are added.
  platform::Process& StartSleeper(const std::wstring& dir) {
    MakeDir(dir);
    const std::wstring exe = dir + L"\\kvsleeper.exe";
    fs::copy_file(kvtest::ProgramPath("tests/kvtest_child"), Host(exe));
    m_children.emplace_back();
    EXPECT_EQ(0u, m_children.back().Start(exe, L"kvsleeper.exe wait"));
    return m_children.back();
  }

  std::deque<platform::Process> m_children;
};

// The cleanup ends processes whose executable lies inside the install directory, but not those in
// a sibling whose name starts the same. It deletes bin, patch and the listed launcher files, and
// keeps everything else, such as games and keep.ini.
TEST_F(CleanupTest, EndsProcessesInsideAndRemovesWhatTheOverwriteReplaces) {
  const std::wstring dir = P(L"C:\\Kavro");
  platform::Process& inside = StartSleeper(dir + L"\\bin");
  platform::Process& sibling = StartSleeper(P(L"C:\\KavroOther"));
  struct Entry {
    std::wstring path;
    bool stays;
  };
  const Entry entries[] = {
      {L"\\bin\\core.dll", false},      {L"\\bin\\sub\\x.dat", false},  {L"\\patch\\p1.dat", false},
      {L"\\KavroLauncher.exe", false},  {L"\\ywupdate.ini", false},     {L"\\uninst.exe", false},
      {L"\\Launcher.ini", false},       {L"\\tg.id", false},            {L"\\preference.ini", false},
      {L"\\GameSettings.ini", false},   {L"\\games\\save.dat", true},   {L"\\keep.ini", true},
  };
  for (const Entry& entry : entries) Put(dir + entry.path);
  Put(P(L"C:\\KavroOther\\tg.id"));

  std::atomic<bool> stop{false};
  // stop is never set, so the cleanup runs to the end.
  LauncherInstall::CleanupOldInstall(dir, stop);

  ASSERT_TRUE(inside.Wait(platform::kWaitInfinite));
  uint32_t code = 0;
  ASSERT_TRUE(inside.GetExitCode(&code));
  // The expected code is 128 plus 9, the number of the kill signal.
  EXPECT_EQ(128u + 9u, code);
  // Wait(0) returning false means the sibling is still running.
  EXPECT_FALSE(sibling.Wait(0));
  for (const Entry& entry : entries) EXPECT_EQ(entry.stays, Exists(dir + entry.path)) << Narrow(entry.path);
  EXPECT_FALSE(Exists(dir + L"\\bin"));
  EXPECT_FALSE(Exists(dir + L"\\patch"));
  EXPECT_TRUE(Exists(P(L"C:\\KavroOther\\tg.id")));
}

// WriteChannelId creates missing folders and writes exactly the id with no newline; leading zeros
// are kept.
TEST_F(CleanupTest, ChannelFileHoldsTheIdAlone) {
  struct Case {
    std::wstring dir;
    std::wstring id;
    std::string content;
  };
  const Case cases[] = {
      {P(L"C:\\new\\dir"), L"12", "12"},
      {P(L"C:\\new\\dir"), L"7", "7"},  // a longer old file is truncated
      {P(L"C:\\other"), L"000123", "000123"},
  };
  for (const Case& c : cases) {
    // The second row rewrites the same file with a shorter id, so any old content left behind
    // would show up.
    LauncherInstall::WriteChannelId(c.dir, c.id);
    EXPECT_EQ(c.content, ReadWholeFile(Host(c.dir + L"\\tg.id"))) << Narrow(c.dir);
  }
}

}  // namespace
