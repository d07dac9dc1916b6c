// Processes: command-line splitting by the Windows rules, starting without a shell, listing,
// waiting and ending.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/util/CommonUtils.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

// Started as a child, this executable writes its arguments (argv[0] included) to a file, one per
// line, and ends; the test then compares them with what the command line should give.
constexpr const char* kRecordArgsFlag = "--kv-record-args";
constexpr uint32_t kChildWaitMs = 10000;

// "kvtest_sleeper SECONDS": sleeps, then exits 0.
std::string Sleeper() { return kvtest::ProgramPath("tests/kvtest_sleeper"); }

struct SplitCase {
  const wchar_t* commandLine;
  std::vector<std::wstring> expected;
};

TEST(SplitCommandLineTest, FollowsTheWindowsRules) {
  const SplitCase cases[] = {
      {L"", {}},
      {L"prog", {L"prog"}},
      {L"prog a b\tc", {L"prog", L"a", L"b", L"c"}},
      {L"prog   a   ", {L"prog", L"a"}},
      {L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
      {L"prog a\"b c\"d", {L"prog", L"ab cd"}},
      {L"prog \"\"", {L"prog", L""}},
      {L"prog \"\" x", {L"prog", L"", L"x"}},
      // Backslashes count only before a quote.
      {L"prog C:\\dir\\ x", {L"prog", L"C:\\dir\\", L"x"}},
      {L"prog a\\\\b", {L"prog", L"a\\\\b"}},
      {L"prog a\\\"b", {L"prog", L"a\"b"}},
      {L"prog a\\\\\"b c\"", {L"prog", L"a\\b c"}},
      {L"prog a\\\\\\\"b", {L"prog", L"a\\\"b"}},
      {L"prog \"C:\\dir\\\\\" x", {L"prog", L"C:\\dir\\", L"x"}},
      // "" inside quotes is one literal quote and quoting goes on.
      {L"prog \"a\"\"b c\"", {L"prog", L"a\"b c"}},
      {L"prog \"a\"\"\"", {L"prog", L"a\""}},
      // An unterminated quote runs to the end.
      {L"prog \"a b", {L"prog", L"a b"}},
      // The program name: quotes group, backslashes are plain.
      {L"\"C:\\Program Files\\x.exe\" -i \"23\" -d", {L"C:\\Program Files\\x.exe", L"-i", L"23", L"-d"}},
      {L"C:\\a\\\"b c\" d", {L"C:\\a\\b c", L"d"}},
      {L"C:\\Games\\kvinstaller.exe /S \"/unpack=D:\\Kavro网络\\KavroQelm\" /launch=off",
       {L"C:\\Games\\kvinstaller.exe", L"/S", L"/unpack=D:\\Kavro网络\\KavroQelm", L"/launch=off"}},
      // Nothing a shell would act on means anything here.
      {L"prog ; $(x) | `y` > z & *", {L"prog", L";", L"$(x)", L"|", L"`y`", L">", L"z", L"&", L"*"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(platform::SplitCommandLine(c.commandLine), c.expected) << platform::WideToHost(c.commandLine);
  }
}

// Arguments that the split must give back exactly, once quoted.
const std::vector<std::wstring> kAwkwardArguments[] = {
    {L"prog"},
    {L"C:\\Program Files\\kvinstaller.exe", L"/S", L"/unpack=C:\\Kavro 网络\\KavroQelm", L"/launch=off"},
    {L"prog", L""},
    {L"", L"a", L"", L""},
    {L"prog", L"two words", L"tab\there", L"trailing\\", L"trailing space\\", L"\\\\server\\share\\\\"},
    {L"prog", L"\"", L"a\"b", L"\"quoted\"", L"\"\"", L"back\\\"slash", L"back\\\\\"", L"\\"},
    {L"C:\\dir with\ttab\\x.exe", L"-i", L"23", L"-d", L"/unpack=D:\\it's \"here\"\\"},
    {L"prog", L"; $(x) | `y` > z & *", L"a\\\\b", L" ", L"\t"},
};

std::wstring JoinQuoted(const std::vector<std::wstring>& args, bool alwaysQuote) {
  std::wstring line = platform::QuoteProgramName(args[0]);
  for (size_t i = 1; i < args.size(); ++i) line += L" " + platform::QuoteArgument(args[i], alwaysQuote);
  return line;
}

TEST(QuoteArgumentTest, SplitGivesBackEveryQuotedArgument) {
  for (bool alwaysQuote : {false, true}) {
    for (const auto& args : kAwkwardArguments) {
      const std::wstring line = JoinQuoted(args, alwaysQuote);
      EXPECT_EQ(platform::SplitCommandLine(line), args) << platform::WideToHost(line);
    }
  }
}

TEST(QuoteArgumentTest, TokensStayAsPlainAsTheyCan) {
  struct Case {
    std::wstring argument;
    bool alwaysQuote;
    std::wstring token;
  };
  const Case cases[] = {
      {L"/launch=off", false, L"/launch=off"},
      {L"C:\\dir\\", false, L"C:\\dir\\"},
      {L"23", true, L"\"23\""},
      {L"/unpack=C:\\Kavro网络\\KavroQelm", true, L"\"/unpack=C:\\Kavro网络\\KavroQelm\""},
      {L"C:\\dir\\", true, L"\"C:\\dir\\\\\""},
      {L"", false, L"\"\""},
      {L"a b", false, L"\"a b\""},
      {L"a\\\"b", false, L"\"a\\\\\\\"b\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::QuoteArgument(c.argument, c.alwaysQuote), c.token) << platform::WideToHost(c.argument);
  }
  EXPECT_EQ(platform::QuoteProgramName(L"C:\\a\\x.exe"), L"C:\\a\\x.exe");
  EXPECT_EQ(platform::QuoteProgramName(L"C:\\a b\\x.exe"), L"\"C:\\a b\\x.exe\"");
  EXPECT_EQ(platform::QuoteProgramName(L"C:\\a\"b"), L"C:\\ab");
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() /
           ("kvproc-" + std::to_string(platform::CurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    for (platform::Process& child : m_children) {
      child.Terminate();
      child.Wait(kChildWaitMs);
    }
    fs::remove_all(m_dir);
  }

  static std::wstring WindowsPath(const fs::path& host) {
    std::wstring path;
    EXPECT_TRUE(platform::FromHostPath(host.string(), path)) << host;
    return path;
  }

  // A copy of the sleeper under a name of the test's own (with the host's executable suffix), so
  // that only our children carry it.
  fs::path CopySleeper(const fs::path& dir, const std::string& name) {
    fs::create_directories(dir);
    fs::path target = dir / (name + fs::path(Sleeper()).extension().string());
    fs::copy_file(Sleeper(), target, fs::copy_options::overwrite_existing);
    return target;
  }

  platform::Process& StartChild(const std::wstring& exe, const std::wstring& commandLine) {
    m_children.emplace_back();
    EXPECT_EQ(m_children.back().Start(exe, commandLine), 0u);
    return m_children.back();
  }

  // Copies the sleeper to program with read and write permissions only, runs it and expects it to
  // end with 0.
  void RunDownloaded(const fs::path& program) {
    fs::copy_file(Sleeper(), program);
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    platform::Process process;
    ASSERT_EQ(process.Start(WindowsPath(program), L"downloaded.exe"), 0u);
    ASSERT_TRUE(process.Wait(kChildWaitMs));
    uint32_t code = 1;
    ASSERT_TRUE(process.GetExitCode(&code));
    EXPECT_EQ(code, 0u);
  }

  // Runs this executable with the command line's tail and returns the arguments it received.
  std::vector<std::wstring> ArgsSeenByChild(const std::wstring& tail) {
    fs::path record = m_dir / "args.txt";
    std::wstring self = platform::ModulePath();
    std::wstring commandLine = L"child " + platform::HostToWide(kRecordArgsFlag) + L" " +
                               platform::HostToWide(record.string()) + L" " + tail;
    EXPECT_EQ(RunAndWait(self, commandLine), 0u);
    std::ifstream in(record);
    std::vector<std::wstring> args;
    for (std::string line; std::getline(in, line);) args.push_back(platform::HostToWide(line));
    return args;
  }

  fs::path m_dir;
  std::vector<platform::Process> m_children;
};

TEST_F(ProcessTest, MissingExecutableGivesFileNotFound) {
  std::wstring missing = WindowsPath(m_dir / "nothing.exe");
  EXPECT_EQ(StartProcess(missing, L"nothing.exe"), platform::kErrorFileNotFound);
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorFileNotFound);
  EXPECT_EQ(RunAndWait(missing, L"nothing.exe"), platform::kErrorFileNotFound);
  platform::Process process;
  EXPECT_EQ(process.Start(missing, L"nothing.exe"), platform::kErrorFileNotFound);
  EXPECT_FALSE(process.IsValid());
}

TEST_F(ProcessTest, ChildReceivesExactlyTheSplitArguments) {
  const std::wstring tails[] = {
      L"plain \"two words\" a\\\\\"b c\" \"q\"\"q\" C:\\dir\\ \"\"",
      L"; $(touch pwned) | `touch pwned` > pwned && rm -rf pwned *",
      L"\"/unpack=D:\\Kavro网络\\KavroQelm\" -i \"23\" -d",
  };
  for (const std::wstring& tail : tails) {
    fs::path record = m_dir / "args.txt";
    std::wstring commandLine = L"child " + platform::HostToWide(kRecordArgsFlag) + L" " +
                               platform::HostToWide(record.string()) + L" " + tail;
    EXPECT_EQ(ArgsSeenByChild(tail), platform::SplitCommandLine(commandLine)) << platform::WideToHost(tail);
  }
  // No shell ran: nothing was created by the shell-looking text.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(m_dir / "pwned"));
}

TEST_F(ProcessTest, ChildReceivesQuotedArgumentsUnchanged) {
  for (const auto& args : kAwkwardArguments) {
    std::wstring tail;
    for (size_t i = 1; i < args.size(); ++i) tail += L" " + platform::QuoteArgument(args[i]);
    std::vector<std::wstring> seen = ArgsSeenByChild(tail);
    ASSERT_GE(seen.size(), 3u);
    seen.erase(seen.begin(), seen.begin() + 3);
    const std::vector<std::wstring> expected(args.begin() + 1, args.end());
    EXPECT_EQ(seen, expected) << platform::WideToHost(tail);
  }
}

// A downloaded program carries no execute permission; it still runs, as it would on Windows.
TEST_F(ProcessTest, ProgramWithoutExecutePermissionRuns) {
  const fs::path program = m_dir / "downloaded.exe";
  RunDownloaded(program);
}

// Where files carry execute bits, the start grants them as far as read reaches.
TEST_F(ProcessTest, StartGrantsExecuteWhereReadIs) {
  const fs::path program = m_dir / "downloaded.exe";
  RunDownloaded(program);
  // Execute follows read: the group that may read it may run it, others still may not.
  const fs::perms perms = fs::status(program).permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(perms & fs::perms::group_exec, fs::perms::none);
  EXPECT_EQ(perms & fs::perms::others_exec, fs::perms::none);
}

TEST_F(ProcessTest, ListedWithWindowsPathAndEndedByTerminate) {
  fs::path exe = CopySleeper(m_dir / "Kavro网络 dir", "kvsleeper-" + std::to_string(platform::CurrentProcessId()));
  platform::Process& child = StartChild(WindowsPath(exe), L"sleeper 60");
  ASSERT_TRUE(child.IsValid());

  bool found = false;
  for (const platform::ProcessEntry& entry : platform::EnumerateProcesses()) {
    if (entry.pid != child.Id()) continue;
    found = true;
    EXPECT_EQ(entry.path, WindowsPath(exe));
    EXPECT_EQ(entry.name, platform::HostToWide(exe.filename().string()));
  }
  EXPECT_TRUE(found);

  EXPECT_FALSE(child.Wait(50));
  uint32_t code = 0;
  EXPECT_FALSE(child.GetExitCode(&code));

  platform::Process opened;
  ASSERT_EQ(opened.Open(child.Id()), 0u);
  EXPECT_TRUE(opened.Terminate());
  EXPECT_TRUE(opened.Wait(kChildWaitMs));
  EXPECT_TRUE(child.Wait(kChildWaitMs));
  ASSERT_TRUE(child.GetExitCode(&code));
  EXPECT_EQ(code, 128u + 9u);
  // Ended processes are no longer listed.
  for (const platform::ProcessEntry& entry : platform::EnumerateProcesses()) EXPECT_NE(entry.pid, child.Id());
}

TEST_F(ProcessTest, ExitCodeAndOpenOfMissingProcess) {
  platform::Process& child = StartChild(WindowsPath(Sleeper()), L"sleeper 0");
  ASSERT_TRUE(child.Wait(kChildWaitMs));
  uint32_t code = 1;
  ASSERT_TRUE(child.GetExitCode(&code));
  EXPECT_EQ(code, 0u);
  // The child is reaped and its handle closed (a Windows process lives on while a handle to it is
  // open): its id is free, and an open of it fails as Windows does.
  const uint32_t id = child.Id();
  child.Close();
  platform::Process gone;
  EXPECT_EQ(gone.Open(id), platform::kErrorInvalidParameter);
  EXPECT_EQ(gone.Open(0), platform::kErrorInvalidParameter);
  EXPECT_FALSE(gone.Wait(0));
}

TEST_F(ProcessTest, ClosedHandleLeavesChildRunningAndNoZombie) {
  fs::path exe = CopySleeper(m_dir, "kvsleeper-" + std::to_string(platform::CurrentProcessId()));
  uint32_t pid = 0;
  ASSERT_EQ(StartProcess(WindowsPath(exe), L"sleeper 60", &pid), 0u);
  platform::Process opened;
  ASSERT_EQ(opened.Open(pid), 0u);
  EXPECT_FALSE(opened.Wait(50));
  EXPECT_TRUE(opened.Terminate());
  EXPECT_TRUE(opened.Wait(kChildWaitMs));
  // The background reaper collects it: the id disappears from the process list.
  bool listed = true;
  for (int i = 0; i < 200 && listed; ++i) {
    listed = false;
    for (const platform::ProcessEntry& entry : platform::EnumerateProcesses()) listed |= entry.pid == pid;
    if (listed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(listed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == kRecordArgsFlag) {
    std::ofstream out(argv[2]);
    for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
