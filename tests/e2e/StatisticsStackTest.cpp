// The statistics of a real silent install: kvsetup --hide against the local stack, with the
// stack's log receiver at the statistics host. The receiver must hold exactly one verified record
// of the package download, with the task's report and the uploader's members, and the post must
// have completed before kvsetup ended.
//
// The test re-runs itself inside tools/stack/run-in-stack.sh (root), in a process-id namespace of
// its own, so that the installer's "end every kvinstaller.exe" step reaches no other test's package.

#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "BuildSettings.h"
#include "commonlib/logger/SystemDescription.h"
#include "commonlib/util/StringUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StackRun.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;
using kvtest::Env;
using kvtest::InStack;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class StatisticsStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_dir = fs::temp_directory_path() / (std::string("kv-e2e-stats-") + info->name() + (InStack() ? "-in" : "-out"));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "tmp");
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
    kvtest::RunCurrentTestInStack({.log = (m_dir / "stack.log").string(),
                                   .env = {"KV_SAMPLE_PACKAGE=" + kvtest::BinaryDir() + "/tools/sample/kvinstaller.exe",
                                           "KV_LOG_RECEIVER=" + kvtest::BinaryDir() + "/tools/logreceiver/logreceiver"},
                                   .ownProcessIds = true});
  }

  fs::path m_dir;
};

TEST_F(StatisticsStackTest, SilentInstallLeavesOneVerifiedRecord) {
  if (!Inside()) return;
  const fs::path drive = m_dir / "drive_c";
  const fs::path exe = drive / "setup" / "bin" / "kvsetup";
  fs::create_directories(exe.parent_path());
  fs::copy_file(kvtest::BinaryDir() + "/kvsetup", exe);
  const std::string log = (m_dir / "kvsetup.log").string();
  // The id option reaches the launcher, never the statistics texts.
  const int code = RunToEnd(exe.string(), {exe.string(), "--hide", "-i", "7"},
                            {"KV_DRIVES=C=" + drive.string(), "TMPDIR=" + (m_dir / "tmp").string()}, log,
                            std::chrono::seconds(300));
  const std::string output = ReadWholeFile(log);
  ASSERT_EQ(code, 0) << output;

  const fs::path received = fs::path(Env("KV_STACK_LOG_DIR"));
  EXPECT_FALSE(fs::exists(received / "rejected.jsonl")) << ReadWholeFile((received / "rejected.jsonl").string());
  const std::vector<std::string> records = Lines(ReadWholeFile((received / "records.jsonl").string()));
  ASSERT_EQ(records.size(), 1u) << output;
  Json::Value record;
  ASSERT_TRUE(Json::Reader().parse(records[0], record)) << records[0];

  const std::string gameId = WideToUtf8(BuildSettings::kGAME_ID);
  const std::string package = kvtest::BinaryDir() + "/tools/sample/kvinstaller.exe";
  const auto size = static_cast<int64_t>(fs::file_size(package));
  EXPECT_EQ(record["file_name"].asString(), "kvinstaller.exe");
  EXPECT_EQ(record["size"].asInt64(), size);
  EXPECT_EQ(record["download_size"].asInt64(), size);
  EXPECT_EQ(record["status"].asInt(), 1);
  EXPECT_EQ(record["is_cdn"].asInt(), 0);
  for (const char* key : {"time_comsuming", "avg_speed"}) EXPECT_TRUE(record[key].isIntegral()) << key;
  const Json::Value& taskLog = record["log"];
  ASSERT_EQ(taskLog.size(), 3u) << records[0];
  EXPECT_TRUE(taskLog[0].isMember("下载源速度分析"));
  EXPECT_TRUE(taskLog[1].isMember("下载日志"));
  EXPECT_TRUE(taskLog[2].isMember("网络分析"));

  EXPECT_EQ(record["upload_platform"].asString(), "PC");
  EXPECT_EQ(record["product_id"].asString(), "zuzi_doraruvuru|id:" + gameId);
  EXPECT_EQ(record["version"].asString(), "1.0.2|zuzi_doraruvuru|GameId:" + gameId);
  // kvsetup ran in this namespace, so it saw the machine as this process does.
  EXPECT_EQ(record["os"].asString(), WideToUtf8(GetOsName() + L" x64"));
  EXPECT_EQ(record["mac"].asString(), WideToUtf8(GetMacAddress()));
  EXPECT_EQ(record["login_ip"].asString(), GetLocalIp());
  EXPECT_TRUE(record["id"].isIntegral());
  EXPECT_EQ(record["id"].asUInt(), 0u);
  EXPECT_TRUE(std::regex_match(record["ftime"].asString(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));

  // The receiver's answer reached kvsetup before it shut down (shut-down drops a post on the way).
  const size_t answered = output.find("下载日志统计上传结果 0:0 {\"code\":0,\"msg\":\"ok\",\"stored\":1}");
  const size_t ended = output.find("kvsetup ended code:0");
  ASSERT_NE(answered, std::string::npos) << output;
  EXPECT_LT(answered, ended);
}

}  // namespace
