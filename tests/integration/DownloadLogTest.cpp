// The statistics upload against an in-process log server: the form's fields, the sign over the
// exact data bytes, the records as a styled JSON array with the machine's description, records
// that wait while a post is on the way, failures that are not repeated, and the download engine's
// reports that must produce no post.

#include "commonlib/logger/DownloadLog.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "BuildSettings.h"
#include "commonlib/DownloadEngine.h"
#include "commonlib/http/Transports.h"
#include "commonlib/logger/SystemDescription.h"
#include "commonlib/util/StringUtils.h"
#include "platform/EventLoop.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TaskLoop.h"
#include "tests/support/TempDrives.h"
#include "tests/support/TestHttpServer.h"

namespace {

using kvtest::HttpAnswer;
using kvtest::RecordedRequest;
using kvtest::TestHttpServer;

// Drives the statistics uploader against an in-process log server whose handler counts each
// arriving post and, while m_hold is set, keeps it unanswered, so a test can catch the uploader in
// the middle of a send. SetUp starts the command transport and a 20 ms service timer, then points
// the uploader at the server with InitStatistics. Tests add records built by Report, wait with
// WaitForPosts until the server has answered the posts and IsSending is false, and parse each
// post's data field back into JSON to check names, order and fields. The last test also runs the
// download engine against a second server to see which finished tasks lead to a post.
constexpr char kPath[] = "/api/ql/data/rece_download_data";
// Test 509 expects these two strings unchanged in each record's product_id and version, where they
// replace the report's own values.
constexpr wchar_t kProduct[] = L"zuzi_doraruvuru|id:23";
constexpr wchar_t kVersion[] = L"1.0.2|zuzi_doraruvuru|GameId:23";
// Body of every successful answer; the uploader logs it after its result codes "0:0".
constexpr char kAnswer[] = "{\"code\":0}";
constexpr int kLimitMs = 20000;

// Hashes the bytes with EVP_Digest and writes each digest byte as two lowercase hex digits, so a
// 16-byte MD5 gives 32 characters; the tests use it to recompute the sign over the key followed by
// the data.
std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += FormatA("%02x", digest[i]);
  return hex;
}

// The os, version and id values are there only so a test can see the uploader overwrite them: it
// checks for id 0 as an unsigned number, not 99.
ProtoValue Report(const std::wstring& fileName) {
  ProtoValue report(ProtoValue::Map);
  report[L"file_name"] = fileName;
  report[L"size"] = int64_t{10};
  // The uploader's own members replace these.
  report[L"os"] = std::wstring(L"report-os");
  report[L"version"] = std::wstring(L"report-version");
  report[L"id"] = int64_t{99};
  return report;
}

// Returns the first form part with that name, or an empty string, which then fails the parse in
// DataOf.
std::string FieldOf(const RecordedRequest& request, const std::string& name) {
  for (const kvtest::FormPart& part : request.formParts) {
    if (part.name == name) return part.value;
  }
  return std::string();
}

Json::Value DataOf(const RecordedRequest& request) {
  Json::Value data;
  Json::Reader reader;
  // A parse failure is reported here but does not stop the test; the caller then gets a null
  // value.
  EXPECT_TRUE(reader.parse(FieldOf(request, "data"), data));
  return data;
}

// Keeps the array's order, so tests can check which records were batched together and in what
// sequence.
std::vector<std::string> FileNamesOf(const RecordedRequest& request) {
  std::vector<std::string> names;
  for (const Json::Value& record : DataOf(request)) names.push_back(record["file_name"].asString());
  return names;
}

class DownloadLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::EnsureMainThreadTasks();
    ASSERT_TRUE(StartCommandTransport());
    // Ticks come every 20 ms; ServiceTransports gets true only on even ticks, that is every 40 ms.
    m_timer = platform::SetThreadTimer(20, [this](uintptr_t) { ServiceTransports(m_tick++ % 2 == 0); });
    // The count goes up before the hold loop, so a held post is already visible in m_arrived; the
    // loop polls every 5 ms on the server's thread.
    m_server.SetHandler([this](const RecordedRequest&) {
      ++m_arrived;
      while (m_hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return HttpAnswer::Status(200, kAnswer);
    });
    ASSERT_TRUE(m_server.Start());
    ASSERT_TRUE(InitStatistics(kProduct, Url().c_str(), kVersion));
  }

  void TearDown() override {
    // Cleared first so a held handler can answer before the uploader and the transports are shut
    // down.
    m_hold = false;
    Log().Uninit();
    StopDownloadEngine();
    platform::KillThreadTimer(m_timer);
    StopCommandTransport();
  }

  static DownloadLog& Log() { return DownloadLog::Instance(); }
  std::wstring Url() const { return Utf8ToWide(m_server.Url(kPath)); }

  // Waits until count posts arrived and the last one has completed.
  bool WaitForPosts(size_t count) {
    // Both conditions are needed: the server records a post once it is answered, but the uploader
    // may still be finishing it until IsSending turns false.
    return kvtest::RunTasksUntil([&] { return m_server.RequestCount() >= count && !Log().IsSending(); }, kLimitMs);
  }

  TestHttpServer m_server{"127.0.0.6"};
  std::atomic<bool> m_hold{false};
  // Posts that reached the handler (the server records a request only once it is answered).
  std::atomic<int> m_arrived{0};
  uintptr_t m_timer = 0;
  int m_tick = 0;
};

TEST_F(DownloadLogTest, PostCarriesSignedStyledRecordsWithTheMachineDescription) {
  kvtest::StderrCapture capture;
  Log().AddRecord(Report(L"安装包.exe"));
  ASSERT_TRUE(WaitForPosts(1));
  ASSERT_EQ(m_server.RequestCount(), 1u);
  const RecordedRequest request = m_server.Requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, kPath);
  ASSERT_EQ(request.formParts.size(), 2u);
  EXPECT_EQ(request.formParts[0].name, "sign");
  EXPECT_EQ(request.formParts[1].name, "data");

  const std::string data = FieldOf(request, "data");
  const std::string sign = FieldOf(request, "sign");
  EXPECT_EQ(sign, Md5Hex(WideToUtf8(BuildSettings::kSIGNING_KEY) + data));
  std::string changed = data;
  // Flipping the lowest bit of the middle byte must change the sign, which shows the sign covers
  // the data bytes and not just their length.
  changed[changed.size() / 2] ^= 1;
  EXPECT_NE(sign, Md5Hex(WideToUtf8(BuildSettings::kSIGNING_KEY) + changed));

  const Json::Value records = DataOf(request);
  // The data text must match the styled writer's output exactly, because the sign is computed over
  // those bytes; any other layout would fail here.
  EXPECT_EQ(data, Json::StyledWriter().write(records)) << "the styled writer's text, as it is signed";
  ASSERT_TRUE(records.isArray());
  ASSERT_EQ(records.size(), 1u);
  const Json::Value& record = records[0];
  EXPECT_EQ(record["file_name"].asString(), "安装包.exe");
  EXPECT_EQ(record["size"].asInt64(), 10);
  EXPECT_EQ(record["upload_platform"].asString(), "PC");
  EXPECT_EQ(record["product_id"].asString(), WideToUtf8(kProduct));
  EXPECT_EQ(record["version"].asString(), WideToUtf8(kVersion));
  EXPECT_EQ(record["os"].asString(), WideToUtf8(GetOsName() + L" x64"));
  EXPECT_EQ(record["mac"].asString(), WideToUtf8(GetMacAddress()));
  EXPECT_EQ(record["login_ip"].asString(), GetLocalIp());
  EXPECT_TRUE(record["id"].isUInt());
  EXPECT_EQ(record["id"].asUInt(), 0u);
  EXPECT_TRUE(std::regex_match(record["ftime"].asString(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")))
      << record["ftime"].asString();

  const std::string log = capture.Text();
  EXPECT_NE(log.find("发送网络日志统计 url:" + WideToUtf8(Url()) + " data:" + data + " sign:" + sign), std::string::npos)
      << log;
  EXPECT_NE(log.find(std::string("下载日志统计上传结果 0:0 ") + kAnswer), std::string::npos) << log;
  // The signing key must not appear anywhere in the captured output, even though it is part of
  // what is hashed.
  EXPECT_EQ(log.find(WideToUtf8(BuildSettings::kSIGNING_KEY)), std::string::npos) << "the key is never logged";
}

TEST_F(DownloadLogTest, RecordsEndingDuringAnUploadGoOutTogetherInTheNextPost) {
  // The first post stays unanswered in the handler, so b and c are added while it is still in
  // progress.
  m_hold = true;
  Log().AddRecord(Report(L"a"));
  ASSERT_TRUE(kvtest::RunTasksUntil([&] { return m_arrived == 1; }, kLimitMs));
  EXPECT_TRUE(Log().IsSending());
  Log().AddRecord(Report(L"b"));
  Log().AddRecord(Report(L"c"));
  // Records added during a send wait in the queue instead of starting a second post.
  EXPECT_EQ(Log().PendingRecords(), 2u);

  m_hold = false;
  ASSERT_TRUE(kvtest::RunTasksUntil([] { return !Log().IsSending(); }, kLimitMs));
  // The completion sends nothing by itself: the waiting records go with the next record.
  EXPECT_EQ(Log().PendingRecords(), 2u);
  EXPECT_EQ(m_server.RequestCount(), 1u);
  Log().AddRecord(Report(L"d"));
  ASSERT_TRUE(WaitForPosts(2));
  const std::vector<RecordedRequest> posts = m_server.Requests();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(FileNamesOf(posts[0]), (std::vector<std::string>{"a"}));
  // The three records go out in one post, in the order they were added.
  EXPECT_EQ(FileNamesOf(posts[1]), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(Log().PendingRecords(), 0u);
}

TEST_F(DownloadLogTest, FailedPostIsOnlyLoggedAndNotRepeated) {
  kvtest::StderrCapture capture;
  // A one-shot answer: only the first post gets the 500; later posts reach the handler.
  m_server.Enqueue(HttpAnswer::Status(500, "down"));
  Log().AddRecord(Report(L"lost"));
  ASSERT_TRUE(WaitForPosts(1));
  EXPECT_NE(capture.Text().find("下载日志统计上传结果 4:500"), std::string::npos) << capture.Text();
  Log().AddRecord(Report(L"next"));
  ASSERT_TRUE(WaitForPosts(2));
  const std::vector<RecordedRequest> posts = m_server.Requests();
  // Exactly two posts means the failed one was not sent again.
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(FileNamesOf(posts[1]), (std::vector<std::string>{"next"}));
}

// A post that cannot be started loses its records and leaves the uploader ready for the next.
TEST_F(DownloadLogTest, PostThatCannotStartDropsItsRecords) {
  // Initialisation with this URL still succeeds, but the post cannot start, so the record is
  // dropped at once and nothing is left sending.
  ASSERT_TRUE(InitStatistics(kProduct, L"x", kVersion));
  Log().AddRecord(Report(L"a"));
  EXPECT_FALSE(Log().IsSending());
  EXPECT_EQ(Log().PendingRecords(), 0u);
}

TEST_F(DownloadLogTest, NothingIsKeptBeforeInitialisationOrAfterUninit) {
  // A null product makes initialisation fail; after Uninit a record added is not kept either.
  EXPECT_FALSE(InitStatistics(nullptr, Url().c_str(), kVersion));
  Log().Uninit();
  Log().AddRecord(Report(L"early"));
  EXPECT_EQ(Log().PendingRecords(), 0u);
  ASSERT_TRUE(InitStatistics(kProduct, Url().c_str(), kVersion));
  Log().AddRecord(Report(L"late"));
  ASSERT_TRUE(WaitForPosts(1));
  EXPECT_EQ(FileNamesOf(m_server.Requests()[0]), (std::vector<std::string>{"late"}));
}

// Counts OnDone calls over all downloads; the download lambda waits until the count goes past its
// value at the start.
int g_completions = 0;
void OnProgress(int32_t, int64_t, int64_t, int32_t) {}
void OnDone(int32_t, int, int) { ++g_completions; }

// What the engine hands over: nothing from a task that ended before the uploader was initialised
// or found its final file complete; the whole report of a task that fetched its file.
TEST_F(DownloadLogTest, EngineReportsArePostedOnlyForFetchedFiles) {
  TempDrives drives;
  const std::string content(100000, 'k');
  TestHttpServer files("127.0.0.7");
  files.SetDefaultAnswer(HttpAnswer::Resource(content));
  ASSERT_TRUE(files.Start());
  ASSERT_TRUE(StartDownloadEngine());
  const int64_t size = static_cast<int64_t>(content.size());
  // Returns whether the task reported done within kLimitMs; the result of DownloadFile itself is
  // not checked.
  auto download = [&](const std::wstring& path) {
    const int before = g_completions;
    DownloadFile(Utf8ToWide(files.Url("/pkg.bin")), L"", L"", 0, path, L"md5", size, "", 1, &OnProgress, &OnDone);
    return kvtest::RunTasksUntil([&] { return g_completions > before; }, kLimitMs);
  };

  // The first task runs while the uploader is uninitialised, so initialising afterwards finds no
  // record waiting.
  Log().Uninit();
  ASSERT_TRUE(download(drives.Path(L"C:\\early.bin")));
  ASSERT_TRUE(InitStatistics(kProduct, Url().c_str(), kVersion));
  EXPECT_EQ(Log().PendingRecords(), 0u);

  // The final file is written in full beforehand; the engine then finishes without a request to
  // the file server and without a post.
  std::ofstream(drives.HostRoot(L'C') + "/present.bin", std::ios::binary) << content;
  const size_t fetches = files.RequestCount();
  ASSERT_TRUE(download(drives.Path(L"C:\\present.bin")));
  EXPECT_EQ(files.RequestCount(), fetches) << "a complete final file is not fetched again";
  EXPECT_FALSE(Log().IsSending());
  EXPECT_EQ(Log().PendingRecords(), 0u);

  ASSERT_TRUE(download(drives.Path(L"C:\\fetched.bin")));
  ASSERT_TRUE(WaitForPosts(1));
  const std::vector<RecordedRequest> posts = m_server.Requests();
  ASSERT_EQ(posts.size(), 1u);
  const Json::Value records = DataOf(posts[0]);
  ASSERT_EQ(records.size(), 1u);
  const Json::Value& record = records[0];
  EXPECT_EQ(record["file_name"].asString(), "fetched.bin");
  EXPECT_EQ(record["size"].asInt64(), size);
  EXPECT_EQ(record["download_size"].asInt64(), size);
  // These values depend on timing, so only their integer type is checked.
  for (const char* key : {"time_comsuming", "avg_speed", "status", "is_cdn"}) EXPECT_TRUE(record[key].isIntegral()) << key;
  const Json::Value& log = record["log"];
  // The log holds three objects in a fixed order, each keyed by its section name.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[0].isMember("下载源速度分析"));
  EXPECT_TRUE(log[1].isMember("下载日志"));
  EXPECT_TRUE(log[2].isMember("网络分析"));
}

}  // namespace
