// kvget against scripted servers that answer hostile or inconsistent things: a 206 for another
// range or another file size, a whole body for a range, a wrong length, a redirect to another
// protocol. Each such answer is refused before its body reaches the file and before any request
// goes elsewhere: kvget ends without a source and without a file, the temporary file holds no
// byte of the refused answers, and the local service a redirect names receives nothing.
//
// The cases run at once, one kvget and one server address each: every one of them waits out the
// engine's no-source limit, which a separate process cannot have shortened.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/KvgetUnderTest.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;
using kvtest::HttpAnswer;
using kvtest::RecordedRequest;
using kvtest::TestHttpServer;

constexpr size_t kFileSize = 70000;
constexpr auto kRunLimit = std::chrono::seconds(90);

std::string Content() {
  std::string content(kFileSize, '\0');
  std::mt19937 random(7);
  // Never 0: a zero byte in the temporary file means "not written".
  for (char& c : content) c = static_cast<char>(1 + random() % 255);
  return content;
}

// The asked range "bytes=a-b" of a request.
bool AskedRange(const RecordedRequest& request, int64_t& first, int64_t& last) {
  return std::sscanf(request.range.c_str(), "bytes=%lld-%lld", reinterpret_cast<long long*>(&first),
                     reinterpret_cast<long long*>(&last)) == 2;
}

// A 206 with the given Content-Range and body, whatever was asked.
HttpAnswer Partial(const std::string& contentRange, std::string body) {
  HttpAnswer answer = HttpAnswer::Status(206, std::move(body));
  answer.range = HttpAnswer::Range::kIgnore;
  if (!contentRange.empty()) answer.headers.push_back({"Content-Range", contentRange});
  return answer;
}

std::string RangeText(int64_t first, int64_t last, int64_t total) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
}

// What a script may use: the file, and "ADDRESS:PORT" of a local service no request may reach.
struct Context {
  std::string content;
  std::string trap;
};

using Script = std::function<HttpAnswer(const RecordedRequest&, const Context&)>;

struct Case {
  const char* name;
  Script script;
  int64_t sizeDelta = 0;  // --size is the file's size plus this
  bool pinned = false;    // also a source pinned to the server's address (--ips)
};

Script RedirectTo(std::string scheme, std::string rest) {
  return [scheme, rest](const RecordedRequest&, const Context& context) {
    const std::string target = rest.empty() ? "//" + context.trap + "/_SET%20k%20v%0d%0a" : rest;
    return HttpAnswer::Redirect(302, scheme + ":" + target);
  };
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"another start",
       [](const RecordedRequest& r, const Context& context) {
         const std::string& content = context.content;
         int64_t first = 0, last = 0;
         if (!AskedRange(r, first, last)) return HttpAnswer::Status(400, "");
         return Partial(RangeText(first + 1, last + 1, kFileSize), content.substr(first + 1, last - first));
       }},
      {"another total",
       [](const RecordedRequest& r, const Context& context) {
         const std::string& content = context.content;
         int64_t first = 0, last = 0;
         if (!AskedRange(r, first, last)) return HttpAnswer::Status(400, "");
         return Partial(RangeText(first, last, kFileSize + 5), content.substr(first, last - first + 1));
       }},
      {"no Content-Range",
       [](const RecordedRequest& r, const Context& context) {
         const std::string& content = context.content;
         int64_t first = 0, last = 0;
         if (!AskedRange(r, first, last)) return HttpAnswer::Status(400, "");
         return Partial("", content.substr(first, last - first + 1));
       }},
      {"size one byte short",
       [](const RecordedRequest&, const Context& context) { return HttpAnswer::Resource(context.content); }, -1},
      {"whole body for a range",
       [](const RecordedRequest&, const Context& context) {
         const std::string& content = context.content;
         HttpAnswer answer = HttpAnswer::Resource(content);
         answer.range = HttpAnswer::Range::kIgnore;
         return answer;
       }},
      {"longer Content-Length",
       [](const RecordedRequest& r, const Context& context) {
         const std::string& content = context.content;
         int64_t first = 0, last = 0;
         if (!AskedRange(r, first, last)) return HttpAnswer::Status(400, "");
         HttpAnswer answer = Partial(RangeText(first, last, kFileSize), content.substr(first, last - first + 1));
         answer.length = HttpAnswer::Length::kWrong;
         answer.wrongLength = last - first + 11;
         answer.closeAfter = true;
         return answer;
       }},
      {"redirect to gopher", RedirectTo("gopher", "")},
      {"redirect to gopher, pinned source", RedirectTo("GOPHER", ""), 0, true},
      {"redirect to dict, pinned source", RedirectTo("dict", ""), 0, true},
      {"redirect to a file", RedirectTo("file", "///etc/passwd"), 0, true},
  };
  return cases;
}

bool AllZero(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char c = 0;
  while (in.get(c)) {
    if (c != 0) return false;
  }
  return true;
}

class HostileAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::EnterTestNetwork()) GTEST_SKIP() << kvtest::TestNetworkSkipReason();
    // One folder per test: ctest runs the tests of this file as parallel processes.
    dir = fs::temp_directory_path() /
          ("kv-e2e-hostile-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  const kvtest::KvgetUnderTest kvget;
};

TEST_F(HostileAnswerTest, RefusedAnswersWriteNothingAndLeaveNoFile) {
  TestHttpServer trap("127.0.0.19");
  ASSERT_TRUE(trap.Start());
  const Context context{Content(), trap.Address() + ":" + std::to_string(trap.Port())};
  const std::vector<Case>& cases = Cases();
  struct Run {
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<ChildProcess> child;
    fs::path out;
    std::string log;
  };
  std::vector<Run> runs(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    Run& run = runs[i];
    run.server = std::make_unique<TestHttpServer>("127.0.0." + std::to_string(20 + i));
    ASSERT_TRUE(run.server->Start()) << cases[i].name;
    const Script script = cases[i].script;
    run.server->SetHandler([script, context](const RecordedRequest& r) { return script(r, context); });
    run.out = dir / ("case" + std::to_string(i) + ".bin");
    run.log = (dir / ("case" + std::to_string(i) + ".log")).string();
    run.child = std::make_unique<ChildProcess>();
    const std::string size = std::to_string(static_cast<int64_t>(kFileSize) + cases[i].sizeDelta);
    std::vector<std::string> args = {run.server->Url("/f.bin"), "--retry", "0", "--out", run.out.string(), "--size", size,
                                     "--quiet", "--verbose"};
    if (cases[i].pinned) args.insert(args.end(), {"--ips", run.server->Address()});
    ASSERT_TRUE(kvget.Start(*run.child, args, run.log)) << cases[i].name;
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    Run& run = runs[i];
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(run.child->WaitFor(kRunLimit));
    EXPECT_NE(run.child->ExitCode(), 0) << ReadWholeFile(run.log);
    EXPECT_FALSE(fs::exists(run.out));
    EXPECT_GE(run.server->RequestCount(), 1u);
    const fs::path temp = run.out.string() + ".kvdt";
    EXPECT_TRUE(AllZero(temp)) << "bytes of a refused answer reached the file";
  }
  EXPECT_EQ(trap.ConnectionCount(), 0) << "a redirect reached another protocol";
}

// Two blocks: the first one completes, and is saved while the second one is asked for.
constexpr int64_t kTwoBlocks = 1314816;

std::string Version(char seed) {
  std::string content(kTwoBlocks, '\0');
  for (int64_t i = 0; i < kTwoBlocks; ++i) content[i] = static_cast<char>(1 + (i * 13 + seed) % 253);
  return content;
}

HttpAnswer Tagged(const std::string& content, const std::string& etag) {
  HttpAnswer answer = HttpAnswer::Resource(content);
  answer.headers.push_back({"ETag", "\"" + etag + "\""});
  return answer;
}

// The server's file is replaced by another of the same size while kvget is stopped half-way:
// the run that resumes ends with the new file, not with the old first block and the new rest.
TEST_F(HostileAnswerTest, ContentReplacedBetweenRunsIsFetchedWhole) {
  const std::string before = Version(1);
  const std::string after = Version(2);
  ASSERT_NE(before, after);
  std::atomic<bool> replaced{false};
  TestHttpServer server("127.0.0.40");
  ASSERT_TRUE(server.Start());
  server.SetHandler([&](const RecordedRequest& r) {
    if (replaced) return Tagged(after, "v2");
    HttpAnswer answer = Tagged(before, "v1");
    if (r.range.rfind("bytes=0-", 0) != 0) answer.stallMs = -1;  // kvget is stopped in this block
    return answer;
  });
  const fs::path out = dir / "changed.bin";
  const std::vector<std::string> args = {server.Url("/changed.bin"), "--retry", "0", "--out", out.string(), "--size",
                                         std::to_string(kTwoBlocks), "--quiet", "--verbose"};
  const std::string firstLog = (dir / "first.log").string();
  ChildProcess first;
  ASSERT_TRUE(kvget.Start(first, args, firstLog));
  ASSERT_TRUE(server.WaitForRequests(2, 60000)) << ReadWholeFile(firstLog);
  // The save is written once its data flush is back, which may be after the second request.
  const fs::path resume = out.string() + ".kvdt.kvmt";
  for (int i = 0; i < 6000 && !fs::exists(resume); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(first.Signal(SIGKILL));
  ASSERT_TRUE(first.WaitFor(kRunLimit));
  ASSERT_TRUE(fs::exists(resume)) << "the first block was not saved";
  replaced = true;
  const std::string log = (dir / "second.log").string();
  EXPECT_EQ(kvget.Run(args, log, kRunLimit), 0) << ReadWholeFile(log);
  EXPECT_TRUE(ReadWholeFile(out.string()) == after) << "the file is not the new version";
  EXPECT_NE(ReadWholeFile(log).find("内容已变化，重新下载"), std::string::npos);
}

// A server whose file changes on every answer: the download starts over a few times, then ends
// with the content-changed pair instead of looping or splicing.
TEST_F(HostileAnswerTest, ContentThatKeepsChangingEndsTheDownload) {
  const std::string content = Version(3);
  std::atomic<int> answers{0};
  TestHttpServer server("127.0.0.41");
  ASSERT_TRUE(server.Start());
  server.SetHandler([&](const RecordedRequest&) { return Tagged(content, "e" + std::to_string(++answers)); });
  const fs::path out = dir / "moving.bin";
  const std::string log = (dir / "moving.log").string();
  EXPECT_NE(kvget.Run({server.Url("/moving.bin"), "--retry", "0", "--out", out.string(), "--size", std::to_string(kTwoBlocks),
                       "--quiet", "--verbose"},
                      log, kRunLimit),
            0);
  const std::string text = ReadWholeFile(log);
  EXPECT_NE(text.find("et 3, ec 2012"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_LE(server.RequestCount(), 2u + 4u) << "it kept starting over";
}

// A resume file written before validators were recorded still loads: the resumed run asks only
// for the range it lists as missing.
TEST_F(HostileAnswerTest, ResumeFileWithoutValidatorsStillResumes) {
  constexpr int64_t kSize = 1314816;
  constexpr int64_t kFirstMissing = 1310720;
  std::string content(kSize, '\0');
  for (int64_t i = 0; i < kSize; ++i) content[i] = static_cast<char>((i * 7 + 3) % 251);
  const fs::path out = dir / "pkg.bin";
  fs::copy_file(kvtest::SourceDir() + "/tests/fixtures/resume/before-validators.kvmt", out.string() + ".kvdt.kvmt");
  {
    std::ofstream temp(out.string() + ".kvdt", std::ios::binary);
    temp << content.substr(0, kFirstMissing) << std::string(kSize - kFirstMissing, '\0');
  }
  TestHttpServer server("127.0.0.18");
  ASSERT_TRUE(server.Start());
  server.SetDefaultAnswer(HttpAnswer::Resource(content));
  const std::string log = (dir / "resume.log").string();
  EXPECT_EQ(kvget.Run({server.Url("/pkg.bin"), "--retry", "0", "--out", out.string(), "--size", std::to_string(kSize), "--md5",
                       "90f733c8abbc524abdda6156e56e00fb", "--quiet", "--verbose"},
                      log, kRunLimit),
            0)
      << ReadWholeFile(log);
  for (const RecordedRequest& request : server.Requests()) {
    EXPECT_EQ(request.range, "bytes=" + std::to_string(kFirstMissing) + "-" + std::to_string(kSize - 1));
  }
  EXPECT_GE(server.RequestCount(), 1u);
}

}  // namespace
