// Name resolution against the real dnsmasq of the local stack. Each test re-runs itself inside
// tools/stack/run-in-stack.sh (root) with the probe code of that run, and does its work there:
//   - kvsetup's spare look-up at start-up switches the server list by the code the stack
//     answers the probe host with;
//   - a command whose host name is missing from the hosts file, but known to the stack's public
//     resolvers, resolves it itself and completes through the pinned address.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/ServerList.h"
#include "commonlib/http/HttpCommand.h"
#include "commonlib/http/Transports.h"
#include "commonlib/util/StringUtils.h"
#include "platform/EventLoop.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StackRun.h"
#include "tests/support/TaskLoop.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

const char kDnsOnlyHost[] = "dnsonly.kavro.test";
const char kDnsOnlyAddress[] = "127.0.1.1";

using kvtest::Env;
using kvtest::InStack;

fs::path WorkDir(const std::string& tag) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = fs::temp_directory_path() / ("kv-e2e-dns-" + std::string(info->name()) + "-" + tag);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Runs this very test inside the stack with the extra environment; its exit code.
int RunSelfInStack(const std::vector<std::string>& env, const std::string& logPath) {
  return kvtest::RunCurrentTestInStackStatus({.log = logPath, .env = env, .limit = std::chrono::seconds(120)});
}

bool WaitForText(const std::string& path, const std::string& text, int limitMs) {
  for (int waited = 0; waited < limitMs; waited += 20) {
    if (ReadWholeFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct CommandOutcome {
  bool done = false;
  std::string body;
  int32_t et = -1;
  int32_t ec = -1;
};

void OnCommandDone(void* user, const std::string& body, int32_t et, int32_t ec) {
  auto* outcome = static_cast<CommandOutcome*>(user);
  outcome->done = true;
  outcome->body = body;
  outcome->et = et;
  outcome->ec = ec;
}

}  // namespace

TEST(NameResolutionStack, SpareLookUpAtStartUpSwitchesTheListByTheStackCode) {
  if (!InStack()) {
    // 4.4.4.4 is the stack's default; 5.5.5.5 is no code and leaves the list alone.
    for (const char* code : {"3.3.3.3", "9.9.9.9", "5.5.5.5"}) {
      fs::path dir = WorkDir(code);
      std::string log = (dir / "stack.log").string();
      int status = RunSelfInStack({std::string("KV_STACK_PROBE_CODE=") + code}, log);
      if (status == kvtest::kStackSkipCode) GTEST_SKIP() << ReadWholeFile(log);
      EXPECT_EQ(status, 0) << "code " << code << ":\n" << ReadWholeFile(log);
      fs::remove_all(dir);
    }
    return;
  }
  std::string code = Env("KV_STACK_PROBE_CODE");
  ServerList defaults;
  fs::path dir = WorkDir("inside");
  fs::create_directories(dir / "drive_c");
  std::string log = (dir / "kvsetup.log").string();
  std::string exe = kvtest::BinaryDir() + "/kvsetup";
  ChildProcess kvsetup;
  ASSERT_TRUE(kvsetup.Start(exe, {exe, "--hide"}, {"KV_DRIVES=C=" + (dir / "drive_c").string(), "TMPDIR=" + dir.string()}, log));
  ASSERT_TRUE(WaitForText(log, "dns_result_callback OnSpareDNSResult", 10000)) << ReadWholeFile(log);
  // The switch line, when there is one, follows the success line at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(kvsetup.Signal(SIGTERM));
  ASSERT_TRUE(kvsetup.WaitFor(std::chrono::seconds(10)));
  std::string text = ReadWholeFile(log);
  std::string probe = WideToUtf8(defaults.ProbeHost());
  EXPECT_NE(text.find("OnSpareDNSResult 解析成功 code:0, domain:" + probe + ", ip_list:" + code + ","), std::string::npos) << text;
  auto mapped = defaults.CodeMap().find(Utf8ToWide(code));
  if (mapped == defaults.CodeMap().end()) {
    EXPECT_EQ(text.find("解析ip列表为:"), std::string::npos) << text;
  } else {
    EXPECT_NE(text.find("解析ip列表为:" + WideToUtf8(mapped->second)), std::string::npos) << text;
  }
  fs::remove_all(dir);
}

TEST(NameResolutionStack, CommandResolvesANameOnlyTheResolversKnowAndPinsIt) {
  if (!InStack()) {
    fs::path dir = WorkDir("outside");
    std::string log = (dir / "stack.log").string();
    int status = RunSelfInStack({}, log);
    if (status == kvtest::kStackSkipCode) GTEST_SKIP() << ReadWholeFile(log);
    EXPECT_EQ(status, 0) << ReadWholeFile(log);
    fs::remove_all(dir);
    return;
  }
  ASSERT_EQ(ReadWholeFile("/etc/hosts").find(kDnsOnlyHost), std::string::npos) << "the hosts file must not know it";
  kvtest::EnsureMainThreadTasks();
  ASSERT_TRUE(StartCommandTransport());
  uint32_t tick = 0;
  uintptr_t timer = platform::SetThreadTimer(500, [&](uintptr_t) { ServiceTransports(tick++ % 2 == 0); });
  CommandOutcome outcome;
  {
    CHttpCommand command;
    std::wstring url = Utf8ToWide(std::string("http://") + kDnsOnlyHost + "/__stack/whoami");
    ASSERT_TRUE(command.SendGet(url, &outcome, &OnCommandDone));
    ASSERT_TRUE(kvtest::RunTasksUntil([&] { return outcome.done; }, 60000));
  }
  platform::KillThreadTimer(timer);
  StopCommandTransport();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(outcome.ec, 0);
  // nginx's whoami: the address reached, its port and the Host header as sent.
  EXPECT_EQ(outcome.body, std::string(kDnsOnlyAddress) + " 80 " + kDnsOnlyHost + "\n");
}
