// kvget as a user meets it on a bad network, against scripted servers on loopback: its last
// message names the cause of a failure in words, a failed download starts again (resuming) when
// another attempt can help and not when it cannot, a file that does not match --md5 is deleted so
// the same command downloads it afresh, and Ctrl-C during the pause before a retry ends at once
// with the resume data kept.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "commonlib/util/MD5.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/KvgetUnderTest.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestNetwork.h"

namespace {

namespace fs = std::filesystem;
using kvtest::HttpAnswer;
using kvtest::TestHttpServer;

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitDigest = 3;
constexpr int kExitCancelled = 130;
constexpr int64_t kBlock = 1310720;
// A failed attempt ends when the task has had no source for about 10 s.
constexpr auto kRunLimit = std::chrono::seconds(90);

std::string RandomContent(size_t size, unsigned seed) {
  std::string content(size, '\0');
  std::mt19937 random(seed);
  for (char& c : content) c = static_cast<char>(random());
  return content;
}

std::string Md5Of(const std::string& bytes) {
  MD5 digest(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest.hex_digest();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class KvgetRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::EnterTestNetwork()) GTEST_SKIP() << kvtest::TestNetworkSkipReason();
    m_dir = fs::temp_directory_path() /
            (std::string("kv-e2e-kvget-recovery-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string Path(const std::string& name) const { return (m_dir / name).string(); }

  // kvget on the only source url, quiet, with a short pause before retries.
  std::vector<std::string> Args(const std::string& url, const std::string& out, size_t size,
                                const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {url, "--out", out, "--size", std::to_string(size), "--quiet",
                                     "--retry-pause-ms", "50"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  bool WaitForText(const std::string& path, const std::string& text) const {
    for (int i = 0; i < 6000; ++i) {
      if (Contains(ReadWholeFile(path), text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  const kvtest::KvgetUnderTest m_kvget;
  fs::path m_dir;
};

// Each case runs its own kvget against its own server at once with the others: every failed
// attempt waits out the engine's 10 s without a source.
TEST_F(KvgetRecoveryTest, LastMessageNamesTheCauseAndRetriesWhatCanChange) {
  enum Fault { k503Always, k503Once, kNothingListens, kFinalPathIsADirectory, kSizeZero };
  struct Case {
    const char* name;
    Fault fault;
    const char* retry;
    int exitCode;
    std::vector<std::string> texts;  // {} in the log; "%a" stands for the server's address
    std::vector<std::string> absent;
    size_t attempts;  // requests the server saw (one per attempt: the file is one block; none when
                      // the engine refuses the download at its start)
  } const cases[] = {
      {"503 always, no retry", k503Always, "0", kExitFailed,
       {"kvget: download failed: no source left (et 3, ec 809); last source failure: HTTP 503 from %a (et 4, ec 503)"},
       {"retrying in"}, 1},
      {"503 always, retried", k503Always, "1", kExitFailed,
       {"retrying in 50 ms (retry 1 of 1)", "last source failure: HTTP 503 from %a (et 4, ec 503)"},
       {"retry 2 of"}, 2},
      {"503 once, retried", k503Once, "3", kExitDone,
       {"last source failure: HTTP 503 from %a (et 4, ec 503)", "retrying in 50 ms (retry 1 of 3)"},
       {"retry 2 of"}, 2},
      {"connection refused", kNothingListens, "0", kExitFailed,
       {"no source left (et 3, ec 809); last source failure: connection refused at %a (et 5, ec 7)"}, {}, 0},
      {"final path taken by a directory", kFinalPathIsADirectory, "3", kExitFailed,
       {"kvget: download failed: access denied (et 1, ec 5)", "not retried: retrying cannot change access denied"},
       {"retrying in"}, 0},
      {"size 0", kSizeZero, "3", kExitFailed, {"kvget: download failed: no source left (et 3, ec 809)"},
       {"retrying in"}, 0},
  };
  const std::string content = RandomContent(100000, 1);
  struct Running {
    std::unique_ptr<TestHttpServer> server;
    ChildProcess kvget;
    std::string out;
    std::string log;
  };
  std::vector<std::unique_ptr<Running>> runs;
  int index = 0;
  for (const Case& c : cases) {
    auto run = std::make_unique<Running>();
    run->server = std::make_unique<TestHttpServer>("127.0.0." + std::to_string(10 + index));
    ASSERT_TRUE(run->server->Start());
    run->server->SetDefaultAnswer(HttpAnswer::Resource(content));
    if (c.fault == k503Always) run->server->SetDefaultAnswer(HttpAnswer::Status(503, "busy"));
    if (c.fault == k503Once) run->server->Enqueue(HttpAnswer::Status(503, "busy"));
    const std::string url = run->server->Url("/file.bin");
    if (c.fault == kNothingListens) run->server->Stop();
    run->out = Path("out-" + std::to_string(index));
    if (c.fault == kFinalPathIsADirectory) fs::create_directories(fs::path(run->out) / "taken");
    run->log = Path("log-" + std::to_string(index));
    const size_t size = c.fault == kSizeZero ? 0 : content.size();
    ASSERT_TRUE(m_kvget.Start(run->kvget, Args(url, run->out, size, {"--retry", c.retry, "--md5", Md5Of(content)}), run->log));
    runs.push_back(std::move(run));
    ++index;
  }
  index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Running& run = *runs[static_cast<size_t>(index++)];
    ASSERT_TRUE(run.kvget.WaitFor(kRunLimit));
    const std::string log = ReadWholeFile(run.log);
    EXPECT_EQ(run.kvget.ExitCode(), c.exitCode) << log;
    for (std::string text : c.texts) {
      const size_t at = text.find("%a");
      if (at != std::string::npos) text.replace(at, 2, run.server->Address());
      EXPECT_TRUE(Contains(log, text)) << "missing: " << text << "\n" << log;
    }
    for (const std::string& text : c.absent) EXPECT_FALSE(Contains(log, text)) << "present: " << text << "\n" << log;
    EXPECT_EQ(run.server->RequestCount(), c.attempts) << log;
    if (c.exitCode == kExitDone) {
      EXPECT_EQ(ReadWholeFile(run.out), content);
    }
  }
}

// A server that sends the wrong bytes at the right length: the first run deletes what it got, and
// once the server is right the same command fetches the file again and succeeds.
TEST_F(KvgetRecoveryTest, DigestMismatchDeletesTheFileAndTheSameCommandDownloadsAfresh) {
  TestHttpServer server("127.0.0.2");
  ASSERT_TRUE(server.Start());
  const std::string content = RandomContent(3 * kBlock / 2, 2);
  const std::string wrong = RandomContent(content.size(), 3);
  const std::string out = Path("file.bin");
  const std::vector<std::string> args = Args(server.Url("/file.bin"), out, content.size(), {"--md5", Md5Of(content)});

  server.SetDefaultAnswer(HttpAnswer::Resource(wrong));
  EXPECT_EQ(m_kvget.Run(args, Path("first.log"), kRunLimit), kExitDigest) << ReadWholeFile(Path("first.log"));
  EXPECT_TRUE(Contains(ReadWholeFile(Path("first.log")), "kvget: checksum mismatch: the file does not match --md5; it was deleted"))
      << ReadWholeFile(Path("first.log"));
  EXPECT_FALSE(fs::exists(out));
  const size_t firstRequests = server.RequestCount();
  EXPECT_GT(firstRequests, 0u);
  // A fresh download that mismatches would mismatch again: no retry.
  EXPECT_FALSE(Contains(ReadWholeFile(Path("first.log")), "retrying in")) << ReadWholeFile(Path("first.log"));

  server.SetDefaultAnswer(HttpAnswer::Resource(content));
  EXPECT_EQ(m_kvget.Run(args, Path("second.log"), kRunLimit), kExitDone) << ReadWholeFile(Path("second.log"));
  EXPECT_GT(server.RequestCount(), firstRequests);
  EXPECT_EQ(ReadWholeFile(out), content);
}

// A damaged file of the right size already at the path passes as complete without a request; a
// retry downloads it afresh, without retries it is only deleted.
TEST_F(KvgetRecoveryTest, DamagedFileInPlaceIsReplacedByARetry) {
  struct Case {
    const char* retry;
    int exitCode;
    bool requested;
  } const cases[] = {
      {"1", kExitDone, true},
      {"0", kExitDigest, false},
  };
  TestHttpServer server("127.0.0.2");
  ASSERT_TRUE(server.Start());
  const std::string content = RandomContent(100000, 4);
  server.SetDefaultAnswer(HttpAnswer::Resource(content));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry);
    const std::string out = Path(std::string("file-") + c.retry);
    std::ofstream(out, std::ios::binary) << RandomContent(content.size(), 5);
    const size_t before = server.RequestCount();
    const std::string log = Path(std::string("log-") + c.retry);
    EXPECT_EQ(m_kvget.Run(Args(server.Url("/file.bin"), out, content.size(), {"--md5", Md5Of(content), "--retry", c.retry}), log,
                          kRunLimit),
              c.exitCode)
        << ReadWholeFile(log);
    EXPECT_TRUE(Contains(ReadWholeFile(log), "checksum mismatch")) << ReadWholeFile(log);
    EXPECT_EQ(server.RequestCount() > before, c.requested);
    if (c.exitCode == kExitDone) {
      EXPECT_EQ(ReadWholeFile(out), content);
    } else {
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// The first block arrives, then the only source fails: Ctrl-C during the pause before the retry
// ends kvget at once, and the same command later fetches only what was missing.
TEST_F(KvgetRecoveryTest, CtrlCDuringThePauseEndsAtOnceKeepingResumeData) {
  TestHttpServer server("127.0.0.2");
  ASSERT_TRUE(server.Start());
  const std::string content = RandomContent(2 * kBlock, 6);
  server.Enqueue(HttpAnswer::Resource(content));
  server.SetDefaultAnswer(HttpAnswer::Status(503, "busy"));
  const std::string out = Path("file.bin");
  std::vector<std::string> args = Args(server.Url("/file.bin"), out, content.size(), {"--md5", Md5Of(content)});
  args.insert(args.end(), {"--retry-pause-ms", "600000"});
  const std::string log = Path("first.log");
  ChildProcess kvget;
  ASSERT_TRUE(m_kvget.Start(kvget, args, log));
  ASSERT_TRUE(WaitForText(log, "retrying in 600 s")) << ReadWholeFile(log);
  kvget.Signal(SIGINT);
  ASSERT_TRUE(kvget.WaitFor(std::chrono::seconds(20))) << "the pause did not end on Ctrl-C";
  EXPECT_EQ(kvget.ExitCode(), kExitCancelled) << ReadWholeFile(log);
  EXPECT_TRUE(Contains(ReadWholeFile(log), "kvget: cancelled")) << ReadWholeFile(log);
  EXPECT_TRUE(fs::exists(out + ".kvdt.kvmt"));

  const size_t before = server.RequestCount();
  server.SetDefaultAnswer(HttpAnswer::Resource(content));
  EXPECT_EQ(m_kvget.Run(Args(server.Url("/file.bin"), out, content.size(), {"--md5", Md5Of(content)}), Path("second.log"),
                        kRunLimit),
            kExitDone)
      << ReadWholeFile(Path("second.log"));
  EXPECT_EQ(ReadWholeFile(out), content);
  const std::vector<kvtest::RecordedRequest> requests = server.Requests();
  for (size_t i = before; i < requests.size(); ++i) {
    EXPECT_NE(requests[i].range.rfind("bytes=0-", 0), 0u) << "the first block was fetched again: " << requests[i].range;
  }
}

}  // namespace
