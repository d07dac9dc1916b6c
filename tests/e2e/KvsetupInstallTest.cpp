// The whole silent install: the real kvsetup --hide against the local stack, which serves the
// signed install information, the sample package and its launcher. Each test re-runs itself
// inside tools/stack/run-in-stack.sh (root), in a process-id namespace of its own, so that the
// installer's "end every kvinstaller.exe" step cannot reach a package of a test running beside it.
//
// The program lies at C:\setup\bin\kvsetup of a private drive C, so the silent install directory
// is C:\setup\KavroQelm; the temp directory (the single-instance lock) is private too.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "commonlib/util/MD5.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ResumeData.h"
#include "tests/support/StackRun.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;
using kvtest::Env;
using kvtest::InStack;

// Exit codes of a silent run.
constexpr int kInstalled = 0;
constexpr int kGaveUp = 3;
constexpr int kDamaged = 4;
constexpr int kInterrupted = 5;

constexpr char kInfoPath[] = "/kvminiinstall.txt";
constexpr char kPackagePath[] = "/kvsetup/kvinstaller.exe";
constexpr char kSlowPackagePath[] = "/__slow/kvsetup/kvinstaller.exe";
constexpr char kDomainSource[] = "127.0.2.1";
constexpr char kIpSourcePrefix[] = "127.0.10.";
const std::vector<std::string> kInfoUrls = {"https://update.kavro.test/kvminiinstall.txt",
                                            "http://update.kavro.test/kvminiinstall.txt",
                                            "http://update.kavro2.test/kvminiinstall.txt"};

std::string SamplePackage() { return kvtest::BinaryDir() + "/tools/sample/kvinstaller.exe"; }

std::string Md5Of(const std::string& path) {
  MD5 digest(std::fopen(path.c_str(), "rb"));
  return digest.hex_digest();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// One line of nginx's access log in the stack's format.
struct Request {
  std::string address;  // "127.0.1.1:443"
  std::string scheme;
  std::string path;
  int status = 0;
  int64_t bytes = 0;
};

std::vector<Request> ReadAccessLog() {
  static const std::regex line(R"(^\S+ (\S+) (\S+) \S+ "GET (\S+) [^"]*" (\d+) (\d+) )");
  std::vector<Request> requests;
  std::istringstream in(ReadWholeFile(Env("KV_STACK_DIR") + "/logs/nginx-access.log"));
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    requests.push_back({m[1], m[2], m[3], std::stoi(m[4]), std::stoll(m[5])});
  }
  return requests;
}

class KvsetupInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    m_dir = fs::temp_directory_path() / ("kv-e2e-install-" + name + (InStack() ? "-in" : "-out"));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "tmp");
    m_exe = m_dir / "drive_c" / "setup" / "bin" / "kvsetup";
    fs::create_directories(m_exe.parent_path());
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Outside the stack: run this test inside it and take its verdict. True when the caller is
  // inside and must do the work.
  bool Inside() {
    if (InStack()) return true;
    RunInside();
    return false;
  }
  void RunInside() {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (process-id, mount and network namespaces)";
    kvtest::RunCurrentTestInStack({.log = (m_dir / "stack.log").string(),
                                   .env = {"KV_SAMPLE_PACKAGE=" + SamplePackage()},
                                   .ownProcessIds = true,
                                   .limit = std::chrono::seconds(800)});
  }

  fs::path Drive() const { return m_dir / "drive_c"; }
  fs::path InstallDir() const { return Drive() / "setup" / "KavroQelm"; }
  fs::path PackageFile() const { return InstallDir() / "kvinstaller.exe"; }
  fs::path RecordFile() const { return Drive() / "ProgramData" / "KavroLaucher.ini"; }
  std::string LogPath(const std::string& name) const { return (m_dir / (name + ".log")).string(); }

  // Puts the build's program (kvsetup or a variant) at C:\setup\bin\kvsetup.
  void UseProgram(const std::string& target) {
    fs::copy_file(kvtest::BinaryDir() + "/" + target, m_exe, fs::copy_options::overwrite_existing);
  }

  bool Start(ChildProcess& run, const std::vector<std::string>& args, const std::string& logName) {
    if (!fs::exists(m_exe)) UseProgram("kvsetup");
    m_requestsBefore = ReadAccessLog().size();
    std::vector<std::string> argv = {m_exe.string(), "--hide"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run.Start(m_exe.string(), argv,
                     {"KV_DRIVES=C=" + Drive().string(), "TMPDIR=" + (m_dir / "tmp").string()}, LogPath(logName));
  }

  // Runs kvsetup --hide ARGS to its end: the exit code.
  int Install(const std::vector<std::string>& args, const std::string& logName,
              std::chrono::seconds timeout = std::chrono::seconds(120)) {
    ChildProcess run;
    if (!Start(run, args, logName)) return -1;
    if (!run.WaitFor(timeout)) return -1;
    return run.ExitCode();
  }

  // The requests nginx logged since the last start.
  std::vector<Request> Requests(const std::string& path) const {
    std::vector<Request> found;
    const std::vector<Request> all = ReadAccessLog();
    for (size_t i = m_requestsBefore; i < all.size(); ++i) {
      if (all[i].path == path) found.push_back(all[i]);
    }
    return found;
  }

  static void Publish(const std::vector<std::string>& options) {
    const std::string script = kvtest::SourceDir() + "/tools/stack/publish-package.sh";
    std::vector<std::string> args = {script};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_EQ(RunToEnd(script, args), 0);
  }

  static void Addresses(const std::string& action, const std::vector<std::string>& targets) {
    const std::string script = kvtest::SourceDir() + "/tools/stack/stack-address.sh";
    std::vector<std::string> args = {script, action};
    args.insert(args.end(), targets.begin(), targets.end());
    ASSERT_EQ(RunToEnd(script, args), 0);
  }

  static bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }

  // The package ran (its tree and its record are there) and is deleted; the launcher was started
  // with these arguments (tab-joined), or not at all for "".
  void ExpectInstalled(const std::string& launcherArgs, const std::string& log) {
    const fs::path payload = fs::path(kvtest::SourceDir()) / "tools" / "sample" / "payload";
    for (const auto& entry : fs::recursive_directory_iterator(payload)) {
      if (!entry.is_regular_file()) continue;
      const fs::path relative = fs::relative(entry.path(), payload);
      EXPECT_EQ(ReadWholeFile((InstallDir() / relative).string()), ReadWholeFile(entry.path().string())) << relative;
    }
    EXPECT_EQ(ReadWholeFile((InstallDir() / "KavroLauncher.exe").string()),
              ReadWholeFile(kvtest::BinaryDir() + "/tools/sample/KavroLauncher.exe"));
    EXPECT_NE(ReadWholeFile(RecordFile().string()).find("InstallPath=C:\\setup\\KavroQelm\\KavroLauncher.exe"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(PackageFile())) << "the package is deleted after the install";
    // The package itself starts the launcher without arguments unless told /launch=off: such a
    // start would add a line.
    const fs::path args = InstallDir() / "launcher-args.txt";
    if (launcherArgs.empty()) {
      EXPECT_FALSE(fs::exists(args)) << ReadWholeFile(args.string());
    } else {
      // The launcher runs on its own after kvsetup has ended.
      EXPECT_TRUE(WaitFor([&] { return ReadWholeFile(args.string()) == launcherArgs + "\n"; }, std::chrono::seconds(10)))
          << ReadWholeFile(args.string());
    }
    EXPECT_NE(log.find("安装结束 目录:C:\\setup\\KavroQelm 启动器:有"), std::string::npos);
  }

  // The downloaded package never ran: no launcher, no record, no package left.
  void ExpectNothingRan() {
    EXPECT_FALSE(fs::exists(InstallDir() / "KavroLauncher.exe"));
    EXPECT_FALSE(fs::exists(InstallDir() / "bin"));
    EXPECT_FALSE(fs::exists(RecordFile()));
    EXPECT_FALSE(fs::exists(PackageFile()));
  }

  fs::path m_dir;
  fs::path m_exe;
  size_t m_requestsBefore = 0;
};

// ---- installs that complete -------------------------------------------------------------------

struct CompleteCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  std::vector<std::string> publish;  // options of publish-package.sh besides the default
  std::vector<std::string> down;     // stack addresses taken down before the run
  const char* infoFrom;              // address:port that served the install information
  const char* packageScheme;
  const char* channel;               // content of tg.id; nullptr: no such file
  const char* launcherArgs;          // "": not started
};

void PrintTo(const CompleteCase& c, std::ostream* out) { *out << c.name; }

class KvsetupCompleteInstallTest : public KvsetupInstallTest, public ::testing::WithParamInterface<CompleteCase> {};

TEST_P(KvsetupCompleteInstallTest, PackageRunsOnceCheckedAndTheLauncherGetsItsArguments) {
  if (!Inside()) return;
  const CompleteCase& c = GetParam();
  if (!c.publish.empty()) {
    ASSERT_NO_FATAL_FAILURE(Publish(c.publish));
  }
  if (!c.down.empty()) {
    ASSERT_NO_FATAL_FAILURE(Addresses("down", c.down));
  }
  UseProgram(c.program);
  EXPECT_EQ(Install(c.args, "run"), kInstalled);
  const std::string log = ReadWholeFile(LogPath("run"));

  // The listener hears the install information once, with the values published.
  EXPECT_EQ(Count(log, "OnInstallInfo "), 1u) << log;
  EXPECT_NE(log.find("OnInstallInfo et:0 ec:0 version:1.0.0.1 md5:" + Md5Of(SamplePackage())), std::string::npos);
  const std::vector<Request> info = Requests(kInfoPath);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].address + " " + info[0].scheme, c.infoFrom);

  // The package came whole from the domain source and two IP sources.
  std::set<std::string> sources;
  int64_t bytes = 0;
  for (const Request& r : Requests(kPackagePath)) {
    EXPECT_EQ(r.scheme, c.packageScheme) << r.address;
    sources.insert(r.address.substr(0, r.address.find(':')));
    bytes += r.bytes;
  }
  EXPECT_EQ(bytes, static_cast<int64_t>(fs::file_size(SamplePackage())));
  EXPECT_EQ(sources.count(kDomainSource), 1u);
  EXPECT_EQ(std::count_if(sources.begin(), sources.end(), [](const std::string& a) { return a.rfind(kIpSourcePrefix, 0) == 0; }),
            2);

  ExpectInstalled(c.launcherArgs, log);
  const fs::path channel = InstallDir() / "tg.id";
  if (c.channel) {
    EXPECT_EQ(ReadWholeFile(channel.string()), c.channel);
  } else {
    EXPECT_FALSE(fs::exists(channel));
  }
}

const CompleteCase kCompleteCases[] = {
    {"Fresh", "kvsetup", {}, {}, {}, "127.0.1.1:443 https", "https", nullptr, "-i\t23\t-d"},
    {"ChannelBuild", "kvsetup_channel12", {}, {}, {}, "127.0.1.1:443 https", "https", "12", "-i\t23\t-d"},
    {"GameIdGiven", "kvsetup", {"-i", "7"}, {}, {}, "127.0.1.1:443 https", "https", nullptr, "-i\t7\t-d"},
    {"NoLaunch", "kvsetup", {"-r", "0"}, {}, {}, "127.0.1.1:443 https", "https", nullptr, ""},
    {"HttpsUpdateAddressDown", "kvsetup", {}, {}, {"update.kavro.test:443"}, "127.0.1.1:80 http", "https", nullptr,
     "-i\t23\t-d"},
    {"EmptySslUrl", "kvsetup", {}, {"--set", "SSLUrl="}, {}, "127.0.1.1:443 https", "http", nullptr, "-i\t23\t-d"},
};

INSTANTIATE_TEST_SUITE_P(Rows, KvsetupCompleteInstallTest, ::testing::ValuesIn(kCompleteCases),
                         [](const ::testing::TestParamInfo<CompleteCase>& info) { return info.param.name; });

// ---- packages that must never run -------------------------------------------------------------

struct UncheckedCase {
  const char* name;
  std::vector<std::string> publish;
  std::vector<std::string> down;
  const char* why;       // in the log
  bool downloads;        // the package is fetched (and then refused)
  int exitCode;
};

void PrintTo(const UncheckedCase& c, std::ostream* out) { *out << c.name; }

class KvsetupUncheckedPackageTest : public KvsetupInstallTest, public ::testing::WithParamInterface<UncheckedCase> {};

TEST_P(KvsetupUncheckedPackageTest, IsNeverRun) {
  if (!Inside()) return;
  const UncheckedCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Publish(c.publish));
  if (!c.down.empty()) {
    ASSERT_NO_FATAL_FAILURE(Addresses("down", c.down));
  }
  ChildProcess run;
  ASSERT_TRUE(Start(run, {}, "run"));
  if (c.exitCode == kInterrupted) {
    // A refused install information ends in retries until the give-up; once every address has
    // refused it once, nothing new can happen: close it.
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(LogPath("run")).find("OnInstallInfo ") != std::string::npos; },
                        std::chrono::seconds(60)));
    run.Signal(SIGTERM);
  }
  ASSERT_TRUE(run.WaitFor(std::chrono::seconds(120)));
  EXPECT_EQ(run.ExitCode(), c.exitCode);
  const std::string log = ReadWholeFile(LogPath("run"));
  EXPECT_NE(log.find(c.why), std::string::npos) << log;
  EXPECT_EQ(Requests(kPackagePath).empty(), !c.downloads);
  ExpectNothingRan();
}

const UncheckedCase kUncheckedCases[] = {
    {"NoMd5", {"--no-md5"}, {}, "OnInstallInfo et:0 ec:0 version:1.0.0.1 md5:\n", true, kDamaged},
    {"UnsignedOverHttp", {"--unsigned"}, {"update.kavro.test:443"},
     "install info refused, signature missing: http://update.kavro2.test/kvminiinstall.txt", false, kInterrupted},
    {"BadSignatureOverHttp", {"--bad-sig"}, {"update.kavro.test:443"},
     "install info refused, signature invalid: http://update.kavro2.test/kvminiinstall.txt", false, kInterrupted},
};

INSTANTIATE_TEST_SUITE_P(Rows, KvsetupUncheckedPackageTest, ::testing::ValuesIn(kUncheckedCases),
                         [](const ::testing::TestParamInfo<UncheckedCase>& info) { return info.param.name; });

// A package whose MD5 does not match is deleted unrun; the next start downloads it afresh.
TEST_F(KvsetupInstallTest, WrongMd5IsNeverRunAndTheNextStartDownloadsAfresh) {
  if (!Inside()) return;
  ASSERT_NO_FATAL_FAILURE(Publish({"--wrong-md5"}));
  EXPECT_EQ(Install({}, "wrong"), kDamaged);
  EXPECT_FALSE(Requests(kPackagePath).empty());
  ExpectNothingRan();

  ASSERT_NO_FATAL_FAILURE(Publish({}));
  EXPECT_EQ(Install({}, "good"), kInstalled);
  const std::string log = ReadWholeFile(LogPath("good"));
  EXPECT_EQ(kvtest::RequestedBytes(log), static_cast<int64_t>(fs::file_size(SamplePackage()))) << log;
  ExpectInstalled("-i\t23\t-d", log);
}

// Every install-information address down: a round over the three, in order, then the 5 s retry
// timer; the eleventh tick gives up.
TEST_F(KvsetupInstallTest, AllUpdateAddressesDownRetriesThenGivesUp) {
  if (!Inside()) return;
  ASSERT_NO_FATAL_FAILURE(Addresses("down", {"update.kavro.test", "update.kavro2.test"}));
  EXPECT_EQ(Install({}, "run", std::chrono::seconds(400)), kGaveUp);
  const std::string log = ReadWholeFile(LogPath("run"));

  // Per round: the addresses' final failures (engine retries aside), then the listener's report.
  static const std::regex event(
      R"(\[tick:(\d+)\].*(?:CHttpCommand::Done\(\) (重试\.\.\.\. )?type:\d+ code:\d+  url:(\S+)|OnInstallInfo et:(\d+)))");
  struct Round {
    std::vector<std::string> failed;
    int64_t firstAttempt = -1;
    int64_t reported = -1;
    int et = 0;
  };
  std::vector<Round> rounds(1);
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, event)) continue;
    const int64_t tick = std::stoll(m[1]);
    Round& round = rounds.back();
    if (m[4].matched) {
      round.reported = tick;
      round.et = std::stoi(m[4]);
      rounds.emplace_back();
      continue;
    }
    if (round.firstAttempt < 0) round.firstAttempt = tick;
    if (!m[2].matched) round.failed.push_back(m[3]);
  }
  EXPECT_TRUE(rounds.back().failed.empty());
  rounds.pop_back();
  ASSERT_EQ(rounds.size(), 11u) << "the first round and one per retry tick up to the tenth";
  for (size_t i = 0; i < rounds.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rounds[i].failed, kInfoUrls);
    EXPECT_NE(rounds[i].et, 0);
    // The retry timer starts when the round has failed: the next round never begins sooner.
    if (i > 0) {
      EXPECT_GE(rounds[i].firstAttempt - rounds[i - 1].reported, 5000 - 50);
    }
  }
  EXPECT_NE(log.find("静默安装重试10次后放弃"), std::string::npos);
  EXPECT_TRUE(Requests(kPackagePath).empty());
  ExpectNothingRan();
}

// SIGKILL while the package downloads (slowly: the stack's rate-limited location), once the
// resume file records data; the next start fetches only what the resume file lists as missing.
TEST_F(KvsetupInstallTest, KilledDuringTheDownloadResumesOnTheNextStart) {
  if (!Inside()) return;
  ASSERT_NO_FATAL_FAILURE(Publish({"--set", std::string("Url=http://dl.kavro.test") + kSlowPackagePath, "--set",
                                   std::string("SSLUrl=https://dl.kavro.test") + kSlowPackagePath}));
  const int64_t size = static_cast<int64_t>(fs::file_size(SamplePackage()));
  const std::string resume = PackageFile().string() + ".kvdt.kvmt";
  {
    ChildProcess first;
    ASSERT_TRUE(Start(first, {}, "killed"));
    EXPECT_TRUE(WaitFor([&] { return kvtest::MissingPerResumeFile(resume, size) < size; }, std::chrono::seconds(60)))
        << ReadWholeFile(LogPath("killed"));
    first.Signal(SIGKILL);
    ASSERT_TRUE(first.WaitFor(std::chrono::seconds(10)));
    ASSERT_EQ(first.ExitCode(), 128 + SIGKILL) << "the download ended before the kill";
  }
  const int64_t missing = kvtest::MissingPerResumeFile(resume, size);
  ASSERT_GT(missing, 0);
  ASSERT_LT(missing, size);

  EXPECT_EQ(Install({}, "resumed"), kInstalled);
  const std::string log = ReadWholeFile(LogPath("resumed"));
  EXPECT_EQ(log.find("无任务断点信息"), std::string::npos) << "the resume file was not read";
  EXPECT_GT(kvtest::RequestedBytes(log), 0);
  EXPECT_LE(kvtest::RequestedBytes(log), missing);
  ExpectInstalled("-i\t23\t-d", log);
}

// An installed launcher (record file): its processes are ended and the files an overwrite
// replaces are removed before the package runs; a sibling directory and unrelated files stay.
TEST_F(KvsetupInstallTest, InstalledLauncherIsStoppedAndItsOldFilesRemovedFirst) {
  if (!Inside()) return;
  const fs::path sibling = Drive() / "setup" / "KavroQelmX";
  for (const char* dir : {"bin", "patch", "saves"}) fs::create_directories(InstallDir() / dir);
  fs::create_directories(sibling);
  fs::create_directories(RecordFile().parent_path());
  // Files the package does not bring: only the removal can take them away.
  const char* removed[] = {"bin/old.dll", "patch/patch-0.9.txt", "tg.id"};
  const char* kept[] = {"saves/user.cfg", "notes.txt"};
  const char* replaced[] = {"KavroLauncher.exe", "ywupdate.ini", "uninst.exe", "Launcher.ini",
                            "preference.ini", "GameSettings.ini", "bin/kvcore.dll"};
  for (const char* file : removed) std::ofstream(InstallDir() / file) << "old";
  for (const char* file : kept) std::ofstream(InstallDir() / file) << "mine";
  for (const char* file : replaced) std::ofstream(InstallDir() / file) << "old";
  std::ofstream(RecordFile()) << "[Kavro-Launcher]\r\nInstallPath=C:\\setup\\KavroQelm\\KavroLauncher.exe\r\n";

  fs::copy_file("/bin/sleep", InstallDir() / "sleeper");
  fs::copy_file("/bin/sleep", sibling / "sleeper");
  ChildProcess inside;
  ChildProcess outside;
  ASSERT_TRUE(inside.Start((InstallDir() / "sleeper").string(), {"sleeper", "600"}));
  ASSERT_TRUE(outside.Start((sibling / "sleeper").string(), {"sleeper", "600"}));

  EXPECT_EQ(Install({}, "run"), kInstalled);
  EXPECT_TRUE(inside.WaitFor(std::chrono::seconds(0))) << "the process in the install directory still runs";
  EXPECT_TRUE(outside.Running()) << "a sibling directory's process was ended";
  outside.Signal(SIGKILL);
  outside.WaitFor(std::chrono::seconds(10));

  for (const char* file : removed) EXPECT_FALSE(fs::exists(InstallDir() / file)) << file;
  for (const char* file : kept) EXPECT_EQ(ReadWholeFile((InstallDir() / file).string()), "mine") << file;
  ExpectInstalled("-i\t23\t-d", ReadWholeFile(LogPath("run")));
}

}  // namespace
