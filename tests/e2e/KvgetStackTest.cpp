// kvget against nginx in the local stack: the domain source and two IP sources on the stack's
// server addresses, files of edge sizes, SIGKILL at random moments of a large download followed
// by a resume that fetches only what the resume file lists as missing, and sources that all fail
// with and without a CDN host.
//
// Each test re-runs itself inside tools/stack/run-in-stack.sh (root) and does its work there.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "commonlib/util/MD5.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/KvgetUnderTest.h"
#include "tests/support/ResumeData.h"
#include "tests/support/StackRun.h"

namespace {

namespace fs = std::filesystem;
using kvtest::MissingPerResumeFile;
using kvtest::RequestedBytes;
using kvtest::Env;
using kvtest::InStack;

constexpr int64_t kBlock = 1310720;
const char kUrlBase[] = "http://dl.kavro.test/e2e/";
const char kServerIps[] = "127.0.10.1;127.0.10.2;127.0.10.3";

// A fresh seed for each run, or KV_TEST_SEED to repeat a run that failed with that seed.
unsigned TestSeed() {
  const std::string given = Env("KV_TEST_SEED");
  return given.empty() ? std::random_device{}() : static_cast<unsigned>(std::stoul(given));
}

std::string Md5Of(const std::string& path) {
  MD5 digest(std::fopen(path.c_str(), "rb"));
  return digest.hex_digest();
}

// A file of pseudo-random bytes in the stack's document root; its MD5.
std::string MakeServedFile(const std::string& name, size_t size, unsigned seed) {
  const fs::path dir = fs::path(Env("KV_STACK_WWW")) / "e2e";
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  std::mt19937_64 random(seed);
  std::vector<uint64_t> chunk(1 << 16);
  for (size_t left = size; left > 0;) {
    for (uint64_t& word : chunk) word = random();
    const size_t n = std::min(left, chunk.size() * 8);
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  out.close();
  return Md5Of((dir / name).string());
}

class KvgetStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() / (std::string("kv-e2e-kvget-") + info->name() + (InStack() ? "-in" : "-out"));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Outside the stack: run the test inside it and take its verdict. True when the caller is
  // inside and must do the work.
  bool Inside() {
    if (InStack()) return true;
    RunInside();
    return false;
  }
  void RunInside() { kvtest::RunCurrentTestInStack({.log = (dir / "stack.log").string(), .limit = std::chrono::seconds(800)}); }

  std::vector<std::string> Args(const std::string& name, int64_t size, const std::string& out,
                                const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {std::string(kUrlBase) + name, "--out", out, "--size", std::to_string(size),
                                     "--ips", kServerIps, "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  const kvtest::KvgetUnderTest kvget;
  fs::path dir;
};

TEST_F(KvgetStackTest, EdgeSizesArriveIdentical) {
  if (!Inside()) return;
  const size_t sizes[] = {1, 1310720, 1310721, 64u << 20};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = "size-" + std::to_string(size) + ".bin";
    const std::string md5 = MakeServedFile(name, size, static_cast<unsigned>(size));
    const std::string out = (dir / name).string();
    const std::string log = (dir / (name + ".log")).string();
    EXPECT_EQ(kvget.Run(Args(name, static_cast<int64_t>(size), out, {"--md5", md5}), log,
                       std::chrono::seconds(120)),
              0)
        << ReadWholeFile(log);
    EXPECT_EQ(Md5Of(out), md5);
    EXPECT_FALSE(fs::exists(out + ".kvdt"));
    EXPECT_FALSE(fs::exists(out + ".kvdt.kvmt"));
  }
}

TEST_F(KvgetStackTest, EmptyFileEndsWithoutSourcesAndFails) {
  if (!Inside()) return;
  MakeServedFile("empty.bin", 0, 1);
  const std::string out = (dir / "empty.bin").string();
  const std::string log = (dir / "empty.log").string();
  EXPECT_EQ(kvget.Run(Args("empty.bin", 0, out), log, std::chrono::seconds(60)), 1);
  EXPECT_NE(ReadWholeFile(log).find("et 3, ec 809"), std::string::npos) << ReadWholeFile(log);
}

// SIGKILL at random moments, then the same command again: the file ends byte-identical, and each
// resumed run asks only for what its resume file lists as missing.
TEST_F(KvgetStackTest, KilledAndResumedDownloadIsIdentical) {
  if (!Inside()) return;
  constexpr int64_t kSize = 256ll << 20;
  constexpr int kKills = 4;
  const std::string md5 = MakeServedFile("big.bin", kSize, 256);
  const std::string out = (dir / "big.bin").string();
  const unsigned seed = TestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (KV_TEST_SEED=" + std::to_string(seed) + " repeats these kill delays)");
  std::mt19937 random(seed);
  for (int kill = 0; kill <= kKills; ++kill) {
    SCOPED_TRACE(kill);
    // A kill that lands after the final move leaves a complete file: the next run asks nothing.
    const bool complete = fs::exists(out);
    const int64_t missing = complete ? 0 : MissingPerResumeFile(out + ".kvdt.kvmt", kSize);
    const std::string log = (dir / ("run-" + std::to_string(kill) + ".log")).string();
    ChildProcess run;
    ASSERT_TRUE(kvget.Start(run, Args("big.bin", kSize, out, {"--md5", md5, "--verbose"}), log));
    if (kill < kKills) {
      // Timed from the first block handed to a source, not from the start: a slow start (kvget.exe
      // under Wine takes about a second) would use up the delay and the kill would find no request.
      for (int i = 0; i < 6000 && run.Running() && RequestedBytes(ReadWholeFile(log)) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 700));
      run.Signal(SIGKILL);
    }
    ASSERT_TRUE(run.WaitFor(std::chrono::seconds(300)));
    const std::string text = ReadWholeFile(log);
    // Blocks in flight at the kill may be asked again in part: at most three of them.
    if (complete) {
      EXPECT_EQ(RequestedBytes(text), 0);
    } else {
      EXPECT_GT(RequestedBytes(text), 0) << text.substr(0, 2000);
      EXPECT_LE(RequestedBytes(text), missing + 3 * kBlock) << "missing " << missing;
    }
    if (kill == kKills || run.ExitCode() == 0) {
      EXPECT_EQ(run.ExitCode(), 0) << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
      break;
    }
    EXPECT_EQ(run.ExitCode(), 128 + SIGKILL);
  }
  EXPECT_EQ(Md5Of(out), md5);
  EXPECT_FALSE(fs::exists(out + ".kvdt.kvmt"));
}

TEST_F(KvgetStackTest, CtrlCKeepsResumeDataAndTheSameCommandContinues) {
  if (!Inside()) return;
  constexpr int64_t kSize = 64ll << 20;
  const std::string md5 = MakeServedFile("int.bin", kSize, 64);
  const std::string out = (dir / "int.bin").string();
  const std::string log = (dir / "int.log").string();
  ChildProcess run;
  ASSERT_TRUE(kvget.Start(run, Args("int.bin", kSize, out, {"--md5", md5}), log));
  // Interrupt once the download has saved progress (a fixed delay fails on a loaded machine).
  for (int i = 0; i < 400 && !fs::exists(out + ".kvdt.kvmt") && !fs::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  run.Signal(SIGINT);
  ASSERT_TRUE(run.WaitFor(std::chrono::seconds(30)));
  if (run.ExitCode() == 130) {
    EXPECT_TRUE(fs::exists(out + ".kvdt.kvmt"));
    EXPECT_LT(MissingPerResumeFile(out + ".kvdt.kvmt", kSize), kSize);
  } else {
    EXPECT_EQ(run.ExitCode(), 0);  // a fast machine may finish before the signal
  }
  EXPECT_EQ(kvget.Run(Args("int.bin", kSize, out, {"--md5", md5}), log, std::chrono::seconds(120)), 0)
      << ReadWholeFile(log);
  EXPECT_EQ(Md5Of(out), md5);
}

TEST_F(KvgetStackTest, AllSourcesFailingWithAndWithoutCdn) {
  if (!Inside()) return;
  constexpr int64_t kSize = 8ll << 20;
  const std::string md5 = MakeServedFile("cdn.bin", kSize, 8);
  // Nothing listens on these addresses: every source fails to connect.
  const std::vector<std::string> dead = {"http://127.0.99.1/e2e/cdn.bin", "--size", std::to_string(kSize),
                                         "--ips", "127.0.99.2;127.0.99.3", "--quiet", "--md5", md5, "--out"};
  std::vector<std::string> withCdn = dead;
  withCdn.push_back((dir / "a.bin").string());
  withCdn.insert(withCdn.end(), {"--cdn", "cdn.kavrocdn.test"});
  const std::string logA = (dir / "a.log").string();
  EXPECT_EQ(kvget.Run(withCdn, logA, std::chrono::seconds(120)), 0) << ReadWholeFile(logA);
  EXPECT_EQ(Md5Of((dir / "a.bin").string()), md5);

  std::vector<std::string> without = dead;
  without.push_back((dir / "b.bin").string());
  without.insert(without.end(), {"--retry", "0"});
  const std::string logB = (dir / "b.log").string();
  EXPECT_EQ(kvget.Run(without, logB, std::chrono::seconds(120)), 1);
  EXPECT_NE(ReadWholeFile(logB).find("et 3, ec 809"), std::string::npos) << ReadWholeFile(logB);
  EXPECT_FALSE(fs::exists(dir / "b.bin"));
}

}  // namespace
