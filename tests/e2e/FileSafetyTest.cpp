// kvget against a scripted server on loopback, where the danger is on the local side: two runs on
// one output path, a temporary file deleted under a running download, requests that can never
// succeed (no length, a directory as target, too little room) and a disk that fills up while the
// body arrives. None of them may leave a wrong file behind or end with success, and the ones that
// can be seen at the start must end before any request.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Gate.h"
#include "tests/support/KvgetUnderTest.h"
#include "tests/support/TempDrives.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestNetwork.h"

namespace {

namespace fs = std::filesystem;
using kvtest::Gate;
using kvtest::HttpAnswer;
using kvtest::RecordedRequest;
using kvtest::TestHttpServer;

constexpr int64_t kBlock = 1310720;
constexpr auto kRunLimit = std::chrono::seconds(60);

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class FileSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::EnterTestNetwork()) GTEST_SKIP() << kvtest::TestNetworkSkipReason();
    ASSERT_TRUE(m_server.Start());
    m_dir = m_drives.HostRoot(L'C') + "/downloads";
    fs::create_directories(m_dir);
  }

  std::vector<std::string> Args(const std::string& out, int64_t size) const {
    return {m_server.Url("/pkg.bin"), "--retry", "0", "--out", out, "--size", std::to_string(size), "--quiet", "--verbose"};
  }

  // Runs kvget to its end; its log in log.
  int Run(const std::string& out, int64_t size, std::string& log, const std::string& name = "kvget") const {
    const std::string logPath = m_drives.Base() + "/" + name + ".log";
    const int code = m_kvget.Run(Args(out, size), logPath, kRunLimit);
    log = ReadWholeFile(logPath);
    return code;
  }

  // The engine's last word on the task: "et E,ec,C".
  static std::string Outcome(int et, int ec) {
    return "OnTaskCompleted:et " + std::to_string(et) + ",ec," + std::to_string(ec);
  }

  const kvtest::KvgetUnderTest m_kvget;
  TempDrives m_drives{L"C"};
  TestHttpServer m_server{"127.0.0.2"};
  std::string m_dir;
};

TEST_F(FileSafetyTest, SecondRunOnTheSamePathFailsAtOnceAndTheFirstCompletes) {
  const std::string content = RandomBytes(static_cast<size_t>(kBlock + 4096), 11);
  Gate asked;
  Gate firstAnswer;
  m_server.SetHandler([&](const RecordedRequest&) {
    asked.Open();
    firstAnswer.Wait();
    return HttpAnswer::Resource(content);
  });
  const std::string out = m_dir + "/pkg.bin";
  ChildProcess first;
  const std::string firstLog = m_drives.Base() + "/first.log";
  ASSERT_TRUE(m_kvget.Start(first, Args(out, static_cast<int64_t>(content.size())), firstLog));
  // The first run asks only after it holds the temporary file.
  ASSERT_TRUE(asked.WaitFor(kRunLimit)) << ReadWholeFile(firstLog);
  const std::string tempBefore = ReadWholeFile(out + ".kvdt");
  // The first run saves its resume data once, on its first tick, while it waits for the answer:
  // taken before the second run starts, so that a second run slow to start (kvget.exe under Wine,
  // a loaded machine) cannot blur whose file it is. The second run must leave it as it is.
  const std::string resume = out + ".kvdt.kvmt";
  for (int i = 0; i < 6000 && !fs::exists(resume); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(resume)) << ReadWholeFile(firstLog);
  const std::string resumeBefore = ReadWholeFile(resume);
  const fs::file_time_type resumeWritten = fs::last_write_time(resume);

  std::string secondLog;
  EXPECT_EQ(Run(out, static_cast<int64_t>(content.size()), secondLog, "second"), 1);
  EXPECT_NE(secondLog.find(Outcome(1, 32)), std::string::npos) << secondLog;
  EXPECT_EQ(m_server.ConnectionCount(), 1);
  EXPECT_TRUE(ReadWholeFile(out + ".kvdt") == tempBefore);
  EXPECT_TRUE(ReadWholeFile(resume) == resumeBefore) << "the second run rewrote the resume data";
  std::error_code error;
  EXPECT_TRUE(fs::last_write_time(resume, error) == resumeWritten) << "the second run rewrote the resume data";

  firstAnswer.Open();
  ASSERT_TRUE(first.WaitFor(kRunLimit));
  EXPECT_EQ(first.ExitCode(), 0) << ReadWholeFile(firstLog);
  EXPECT_TRUE(ReadWholeFile(out) == content);
  EXPECT_FALSE(fs::exists(out + ".kvdt"));
}

TEST_F(FileSafetyTest, TemporaryFileDeletedMidDownloadFailsTheRunWithoutAFinalFile) {
  // Two blocks, fetched one after the other by the only source: the first lands in the deleted
  // file, the second would land in whatever the path names next.
  const std::string content = RandomBytes(static_cast<size_t>(kBlock + kBlock / 2), 12);
  const std::string out = m_dir + "/pkg.bin";
  m_server.SetHandler([&](const RecordedRequest&) {
    std::error_code error;
    fs::remove(out + ".kvdt", error);
    return HttpAnswer::Resource(content);
  });
  std::string log;
  EXPECT_EQ(Run(out, static_cast<int64_t>(content.size()), log), 1);
  EXPECT_NE(log.find(Outcome(1, 2)), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(m_server.RequestCount(), 1u);
}

TEST_F(FileSafetyTest, ImpossibleRequestsEndBeforeAnyRequest) {
  ASSERT_TRUE(m_drives.MapSmallDrive(L'D', 1 << 20)) << "mounting a small tmpfs needs root";
  const std::string small = m_drives.HostRoot(L'D');
  fs::create_directories(m_dir + "/taken.bin");
  m_server.SetDefaultAnswer(HttpAnswer::Resource(RandomBytes(16 << 20, 13)));
  struct Case {
    const char* name;
    std::string out;
    int64_t size;
    int et;
    int ec;
  };
  const Case cases[] = {
      {"no length", m_dir + "/empty.bin", 0, 3, 809},
      {"a directory at the target", m_dir + "/taken.bin", 16 << 20, 1, 5},
      {"more than the drive has free", small + "/big.bin", 16 << 20, 1, 112},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    EXPECT_EQ(Run(c.out, c.size, log), 1);
    EXPECT_NE(log.find(Outcome(c.et, c.ec)), std::string::npos) << log;
    EXPECT_EQ(m_server.ConnectionCount(), 0);
    EXPECT_FALSE(fs::exists(c.out + ".kvdt"));
    EXPECT_FALSE(fs::exists(c.out + ".kvdt.kvmt"));
  }
  EXPECT_TRUE(fs::is_directory(m_dir + "/taken.bin"));
}

TEST_F(FileSafetyTest, DiskFullWhileWritingEndsAtOnceWith112) {
  ASSERT_TRUE(m_drives.MapSmallDrive(L'D', 8 << 20)) << "mounting a small tmpfs needs root";
  const std::string content = RandomBytes(static_cast<size_t>(3 * kBlock), 14);
  const std::string out = m_drives.HostRoot(L'D') + "/pkg.bin";
  // The room is there at the start and gone when the body arrives.
  m_server.SetHandler([&](const RecordedRequest&) {
    m_drives.FillDrive(L'D', 0);
    return HttpAnswer::Resource(content);
  });
  std::string log;
  EXPECT_EQ(Run(out, static_cast<int64_t>(content.size()), log), 1);
  EXPECT_NE(log.find(Outcome(1, 112)), std::string::npos) << log;
  // No retry and no other source: the full disk ends the task with its first failed write.
  EXPECT_EQ(m_server.RequestCount(), 1u);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
