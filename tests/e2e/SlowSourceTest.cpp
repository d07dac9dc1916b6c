// kvget against scripted servers on loopback where one source trickles: the blocks it holds are
// taken back once the other sources have nothing left to fetch, and the file arrives whole.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "tests/support/ChildProcess.h"
#include "tests/support/KvgetUnderTest.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestNetwork.h"

namespace {

namespace fs = std::filesystem;
using kvtest::HttpAnswer;
using kvtest::TestHttpServer;

std::string RandomContent(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string content(size, '\0');
  for (char& c : content) c = static_cast<char>(random());
  return content;
}

class SlowSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::EnterTestNetwork()) GTEST_SKIP() << kvtest::TestNetworkSkipReason();
    dir = fs::temp_directory_path() / "kv-e2e-slow-source";
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  const kvtest::KvgetUnderTest kvget;
  fs::path dir;
};

// The IP source sends one byte a second: every byte keeps its transfer alive, so only the task
// can free its block. Before, the download stopped short of the end for ever.
TEST_F(SlowSourceTest, TricklingIpSourceLosesItsBlockToTheIdleDomainSource) {
  const std::string content = RandomContent(4u << 20, 7);
  TestHttpServer domain("127.0.0.2");
  ASSERT_TRUE(domain.Start());
  TestHttpServer trickle("127.0.0.3", domain.Port());
  ASSERT_TRUE(trickle.Start());
  domain.SetDefaultAnswer(HttpAnswer::Resource(content));
  HttpAnswer slow = HttpAnswer::Resource(content);
  slow.bytesPerSecond = 1;
  trickle.SetDefaultAnswer(slow);

  const std::string out = (dir / "file.bin").string();
  const std::string log = (dir / "kvget.log").string();
  const auto started = std::chrono::steady_clock::now();
  const int code = kvget.Run({domain.Url("/file.bin"), "--out", out, "--size", std::to_string(content.size()),
                             "--ips", "127.0.0.3", "--quiet", "--verbose"},
                             log, std::chrono::seconds(60));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("trickling source: kvget ended after %.1f s\n", seconds);
  ASSERT_EQ(code, 0) << ReadWholeFile(log).substr(0, 4000);
  EXPECT_TRUE(ReadWholeFile(out) == content);
  // The trickling source did get a block: the run exercised the take-over, not a lucky pick.
  bool trickleAsked = false;
  for (const auto& request : trickle.Requests()) trickleAsked |= !request.range.empty();
  EXPECT_TRUE(trickleAsked);
}

}  // namespace
