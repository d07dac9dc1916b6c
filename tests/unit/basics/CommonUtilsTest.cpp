// Common helpers: size and time texts, URL dissection, and the process helpers the install uses
// to find and end programs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

// A unit steps up once the value reaches 1000, dividing by 1024: 1000 bytes give 1000/1024 =
// 0.98KB. 1023999 bytes are 999.999 KB, still under 1000, and print rounded as 1000.00KB. 1048575
// bytes move to MB as 0.99999 and print as 1.00MB. -1 read as unsigned is 2^64 - 1, which in TB is
// 2^24 = 16777216.
TEST(CommonUtilsTest, FormatSize) {
  struct Case {
    int64_t bytes;
    bool spaced;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {0, false, L"0B"},
      {0, true, L"0 B"},
      {999, false, L"999B"},
      {1000, false, L"0.98KB"},
      {1536, true, L"1.50 KB"},
      {1023999, false, L"1000.00KB"},  // still below 1000 x 1024
      {1024000, false, L"0.98MB"},
      {1048575, false, L"1.00MB"},
      {157286400, false, L"150.00MB"},
      {157286400, true, L"150.00 MB"},
      {1073741824, false, L"1.00GB"},
      {1099511627776, true, L"1.00 TB"},
      {int64_t{1} << 60, false, L"1048576.00TB"},  // TB is the last unit
      {-1, false, L"16777216.00TB"},               // taken as unsigned
  };
  // In order, so a spaced call followed by an unspaced one shows the flag applies to each call.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSize(c.bytes, c.spaced), c.expected) << c.bytes << " spaced " << c.spaced;
  }
}

// Saves TZ before each test and afterwards restores it or removes it again. tzset then makes later
// tests see the original zone.
class TimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    m_hadZone = old != nullptr;
    if (m_hadZone) m_oldZone = old;
  }
  void TearDown() override {
    if (m_hadZone) {
      setenv("TZ", m_oldZone.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  bool m_hadZone = false;
  std::string m_oldZone;
};

// TZ values are POSIX rules: CST-8 is eight hours ahead of UTC and EST5 five hours behind. So time
// 0 prints as 08:00 in CST-8, and 1500000000 prints as 21:40 on the day before its UTC date.
TEST_F(TimeZoneTest, FormatTimeIsLocalTime) {
  struct Case {
    const char* zone;
    int64_t seconds;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {"CST-8", 0, L"1970-01-01 08:00:00"},
      {"UTC0", 0, L"1970-01-01 00:00:00"},
      {"UTC0", 1500000000, L"2017-07-14 02:40:00"},
      {"UTC0", -1, L"1969-12-31 23:59:59"},
      {"EST5", 1500000000, L"2017-07-13 21:40:00"},
  };
  for (const Case& c : cases) {
    SetZone(c.zone);
    EXPECT_EQ(FormatTime(c.seconds), c.expected) << c.zone << " " << c.seconds;
  }
}

// kEpoch is the file time that maps to time 0, and 10,000,000 units make one second. The result is
// cut toward zero: half a second either side of kEpoch gives 0, and 1.5 seconds before it gives
// -1, not -2.
TEST(CommonUtilsTest, FileTimeToUnixTimeRoundsTowardZero) {
  constexpr uint64_t kEpoch = 116444736000000000ULL;
  struct Case {
    uint64_t fileTime;
    int64_t expected;
  };
  const Case cases[] = {
      {kEpoch, 0},
      {kEpoch + 10000000, 1},
      {kEpoch + 19999999, 1},
      {kEpoch - 5000000, 0},
      {kEpoch - 10000000, -1},
      {kEpoch - 15000000, -1},
      {0, -11644473600LL},
      {kEpoch + 15000000000000000ULL, 1500000000},
  };
  for (const Case& c : cases) EXPECT_EQ(FileTimeToUnixTime(c.fileTime), c.expected) << c.fileTime;
}

// With no port, an empty port or one out of range such as 99999, the port is 443 for https and 80
// otherwise. The host stops at characters such as _ or @, so host_name yields host and user@host
// yields user. A colon after a path, query or fragment is not read as a port.
TEST(CommonUtilsTest, UrlHostAndPort) {
  struct Case {
    const wchar_t* url;
    const wchar_t* host;
    int port;
  };
  const Case cases[] = {
      {L"http://host/", L"host", 80},
      {L"https://host/", L"host", 443},
      {L"http://host:8080/x", L"host", 8080},
      {L"http://host:/x", L"host", 80},
      {L"https://a-b.example:443/x", L"a-b.example", 443},
      {L"https://a-b.example:8443", L"a-b.example", 8443},
      {L"http://127.0.0.1:81/kvminiinstall.txt", L"127.0.0.1", 81},
      {L"host.name:82/path", L"host.name", 82},
      {L"host_name/x", L"host", 80},
      {L"http://user@host/", L"user", 80},
      {L"", L"", 80},
      // A ":" after the host names no port.
      {L"http://host/file?t=12:30", L"host", 80},
      {L"https://host/a:1/b", L"host", 443},
      {L"http://host#x:5", L"host", 80},
      {L"http://host:99999/", L"host", 80},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetHostFromUrl(c.url), c.host) << WideToUtf8(c.url);
    EXPECT_EQ(GetPortFromUrl(c.url), c.port) << WideToUtf8(c.url);
  }
}

// IsHttpsUrl wants the lower-case prefix https followed by at least one more character.
// IsIpAddress takes text made only of digits and dots, even a lone dot, and refuses letters or a
// port.
TEST(CommonUtilsTest, UrlAndAddressClassification) {
  struct Case {
    const wchar_t* text;
    bool https;
    bool ip;
  };
  const Case cases[] = {
      {L"https", false, false},  // not longer than five characters
      {L"https:", true, false},
      {L"https://x", true, false},
      {L"HTTPS://x", false, false},
      {L"http://x", false, false},
      {L"10.0.0.1", false, true},
      {L".", false, true},
      {L"", false, false},
      {L"10.0.0.1a", false, false},
      {L"1.2.3.4:80", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsHttpsUrl(c.text), c.https) << WideToUtf8(c.text);
    EXPECT_EQ(IsIpAddress(c.text), c.ip) << WideToUtf8(c.text);
  }
}

// https entries move to the front while each group keeps its order. The bare https counts as http,
// and a list with no https entry is left as it was.
TEST(CommonUtilsTest, SortHttpsFirstKeepsEachGroupsOrder) {
  std::list<std::wstring> mixed = {L"http://a", L"https://b", L"http://c", L"https://d", L"https"};
  SortHttpsFirst(mixed);
  EXPECT_EQ(mixed, (std::list<std::wstring>{L"https://b", L"https://d", L"http://a", L"http://c", L"https"}));
  std::vector<std::wstring> plain = {L"http://c", L"http://a", L"ftp://b"};
  const std::vector<std::wstring> before = plain;
  SortHttpsFirst(plain);
  EXPECT_EQ(plain, before);
}

// Processes in a private directory tree, started from copies of the sleeper under a name of this
// test's own (with the host's executable suffix), so only our children can match.
class ProcessHelpersTest : public ::testing::Test {
 protected:
  // The name carries this process id and the root carries the test name, so separate runs and
  // tests do not share sleepers or directories. Any root left over from an earlier run is removed
  // first.
  void SetUp() override {
    m_name = "kvsleep-" + std::to_string(platform::CurrentProcessId());
    m_root = fs::temp_directory_path() /
            (m_name + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    m_name += fs::path(Sleeper()).extension().string();
    fs::remove_all(m_root);
    fs::create_directories(m_root);
  }
  // Children are ended and waited for before the root is removed, so no sleeper still runs from a
  // deleted copy.
  void TearDown() override {
    for (platform::Process& child : m_children) {
      child.Terminate();
      child.Wait(10000);
    }
    fs::remove_all(m_root);
  }

  // "kvtest_sleeper SECONDS": sleeps, then exits 0.
  static std::string Sleeper() { return kvtest::ProgramPath("tests/kvtest_sleeper"); }

  static std::wstring Windows(const fs::path& host) {
    std::wstring path;
    EXPECT_TRUE(platform::FromHostPath(host.string(), path)) << host;
    return path;
  }

  // Copies the sleeper into dir under this test's name and starts it for 60 seconds. The child is
  // kept so TearDown can end it, and its process id is returned.
  uint32_t StartSleeper(const fs::path& dir) {
    fs::create_directories(dir);
    fs::path exe = dir / m_name;
    fs::copy_file(Sleeper(), exe, fs::copy_options::overwrite_existing);
    m_children.emplace_back();
    EXPECT_EQ(m_children.back().Start(Windows(exe), L"sleeper 60"), 0u);
    return m_children.back().Id();
  }

  std::string m_name;
  fs::path m_root;
  std::vector<platform::Process> m_children;
};

// Directory matching compares whole path components and ignores case and the kind of separator.
// KavroOther never matches Kavro, a file path matches nothing, and an ancestor such as the root
// matches the child below it.
TEST_F(ProcessHelpersTest, FindProcessInDirMatchesTheDirectoryNotASibling) {
  fs::create_directories(m_root / "Kavro");
  const uint32_t other = StartSleeper(m_root / "KavroOther" / "bin");

  const std::wstring kavro = Windows(m_root / "Kavro");
  EXPECT_EQ(FindProcessInDir(kavro), 0u) << "a sibling with the same prefix is not inside";
  EXPECT_EQ(FindProcessInDir(kavro + L"\\"), 0u);
  EXPECT_EQ(FindProcessInDir(Windows(m_root / "KavroOther" / "bin" / m_name)), 0u) << "a file is no directory";
  EXPECT_EQ(FindProcessInDir(L""), 0u);

  struct Case {
    std::wstring dir;
  };
  const std::wstring otherDir = Windows(m_root / "KavroOther");
  const Case matching[] = {
      {otherDir},
      {otherDir + L"\\"},
      {otherDir + L"\\bin"},
      {ToLower(otherDir)},
      {ReplaceAll(otherDir, L"\\", L"/") + L"/"},
      {Windows(m_root)},
  };
  for (const Case& c : matching) EXPECT_EQ(FindProcessInDir(c.dir), other) << WideToUtf8(c.dir);

  const uint32_t inside = StartSleeper(m_root / "Kavro");
  EXPECT_EQ(FindProcessInDir(kavro), inside);
}

// Each child ended by the kill exits with 128 plus 9, not with the 0 of a finished sleep. The name
// must match exactly, case included: neither an extra suffix nor an upper-case KV matches, so the
// third sleeper is still running 20 ms later.
TEST_F(ProcessHelpersTest, KillProcessesByNameEndsEveryMatch) {
  StartSleeper(m_root / "one");
  StartSleeper(m_root / "two");
  EXPECT_TRUE(EnableDebugPrivilege());
  EXPECT_EQ(KillProcessesByName(Utf8ToWide(m_name)), 2);
  for (platform::Process& child : m_children) {
    EXPECT_TRUE(child.Wait(10000));
    uint32_t code = 0;
    ASSERT_TRUE(child.GetExitCode(&code));
    EXPECT_EQ(code, 128u + 9u);
  }
  EXPECT_EQ(KillProcessesByName(Utf8ToWide(m_name)), 0);
  // The name is compared exactly.
  StartSleeper(m_root / "three");
  EXPECT_EQ(KillProcessesByName(Utf8ToWide(m_name + "x")), 0);
  EXPECT_EQ(KillProcessesByName(Utf8ToWide("KV" + m_name.substr(2))), 0);
  EXPECT_FALSE(m_children.back().Wait(20));
}

// StartProcess returns 0 with both ids filled in and does not wait, so the child is still alive 20
// ms later; on this host the thread id equals the process id. RunAndWait on a zero-second sleeper
// returns 0.
TEST_F(ProcessHelpersTest, StartProcessHandsBackIdsAndDoesNotWait) {
  fs::path exe = m_root / m_name;
  fs::copy_file(Sleeper(), exe);
  uint32_t pid = 0, tid = 0;
  ASSERT_EQ(StartProcess(Windows(exe), L"sleeper 60", &pid, &tid), 0u);
  ASSERT_NE(pid, 0u);
  EXPECT_EQ(tid, pid);
  m_children.emplace_back();
  ASSERT_EQ(m_children.back().Open(pid), 0u);
  EXPECT_FALSE(m_children.back().Wait(20));
  EXPECT_EQ(RunAndWait(Windows(exe), L"sleeper 0"), 0u);
}

}  // namespace
