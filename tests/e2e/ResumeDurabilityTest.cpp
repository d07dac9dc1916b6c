// kvget killed with SIGKILL at random moments against three rate-limited sources on loopback and
// started again until done: the file arrives byte-identical, and each kill costs at most about a
// second of transfer per source, since the blocks in flight are saved with what they wrote.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/KvgetUnderTest.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestNetwork.h"

namespace {

namespace fs = std::filesystem;
using kvtest::HttpAnswer;
using kvtest::TestHttpServer;

constexpr int64_t kRate = 256 * 1024;
constexpr int kSources = 3;

std::string RandomContent(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string content(size, '\0');
  for (char& c : content) c = static_cast<char>(random());
  return content;
}

// A fresh seed for each run, or KV_TEST_SEED to repeat a run that failed with that seed.
unsigned TestSeed() {
  const char* given = std::getenv("KV_TEST_SEED");
  return given && *given ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
}

class ResumeDurabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::EnterTestNetwork()) GTEST_SKIP() << kvtest::TestNetworkSkipReason();
    dir = fs::temp_directory_path() / "kv-e2e-resume-durability";
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  const kvtest::KvgetUnderTest kvget;
  fs::path dir;
};

TEST_F(ResumeDurabilityTest, KillStormCostsAboutASecondPerSourcePerKill) {
  constexpr int kKills = 4;
  const std::string content = RandomContent(8u << 20, 11);
  TestHttpServer domain("127.0.0.2");
  ASSERT_TRUE(domain.Start());
  TestHttpServer ip3("127.0.0.3", domain.Port());
  TestHttpServer ip4("127.0.0.4", domain.Port());
  ASSERT_TRUE(ip3.Start());
  ASSERT_TRUE(ip4.Start());
  HttpAnswer limited = HttpAnswer::Resource(content);
  limited.bytesPerSecond = kRate;
  for (TestHttpServer* server : {&domain, &ip3, &ip4}) server->SetDefaultAnswer(limited);

  const unsigned seed = TestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (KV_TEST_SEED=" + std::to_string(seed) + " repeats these kills)");
  std::mt19937 random(seed);
  const std::string out = (dir / "file.bin").string();
  const std::vector<std::string> args = {domain.Url("/file.bin"), "--out", out, "--size",
                                         std::to_string(content.size()), "--ips", "127.0.0.3;127.0.0.4", "--quiet"};
  int kills = 0;
  for (int run = 0; run <= kKills + 20; ++run) {
    SCOPED_TRACE(run);
    const std::string log = (dir / ("run-" + std::to_string(run) + ".log")).string();
    ChildProcess child;
    ASSERT_TRUE(kvget.Start(child, args, log));
    if (kills < kKills) {
      // Past the first tick, so that a save may have happened; before the whole file is in.
      std::this_thread::sleep_for(std::chrono::milliseconds(1200 + random() % 2000));
      if (child.Signal(SIGKILL)) ++kills;
    }
    ASSERT_TRUE(child.WaitFor(std::chrono::seconds(120)));
    if (child.ExitCode() == 0) break;
    ASSERT_EQ(child.ExitCode(), 128 + SIGKILL) << ReadWholeFile(log);
  }
  ASSERT_TRUE(ReadWholeFile(out) == content);
  const int64_t fetched = domain.BodyBytesSent() + ip3.BodyBytesSent() + ip4.BodyBytesSent();
  const int64_t size = static_cast<int64_t>(content.size());
  const double perKill = kills == 0 ? 0 : static_cast<double>(fetched - size) / kills;
  std::printf("kill storm: %d kills, fetched/size %.3f, overshoot per kill %.0f bytes (%.2f s per source)\n", kills,
              static_cast<double>(fetched) / static_cast<double>(size), perKill,
              perKill / static_cast<double>(kSources * kRate));
  // About a second per source per kill, with room for the progress reports still on their way.
  EXPECT_LE(fetched - size, static_cast<int64_t>(kills) * kSources * kRate * 3 / 2);
}

}  // namespace
