// The install job against in-process HTTP servers, with the real event loop, command transport
// and download engine: the order of the three install-information addresses, the signature
// check, the package download and its one retry, and Stop.

#include "Updater/Updater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "commonlib/DownloadEngine.h"
#include "commonlib/DownloadTaskQueue.h"
#include "commonlib/http/ResultCode.h"
#include "commonlib/http/Transports.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/StringUtils.h"
#include "platform/EventLoop.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/InstallInfoSigner.h"
#include "tests/support/RecordingGameListener.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TaskLoop.h"
#include "tests/support/TempDrives.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestPaths.h"

namespace {

using kvtest::GameEvent;
using kvtest::HttpAnswer;
using kvtest::InstallInfoFields;
using kvtest::InstallInfoSigner;
using kvtest::TestHttpServer;

// Limit for each wait on the task loop; a full 3 MiB download at the slowest rate used before a
// wait fits well inside it.
constexpr int kLimitMs = 60000;
// The timer calls ServiceTransports every 20 ms, alternating its argument between true and false
// via m_tick.
constexpr uint32_t kServicePeriodMs = 20;
// Passed to the job's command through SetWaitPause.
constexpr uint32_t kPauseMs = 40;
constexpr char kPackagePath[] = "/kvsetup/kvinstaller.exe";
// Placed in the signed install information and expected back unchanged in the listener's md5
// field.
constexpr char kMd5[] = "0123456789abcdef0123456789abcdef";

// The fixed seed 7 makes the content the same on every run; each byte is the low 8 bits of one
// generator output.
std::string RandomContent(size_t size) {
  std::string content(size, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  return content;
}

class UpdaterIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::EnsureMainThreadTasks();
    ASSERT_TRUE(StartCommandTransport());
    ASSERT_TRUE(StartDownloadEngine());
    m_timer = platform::SetThreadTimer(kServicePeriodMs, [this](uintptr_t) { ServiceTransports(m_tick++ % 2 == 0); });
    for (int i = 0; i < 3; ++i) {
      m_info.push_back(std::make_unique<TestHttpServer>("127.0.0." + std::to_string(i + 1)));
      ASSERT_TRUE(m_info.back()->Start());
    }
    ASSERT_TRUE(m_package.Start());
    m_package.SetDefaultAnswer(HttpAnswer::Resource(m_content));
    m_listener.onEvent = [this](const GameEvent& event) {
      if (event.kind == GameEvent::kInstallInfo) {
        for (auto& server : m_info) m_requestsAtInfoEvent.push_back(server->RequestCount());
      }
    };
  }

  // The job is stopped before it is destroyed, and the timer is killed before the engine stops, so
  // ServiceTransports does not run against a stopped engine. The loop ends only when each
  // CancelDownload removes the front task from the queue.
  void TearDown() override {
    if (m_job) m_job->Stop();
    m_job.reset();
    platform::KillThreadTimer(m_timer);
    while (!CDownloadTaskQueue::Instance().Tasks().empty()) {
      CancelDownload(CDownloadTaskQueue::Instance().Tasks().front()->GetKey());
    }
    StopDownloadEngine();
    StopCommandTransport();
  }

  // An HTTPS address where nothing answers any more: the first attempt fails at once.
  std::wstring ClosedHttpsAddress() {
    // Stopping server 0 leaves nothing listening on its address, so an https request to it fails
    // on connect.
    m_info[0]->Stop();
    return Address(0, "https");
  }

  // Builds "<scheme>://<address>:<port>/kvminiinstall.txt" for info server index, converted to a
  // wide string.
  std::wstring Address(int index, const char* scheme = "http") const {
    return Utf8ToWide(std::string(scheme) + "://" + m_info[index]->Address() + ":" +
                      std::to_string(m_info[index]->Port()) + "/kvminiinstall.txt");
  }

  // The fields that the signer turns into reply text; size is the decimal byte count of m_content,
  // "3145728".
  InstallInfoFields PackageInfo() const {
    InstallInfoFields fields;
    fields.url = m_package.Url(kPackagePath);
    fields.size = std::to_string(m_content.size());
    fields.md5 = kMd5;
    fields.version = "1.0.0.1";
    return fields;
  }

  // The handler gives the same answer to every request, so repeated attempts on one address see
  // the same reply.
  void Serve(int index, HttpAnswer answer) {
    m_info[index]->SetHandler([answer](const kvtest::RecordedRequest&) { return answer; });
  }

  // Creates and starts the job as the window does.
  void StartJob(std::vector<std::wstring> addresses) {
    // The job is configured before FetchInstallInfo: addresses in the order they are tried, the
    // signer's public key for the signature check, the pause, and the helper window, which must
    // return 0; the download directory is created first.
    m_job = std::make_unique<CUpdater>(m_dir, &m_listener, 0);
    m_job->SetAddresses(std::move(addresses));
    m_job->SetInstallInfoSignature(InstallInfoSignature(m_signer.PublicKey()));
    m_job->Command().SetWaitPause(kPauseMs);
    ASSERT_EQ(m_job->CreateHelperWindow(), 0u);
    ASSERT_TRUE(CreateDir(m_dir));
    m_job->FetchInstallInfo();
  }

  bool WaitFor(GameEvent::Kind kind) {
    return kvtest::RunTasksUntil([&] { return m_listener.Count(kind) > 0; }, kLimitMs);
  }

  // Reads a file through the host-side root of drive C, byte for byte, so it can be compared with
  // m_content.
  std::string HostFile(const std::string& relative) const {
    std::ifstream in(m_drives.HostRoot(L'C') + "/" + relative, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // Declared before m_dir, whose initializer uses it; members are initialized in declaration
  // order.
  TempDrives m_drives;
  const std::wstring m_dir = m_drives.Path(L"C:\\Kavro\\dl");
  InstallInfoSigner m_signer;
  std::vector<std::unique_ptr<TestHttpServer>> m_info;
  TestHttpServer m_package{"127.0.0.4"};
  // 3u << 20 is 3,145,728 bytes.
  std::string m_content = RandomContent(3u << 20);
  kvtest::RecordingGameListener m_listener;
  std::vector<size_t> m_requestsAtInfoEvent;  // requests of the three info servers, per event
  std::unique_ptr<CUpdater> m_job;
  uintptr_t m_timer = 0;
  uint32_t m_tick = 0;
};

// Address 0 is a closed https address; addresses 1 and 2 both serve a valid signed reply.
TEST_F(UpdaterIntegrationTest, FailedHttpsAddressIsFollowedByTheHttpOneAndOneReport) {
  Serve(1, HttpAnswer::Status(200, m_signer.SignedText(PackageInfo())));
  Serve(2, HttpAnswer::Status(200, m_signer.SignedText(PackageInfo())));
  kvtest::StderrCapture log;
  const std::wstring https = ClosedHttpsAddress();
  StartJob({https, Address(1), Address(2)});
  ASSERT_TRUE(WaitFor(GameEvent::kInstallInfo));
  m_job->Stop();
  // Gives a second report the time to appear; exactly one may arrive.
  kvtest::RunTasksFor(200);
  ASSERT_EQ(m_listener.Count(GameEvent::kInstallInfo), 1u);
  const GameEvent info = m_listener.Last(GameEvent::kInstallInfo);
  EXPECT_EQ(info.et, 0);
  EXPECT_EQ(info.ec, 0);
  EXPECT_EQ(info.text, L"1.0.0.1");
  EXPECT_EQ(info.md5, Utf8ToWide(kMd5));
  EXPECT_GE(log.Count("url:" + WideToUtf8(https)), 1u) << "the HTTPS address is tried first";
  // At the event, server 0 had recorded nothing, server 1 had answered once, and server 2 had not
  // been asked.
  EXPECT_EQ(m_requestsAtInfoEvent, (std::vector<size_t>{0, 1, 0}));
  EXPECT_EQ(m_job->AddressIndex(), 2);
}

// All three addresses fail, and the one report carries the last failure: the 503 from the third
// address, with no version and no md5.
TEST_F(UpdaterIntegrationTest, ThreeFailedAddressesGiveOneReportWithTheLastFailure) {
  Serve(1, HttpAnswer::Status(404, "gone"));
  Serve(2, HttpAnswer::Status(503, "busy"));
  StartJob({ClosedHttpsAddress(), Address(1), Address(2)});
  ASSERT_TRUE(WaitFor(GameEvent::kInstallInfo));
  kvtest::RunTasksFor(200);
  ASSERT_EQ(m_listener.events.size(), 1u);
  const GameEvent info = m_listener.Last(GameEvent::kInstallInfo);
  EXPECT_EQ(info.et, kErrorTypeHttp);
  EXPECT_EQ(info.ec, 503);
  EXPECT_EQ(info.text, L"");
  EXPECT_EQ(info.md5, L"");
  // Server 0 is closed, so it records nothing; each of the other two was asked once.
  EXPECT_EQ(m_requestsAtInfoEvent, (std::vector<size_t>{0, 1, 1}));
  EXPECT_FALSE(m_job->IsDownloading());
}

// The reply file is gone after parsing, the package is in place, and an installer process of an
// earlier run has been ended before the listener hears of the success.
TEST_F(UpdaterIntegrationTest, AcceptedReplyDownloadsThePackage) {
  // A copy of the child program, started with "wait", stands in for an installer process from an
  // earlier run.
  const std::string earlier = m_drives.Base() + "/old/kvinstaller.exe";
  std::filesystem::create_directories(m_drives.Base() + "/old");
  std::filesystem::copy_file(kvtest::ProgramPath("tests/kvtest_child"), earlier);
  ChildProcess installer;
  ASSERT_TRUE(installer.Start(earlier, {earlier, "wait"}));
  m_package.SetDefaultAnswer([this] {
    HttpAnswer answer = HttpAnswer::Resource(m_content);
    // 2 << 20 is 2 MiB per second, so the 3 MiB package takes about 1.5 seconds.
    answer.bytesPerSecond = 2 << 20;  // long enough for a progress report
    return answer;
  }());
  Serve(0, HttpAnswer::Status(200, m_signer.SignedText(PackageInfo())));
  StartJob({Address(0), Address(1), Address(2)});
  ASSERT_TRUE(WaitFor(GameEvent::kDownloadFinished));
  ASSERT_EQ(m_listener.Count(GameEvent::kInstallInfo), 1u);
  // The install information comes first and the finished download last.
  EXPECT_EQ(m_listener.events.front().kind, GameEvent::kInstallInfo);
  const GameEvent done = m_listener.Last(GameEvent::kDownloadFinished);
  EXPECT_EQ(done.et, 0);
  EXPECT_EQ(done.ec, 0);
  EXPECT_EQ(done.text, L"");
  EXPECT_EQ(m_listener.events.back().kind, GameEvent::kDownloadFinished);
  ASSERT_GE(m_listener.Count(GameEvent::kProgress), 1u);
  // The progress total equals the package size, 3,145,728 bytes.
  EXPECT_EQ(m_listener.Last(GameEvent::kProgress).total, static_cast<int64_t>(m_content.size()));
  EXPECT_TRUE(HostFile("Kavro/dl/kvinstaller.exe") == m_content);
  EXPECT_EQ(m_job->TargetPath(), m_dir + L"\\kvinstaller.exe");
  // The first attempt's file name is built from the installer name, the version and ".tmp".
  EXPECT_EQ(m_job->AttemptName(), m_dir + L"\\kvinstaller_1.0.0.1.tmp");
  EXPECT_FALSE(m_job->IsDownloading());
  // No file whose name contains "qlinstall_" may be left in the download directory.
  for (const auto& entry : std::filesystem::directory_iterator(m_drives.HostRoot(L'C') + "/Kavro/dl")) {
    EXPECT_EQ(entry.path().filename().string().find("qlinstall_"), std::string::npos) << entry.path();
  }
  EXPECT_TRUE(installer.WaitFor(std::chrono::seconds(10)));
  // 128 + 9 is the exit code of a process ended by signal 9.
  EXPECT_EQ(installer.ExitCode(), 128 + 9);
}

// A directory appears at the target path while the package downloads, so the finished file
// cannot be moved there (access denied): the job tries once more under the second attempt name,
// which the engine refuses at once for the same reason, and then reports the failure.
TEST_F(UpdaterIntegrationTest, DeniedMoveIsRetriedOnceThenReported) {
  m_package.SetDefaultAnswer([this] {
    HttpAnswer answer = HttpAnswer::Resource(m_content);
    answer.bytesPerSecond = 2 << 20;
    return answer;
  }());
  Serve(0, HttpAnswer::Status(200, m_signer.SignedText(PackageInfo())));
  kvtest::StderrCapture log;
  StartJob({Address(0), Address(1), Address(2)});
  // The directory is created only once the package request has been seen, so it appears at the
  // target path while the download is running.
  ASSERT_TRUE(kvtest::RunTasksUntil([&] { return m_package.RequestCount() > 0; }, kLimitMs));
  // The directory gets a child so it is not empty.
  std::filesystem::create_directories(m_drives.HostRoot(L'C') + "/Kavro/dl/kvinstaller.exe/in-the-way");
  ASSERT_TRUE(WaitFor(GameEvent::kDownloadFinished));
  kvtest::RunTasksFor(200);
  ASSERT_EQ(m_listener.Count(GameEvent::kDownloadFinished), 1u);
  const GameEvent done = m_listener.Last(GameEvent::kDownloadFinished);
  EXPECT_EQ(done.et, 1);
  EXPECT_EQ(done.ec, 5);
  EXPECT_EQ(done.text, L"安装失败");
  // The second attempt name appends "tmp" to the first, giving ".tmptmp".
  EXPECT_EQ(m_job->AttemptName(), m_dir + L"\\kvinstaller_1.0.0.1.tmptmp");
  // Each message is logged exactly once, which shows there was one retry.
  EXPECT_EQ(log.Count("移动文件失败"), 1u);
  EXPECT_EQ(log.Count("目标路径是目录"), 1u);
  EXPECT_EQ(m_listener.Count(GameEvent::kInstallInfo), 1u);
}

TEST_F(UpdaterIntegrationTest, StopDuringTheDownloadEndsItWithoutCallback) {
  m_package.SetDefaultAnswer([this] {
    HttpAnswer answer = HttpAnswer::Resource(m_content);
    // 64 << 10 is 64 KiB per second, so the 3 MiB package would take about 48 seconds and is still
    // running when Stop is called.
    answer.bytesPerSecond = 64 << 10;
    return answer;
  }());
  Serve(0, HttpAnswer::Status(200, m_signer.SignedText(PackageInfo())));
  StartJob({Address(0), Address(1), Address(2)});
  ASSERT_TRUE(WaitFor(GameEvent::kInstallInfo));
  ASSERT_TRUE(kvtest::RunTasksUntil([&] { return m_package.RequestCount() > 0; }, kLimitMs));
  ASSERT_TRUE(m_job->IsDownloading());
  m_job->Stop();
  // Stop removes the download task from the queue before it returns.
  EXPECT_EQ(CDownloadTaskQueue::Instance().FindTask(m_job->TargetPath()), nullptr);
  const size_t eventsAtStop = m_listener.events.size();
  // No event at all may come after Stop, including progress.
  kvtest::RunTasksFor(1500);  // more than a progress period of the engine
  EXPECT_EQ(m_listener.events.size(), eventsAtStop);
  EXPECT_EQ(m_listener.Count(GameEvent::kDownloadFinished), 0u);
}

// A reply that fails the signature check counts as a failed reply: the next address is asked,
// and the log names the refused address and why.
TEST_F(UpdaterIntegrationTest, UnauthenticatedRepliesMoveToTheNextAddress) {
  // The forged text pairs a changed url with the signature of the original fields; the unsigned
  // text carries no signature.
  InstallInfoFields tampered = PackageInfo();
  tampered.url = "http://127.0.0.9/evil.exe";
  const std::string good = m_signer.SignedText(PackageInfo());
  const std::string forged = InstallInfoSigner::Text(tampered, m_signer.Signature(PackageInfo()));
  const std::string unsigned_ = InstallInfoSigner::Text(PackageInfo());
  struct Case {
    const char* name;
    std::string replies[3];
    int32_t et, ec;
    std::wstring md5;
    std::vector<size_t> requests;  // of the second and third address when the listener hears
    const char* logged;
    size_t logCount;
  } cases[] = {
      {"forged first, signed second", {forged, good, good}, 0, 0, Utf8ToWide(kMd5), {1, 0}, "signature invalid", 1},
      {"none signed", {unsigned_, unsigned_, unsigned_}, kErrorTypeUser, kUserInstallInfoUnauthenticated, L"",
       {1, 1}, "signature missing", 3},
  };
  for (const Case& c : cases) {
    // The same fixture serves both cases, so listener events and the recorded counts are cleared,
    // and counts are taken as differences from before.
    m_listener.events.clear();
    m_requestsAtInfoEvent.clear();
    std::vector<size_t> before;
    for (int i = 0; i < 3; ++i) {
      Serve(i, HttpAnswer::Status(200, c.replies[i]));
      before.push_back(m_info[i]->RequestCount());
    }
    kvtest::StderrCapture log;
    // StartJob replaces m_job; the previous case's job was stopped at the end of its iteration.
    StartJob({Address(0), Address(1), Address(2)});
    ASSERT_TRUE(WaitFor(GameEvent::kInstallInfo)) << c.name;
    m_job->Stop();
    ASSERT_EQ(m_listener.Count(GameEvent::kInstallInfo), 1u) << c.name;
    const GameEvent info = m_listener.Last(GameEvent::kInstallInfo);
    EXPECT_EQ(info.et, c.et) << c.name;
    EXPECT_EQ(info.ec, c.ec) << c.name;
    EXPECT_EQ(info.md5, c.md5) << c.name;
    EXPECT_EQ(m_requestsAtInfoEvent[1] - before[1], c.requests[0]) << c.name;
    EXPECT_EQ(m_requestsAtInfoEvent[2] - before[2], c.requests[1]) << c.name;
    EXPECT_EQ(log.Count(c.logged), c.logCount) << c.name;
    // The log names address 0 exactly once with the refusal reason.
    EXPECT_EQ(log.Count(std::string(c.logged) + ": " + WideToUtf8(Address(0))), 1u) << c.name;
    // Whatever the case, the job's url never becomes the tampered one.
    EXPECT_NE(m_job->Url(), Utf8ToWide(tampered.url)) << c.name;
  }
}

}  // namespace
