// Statistics record of a download task: line texts, per-source figures, report value, and the
// resume-file content as outside input.

#include <gtest/gtest.h>

#include <regex>

#include "commonlib/TaskStatRecord.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Clock.h"

namespace {

// The report's "log" is a list whose items each hold one keyed list of lines; index and key pick
// one of them.
const ProtoValue& LogPart(const ProtoValue& report, int index, const wchar_t* key) {
  return report.get(L"log")[index].get(key);
}

TEST(TaskStatRecordTest, EventLineIsTimeKindMessage) {
  // The record reads this clock when it stamps a line.
  platform::ManualClock clock;
  clock.SetWall(1709622489000);  // any wall time: the text is that time as local time
  TaskStatRecord record;
  record.AddEventLine(L"源重试", L"下载源1.2.3.4 第1次重试 et:5 ec:28");
  ASSERT_EQ(record.EventLines().size(), 1u);
  const std::wstring& line = record.EventLines().front();
  // The stamp is the wall time in whole seconds, 1709622489000 ms / 1000.
  EXPECT_EQ(line, L"[" + FormatTime(1709622489) + L"] [源重试] 下载源1.2.3.4 第1次重试 et:5 ec:28");
  // The pattern checks the line's shape without depending on the local time zone.
  EXPECT_TRUE(std::regex_match(WideToUtf8(line), std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[.+\] .+)")));
}

TEST(TaskStatRecordTest, ReportCarriesFiguresAndThreeLogLists) {
  TaskStatRecord record;
  record.ReportValue()[L"file_name"] = L"kvinstaller.exe";
  record.AddBytes(L"10.0.0.1", 10485760);
  record.AddActiveTime(L"10.0.0.1", 5000);
  record.AddBytes(L"only-bytes.example", 100);  // no active time: no speed line
  record.AddBytes(L"", 100);                    // no address: not counted
  record.AddEventLine(L"任务状态", L"开始下载:http://a/b");
  record.SetTaskFigures({/*size*/ 300, /*downloadSize*/ 200, /*elapsedMs*/ 999, /*status*/ 1, /*isCdn*/ true});
  const ProtoValue& report = record.BuildReport();

  EXPECT_EQ(report.get(L"file_name").string(), L"kvinstaller.exe");
  EXPECT_EQ(report.get(L"size").integer(), 300);
  EXPECT_EQ(report.get(L"download_size").integer(), 200);
  EXPECT_EQ(report.get(L"time_comsuming").integer(), 1);  // under a second counts as one
  EXPECT_EQ(report.get(L"avg_speed").integer(), 200);  // 200 bytes in 999 ms
  EXPECT_EQ(report.get(L"status").integer(), 1);
  EXPECT_EQ(report.get(L"is_cdn").integer(), 1);

  // The three lists come in a fixed order: source speeds, event lines, network analysis.
  ASSERT_EQ(report.get(L"log").size(), 3u);
  const ProtoValue& speeds = LogPart(report, 0, L"下载源速度分析");
  ASSERT_EQ(speeds.size(), 1u);
  // 10485760 bytes over 5000 ms gives 2097152 bytes per second and a time of 5 seconds.
  EXPECT_EQ(speeds[0].string(), L"源:10.0.0.1,下载速度" + FormatSize(2097152, true) + L"/秒，耗时5秒");
  ASSERT_EQ(LogPart(report, 1, L"下载日志").size(), 1u);
  EXPECT_EQ(LogPart(report, 2, L"网络分析").size(), 0u);
  // A byte count for an empty address is never stored.
  EXPECT_EQ(record.BytesPerSource().count(L""), 0u);
}

TEST(TaskStatRecordTest, ElapsedFigures) {
  struct Case {
    int64_t downloadSize, elapsedMs, seconds, speed;
  };
  // Seconds are whole elapsed seconds but at least 1: 0 ms gives 1 and 2500 ms gives 2. The speed
  // uses the milliseconds, 3000000 * 1000 / 2500 = 1200000, and is 0 when no time passed.
  const Case cases[] = {{1000, 0, 1, 0}, {1000, 1000, 1, 1000}, {3000000, 2500, 2, 1200000}};
  for (const Case& c : cases) {
    TaskStatRecord record;
    record.SetTaskFigures({c.downloadSize, c.downloadSize, c.elapsedMs, 2, false});
    EXPECT_EQ(record.ReportValue().get(L"time_comsuming").integer(), c.seconds);
    EXPECT_EQ(record.ReportValue().get(L"avg_speed").integer(), c.speed);
  }
}

TEST(TaskStatRecordTest, ContentRoundTripsThroughRestore) {
  TaskStatRecord record;
  record.AddEventLine(L"选取源", L"选取域名源：a.example");
  record.AddBytes(L"a.example", 42);
  record.AddActiveTime(L"a.example", 7);
  // Content holds what Restore reads back; the two "nt" entries are added to it directly.
  ProtoValue content = record.Content();
  ProtoValue entry;
  entry[L"time"] = 0;
  entry[L"domain"] = L"10.1.2.3";
  entry[L"ping"] = L"p";
  entry[L"traceroot"] = L"t";
  entry[L"nslookup"] = L"n";
  content[L"nt"].append(entry);
  entry[L"domain"] = L"dl.example";
  content[L"nt"].append(entry);

  TaskStatRecord restored;
  restored.Restore(content);
  EXPECT_EQ(restored.Content(), content);
  const ProtoValue& report = restored.BuildReport();
  const ProtoValue& network = LogPart(report, 2, L"网络分析");
  // A numeric domain gets no name look-up line.
  ASSERT_EQ(network.size(), 7u);
  // The numeric-domain entry yields three lines with Ping and TraceRoute at 1 and 2. The named
  // entry yields four, ending with Nslookup at 6.
  EXPECT_EQ(network[1].string(), L"Ping:p");
  EXPECT_EQ(network[2].string(), L"TraceRoute:t");
  EXPECT_EQ(network[6].string(), L"Nslookup:n");
}

// Restore drops each value of the wrong type: a non-list "tl" gives no event lines, a non-map "nt"
// item gives no network lines, and a text byte count gives no entry for "a". "b" keeps INT64_MAX
// and, having an active time, gets the one speed line.
TEST(TaskStatRecordTest, HostileContentIsSkippedNotTrusted) {
  ProtoValue content;
  content[L"tl"] = 5;                  // not a list
  content[L"nt"].append(L"not a map");
  content[L"ws"][L"a"] = L"text";      // not a number
  content[L"ws"][L"b"] = INT64_MAX;
  content[L"it"][L"b"] = 1;
  TaskStatRecord record;
  record.Restore(content);
  record.AddBytes(L"b", INT64_MAX);    // saturates instead of overflowing
  EXPECT_TRUE(record.EventLines().empty());
  EXPECT_EQ(record.BytesPerSource().count(L"a"), 0u);
  EXPECT_EQ(record.BytesPerSource().at(L"b"), INT64_MAX);
  const ProtoValue& report = record.BuildReport();
  EXPECT_EQ(LogPart(report, 0, L"下载源速度分析").size(), 1u);
  EXPECT_EQ(LogPart(report, 2, L"网络分析").size(), 0u);
}

}  // namespace
