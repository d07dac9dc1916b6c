// The download task and its queue with scripted sources: block scheduling, source selection,
// fallbacks, give-up, resume data and completion. Time is driven by a manual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "commonlib/DownloadTask.h"
#include "commonlib/DownloadTaskQueue.h"
#include "commonlib/core/ProtoValueBinary.h"
#include "commonlib/http/ResultCode.h"
#include "commonlib/peer/DownloadEvent.h"
#include "commonlib/peer/HttpDownloadPeer.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "tests/support/Gate.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TaskLoop.h"
#include "tests/support/TempDrives.h"

namespace {

// A source that only records what it is asked; the test ends its blocks.
class ScriptedSource : public CHttpDownloadPeer {
 public:
  ScriptedSource(const std::wstring& url, const std::wstring& file, bool ipSource)
      : CHttpDownloadPeer("", url, file, L"", 0, ipSource) {}
  // Refusing returns false before the block is taken, so a refused source holds no block. starts
  // counts only accepted blocks.
  bool StartBlock(RequestBlock* block) override {
    if (refuse) return false;
    SetBlock(block);
    SetPhase(PeerPhase::kFetching);
    ++starts;
    return true;
  }
  // Stop clears only the block; the phase stays as it was.
  void Stop() override { SetBlock(nullptr); }
  // What a transfer that ended does before it reports.
  void EndTransfer() { SetPhase(PeerPhase::kIdle); }
  // Feeds bytes into the source's count as a transfer would, without touching the block's received
  // field.
  void Deliver(uint32_t bytes) { CountBytes(bytes); }

  bool refuse = false;
  int starts = 0;
};

// Makes every HTTP source the task creates a ScriptedSource that writes to the task's temporary
// file. It also exposes SetDataFlush so a test can replace the flush.
class ScriptedTask : public CDownloadTask {
 public:
  using CDownloadTask::CDownloadTask;
  using CDownloadTask::SetDataFlush;

 protected:
  std::unique_ptr<CHttpDownloadPeer> NewHttpSource(const std::wstring& url, bool ipSource) override {
    return std::make_unique<ScriptedSource>(url, GetTempPath(), ipSource);
  }
};

struct Completion {
  int calls = 0;
  int et = -1;
  int ec = -1;
};
// OnDone is a plain function, so each completion lands in this global, which SetUp resets.
Completion g_done;

// Counts calls and keeps the last et and ec. The context argument, 7 from Start, is ignored.
void OnDone(int32_t context, int et, int ec) {
  ++g_done.calls;
  g_done.et = et;
  g_done.ec = ec;
}

class DownloadTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_done = {};
    clock.SetTick(100000);
    kvtest::EnsureMainThreadTasks();  // saves hand their flushed data back through it
  }
  // The queue is a singleton, so tasks left running would carry over into the next test.
  void TearDown() override { CancelAll(); }

  // Cancels the front task until none remain. The loop relies on each cancel removing its task
  // from the list.
  static void CancelAll() {
    while (!Queue().Tasks().empty()) Queue().CancelDownloadFile(Queue().Tasks().front()->GetKey());
  }

  static CDownloadTaskQueue& Queue() { return CDownloadTaskQueue::Instance(); }

  // Builds and starts a task for the fixture's URL and path with the given IP list, CDN host and
  // CDN speed threshold. It returns nullptr when the task is no longer queued after AddAndStart,
  // which is how tests see a task that finished or gave up at once.
  CDownloadTask* Start(int64_t size, const std::wstring& ips = L"", const std::wstring& cdn = L"",
                       int64_t cdnSpeed = 0) {
    auto task = std::make_unique<ScriptedTask>(url, ips, cdn, cdnSpeed, path, L"md5hash", size, "");
    task->SetCallbacks(7, nullptr, &OnDone);
    if (flush) task->SetDataFlush(flush);
    CDownloadTask* raw = task.get();
    Queue().AddAndStart(std::move(task));
    return Queue().FindTask(path) == raw ? raw : nullptr;
  }

  // The cast relies on ScriptedTask creating the task's sources.
  static std::vector<ScriptedSource*> Sources(CDownloadTask* task) {
    std::vector<ScriptedSource*> out;
    for (const auto& s : task->Sources()) out.push_back(static_cast<ScriptedSource*>(s.get()));
    return out;
  }

  // Ends the source's block as a transfer would: busy cleared, then the event.
  static void EndBlock(ScriptedSource* source, int et, int ec) {
    // On success the whole block counts as received. Ranges are inclusive, so 0..1310719 is
    // 1,310,720 bytes.
    if (et == 0) source->Block()->received = static_cast<uint32_t>(source->Block()->end - source->Block()->start + 1);
    // The source goes idle before the event so the task can hand it the next free block while
    // handling the completion.
    source->EndTransfer();
    const ProtoValue data = DownloadEvent::RangeCompleted(source, source->FilePath()).ToValue();
    Queue().OnEvent(DAE_RANGE_COMPLETED, et, ec, &data);
  }

  // Lets a save whose data flush is in flight write its resume data.
  static void Settle(CDownloadTask* task) {
    // Fails the test if the save never finishes.
    ASSERT_TRUE(kvtest::RunTasksUntil([task] { return !task->SaveInFlight(); }));
  }

  // Reads the gap list back from the resume file. Bytes that do not decode give an empty list,
  // which looks the same as nothing missing.
  RangeList SavedGaps() const {
    std::ifstream in(Host(".kvdt.kvmt"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ProtoValue value;
    RangeList gaps;
    if (!DecodeProtoValue(bytes, value)) return gaps;
    for (const ProtoValue& gap : value.get(L"gl").list()) {
      gaps.push_back({gap.get(L"start").integer(), gap.get(L"end").integer()});
    }
    return gaps;
  }

  // Each step moves the clock one second and runs the queue's timer once, as the periodic tick
  // would.
  void Tick(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock.Advance(1000);
      Queue().OnTimer();
    }
  }

  // Maps the task's C: path to the temporary drive's host folder. The suffix selects the data file
  // (.kvdt) or the resume file (.kvdt.kvmt).
  std::string Host(const std::string& suffix = "") const { return drives.HostRoot(L'C') + "/file.bin" + suffix; }
  bool Exists(const std::string& suffix) const { return std::filesystem::exists(Host(suffix)); }

  void WriteResume(const ProtoValue& value) {
    std::string bytes;
    ASSERT_TRUE(EncodeProtoValue(value, bytes));
    std::ofstream(Host(".kvdt.kvmt"), std::ios::binary) << bytes;
  }

  // fs and fh match the size and hash that Start passes, which the resume data needs to be taken.
  // gl lists the missing inclusive ranges.
  ProtoValue ResumeData(int64_t size, const std::vector<FileRange>& gaps) {
    ProtoValue data;
    data[L"fs"] = size;
    data[L"fh"] = L"md5hash";
    data[L"gl"] = ProtoValue(ProtoValue::List);
    for (const FileRange& gap : gaps) {
      ProtoValue entry;
      entry[L"start"] = gap.start;
      entry[L"end"] = gap.end;
      data[L"gl"].append(entry);
    }
    return data;
  }

  platform::ManualClock clock;
  TempDrives drives;
  // How the tasks of Start flush their data file (empty: as the product does).
  CDataFlushThread::FlushFunction flush;
  const std::wstring url = L"http://dl.example:8080/pkg/file.bin";
  const std::wstring path = drives.Path(L"C:\\file.bin");
};

TEST_F(DownloadTaskTest, ThreeSourcesOnDistinctAddressesGetThreeBlocks) {
  // Three addresses are listed, but only two IP sources are made, each on a distinct address from
  // the list, next to the domain source.
  CDownloadTask* task = Start(3000000, L"10.0.0.3;10.0.0.1;10.0.0.2");
  ASSERT_NE(task, nullptr);
  std::vector<ScriptedSource*> sources = Sources(task);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_FALSE(sources[0]->IsIpSource());
  std::set<std::wstring> ips;
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(sources[i]->IsIpSource());
    ASSERT_EQ(sources[i]->ConnectToEntries().size(), 1u);
    ips.insert(sources[i]->GetServerIp());
  }
  EXPECT_EQ(ips.size(), 2u);
  for (const std::wstring& ip : ips) EXPECT_TRUE(ip == L"10.0.0.1" || ip == L"10.0.0.2" || ip == L"10.0.0.3");
  // The connect-to entry is "::" followed by the source's address and the URL's port, 8080.
  EXPECT_EQ(sources[1]->ConnectToEntries()[0], "::" + WideToAnsi(sources[1]->GetServerIp()) + ":8080");

  // Blocks are 1,310,720 bytes each, and the third is cut at the file's end: 2,621,440 to
  // 2,999,999.
  const FileRange expected[] = {{0, 1310719}, {1310720, 2621439}, {2621440, 2999999}};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_NE(sources[i]->Block(), nullptr);
    EXPECT_EQ((FileRange{sources[i]->Block()->start, sources[i]->Block()->end}), expected[i]);
  }
  // The data file is sized to the full length before any byte arrives.
  EXPECT_EQ(std::filesystem::file_size(Host(".kvdt")), 3000000u);
}

TEST_F(DownloadTaskTest, LastBlockFinishesTheTaskInTheSameCall) {
  // A size of exactly one block gives a single block.
  CDownloadTask* task = Start(1310720);
  ASSERT_NE(task, nullptr);
  ASSERT_EQ(Sources(task).size(), 1u);  // empty IP list: the domain source only
  // Completing it finishes the task within this OnEvent: the callback runs once, the final file
  // replaces the data file, and the resume file is removed.
  EndBlock(Sources(task)[0], 0, 0);
  EXPECT_EQ(Queue().FindTask(path), nullptr);
  EXPECT_EQ(g_done.calls, 1);
  EXPECT_EQ(g_done.et, 0);
  EXPECT_EQ(g_done.ec, 0);
  EXPECT_TRUE(Exists(""));
  EXPECT_FALSE(Exists(".kvdt"));
  EXPECT_FALSE(Exists(".kvdt.kvmt"));
}

TEST_F(DownloadTaskTest, NoSourceLeftEndsWith809AfterTenSeconds) {
  CDownloadTask* task = Start(3000000);
  ASSERT_NE(task, nullptr);
  // A failure removes its source, and with none left the task waits before giving up.
  EndBlock(Sources(task)[0], 4, 500);
  EXPECT_TRUE(task->Sources().empty());
  const std::wstring failed = task->Record()->EventLines().back();
  EXPECT_NE(failed.find(L"[源失败] 源：dl.example失败,et:4,ec:500"), std::wstring::npos) << failed;
  // There is no completion after ten seconds. By twelve the task has ended with et 3, ec 809, and
  // its data and resume files stay for a later run.
  Tick(10);
  EXPECT_EQ(g_done.calls, 0);
  Tick(2);
  EXPECT_EQ(g_done.calls, 1);
  EXPECT_EQ(g_done.et, 3);
  EXPECT_EQ(g_done.ec, 809);
  EXPECT_EQ(Queue().FindTask(path), nullptr);
  EXPECT_TRUE(Exists(".kvdt"));
  EXPECT_TRUE(Exists(".kvdt.kvmt"));
}

TEST_F(DownloadTaskTest, AllSourcesFailedSwitchesToOneCdnSource) {
  CDownloadTask* task = Start(3000000, L"10.0.0.1", L"cdn.example");
  ASSERT_NE(task, nullptr);
  std::vector<ScriptedSource*> sources = Sources(task);
  ASSERT_EQ(sources.size(), 2u);
  // Both sources fail, and the second failure leaves none, which brings in the CDN source.
  EndBlock(sources[0], 5, 28);
  EndBlock(sources[1], 5, 7);
  sources = Sources(task);
  ASSERT_EQ(sources.size(), 1u);
  ScriptedSource* cdn = sources[0];
  EXPECT_TRUE(cdn->IsCdnSource());
  EXPECT_TRUE(task->IsCdn());
  // The CDN URL swaps only the host, keeping the port and path.
  EXPECT_EQ(cdn->GetUrl(), L"http://cdn.example:8080/pkg/file.bin");
  ASSERT_NE(cdn->Block(), nullptr);
  EXPECT_EQ(cdn->Block()->start, 0);  // the first free range: the failed first block
  const std::wstring line = task->Record()->EventLines().back();
  EXPECT_NE(line.find(L"[选取源] 0%,已下载0 B,下载源全部失败，切换为第三方cdn下载源：cdn.example"), std::wstring::npos) << line;

  EndBlock(cdn, 5, 7);  // a second total failure: no second CDN source
  EXPECT_TRUE(task->Sources().empty());
  Tick(12);
  EXPECT_EQ(g_done.ec, 809);
}

// The CDN source of the all-failed fallback gets its block as it is added, before the switch is
// logged; the hand-out after the completion then finds no idle source.
TEST_F(DownloadTaskTest, AllFailedCdnSourceGetsItsBlockAsItIsAdded) {
  CDownloadTask* task = Start(3000000, L"", L"cdn.example");
  ASSERT_NE(task, nullptr);
  // Captures what is written to stderr from here on so the order of its lines can be checked.
  kvtest::StderrCapture log;
  EndBlock(Sources(task)[0], 5, 7);
  const std::string text = log.Text();
  const size_t handed = text.find("url:http://cdn.example:8080/pkg/file.bin 选取空白文件块成功");
  const size_t switched = text.find("0%,已下载0 B,下载源全部失败，切换为第三方cdn下载源：cdn.example");
  ASSERT_NE(handed, std::string::npos) << text;
  ASSERT_NE(switched, std::string::npos) << text;
  // This order shows the block was handed out inside the add. The later "no idle source" line
  // shows the following hand-out found nothing to do.
  EXPECT_LT(handed, switched) << text;
  EXPECT_NE(text.find("DownloadNextEmptyBlock 目前没有空闲的源", switched), std::string::npos) << text;
  ASSERT_EQ(Sources(task).size(), 1u);
  // A single StartBlock means the block was not handed out twice.
  EXPECT_EQ(Sources(task)[0]->starts, 1);
}

TEST_F(DownloadTaskTest, SlowSourcesSwitchToCdnAfterTwentySeconds) {
  // The CDN speed threshold is 1,000,000 bytes/s. No bytes ever arrive, so the measured speed
  // stays 0.
  CDownloadTask* task = Start(30000000, L"", L"cdn.example", 1000000);
  ASSERT_NE(task, nullptr);
  // Twenty seconds below the threshold are not yet enough; the 21st tick adds the CDN source.
  Tick(20);
  EXPECT_EQ(task->Sources().size(), 1u);
  Tick(1);
  std::vector<ScriptedSource*> sources = Sources(task);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_TRUE(sources[1]->IsCdnSource());
  // The domain source still holds the first block, so the CDN takes the next one, from 1,310,720.
  EXPECT_EQ(sources[1]->Block()->start, 1310720);
  const std::wstring line = task->Record()->EventLines().back();
  // 976.56 KB is 1,000,000 / 1,024.
  EXPECT_NE(line.find(L"任务进度0%,已下载0 B,下载速度为0 B/秒低于阈值976.56 KB/秒，切换为第三方cdn下载源：cdn.example"),
            std::wstring::npos)
      << line;
  Tick(30);
  EXPECT_EQ(task->Sources().size(), 2u);  // one CDN source per run
}

TEST_F(DownloadTaskTest, FastSourcesKeepTheCdnAway) {
  // The threshold is 1,000 bytes/s while 100,000 bytes arrive each second for 40 seconds.
  CDownloadTask* task = Start(300000000, L"", L"cdn.example", 1000);
  ASSERT_NE(task, nullptr);
  for (int i = 0; i < 40; ++i) {
    Sources(task)[0]->Deliver(100000);
    Tick(1);
  }
  EXPECT_EQ(task->Sources().size(), 1u);
  EXPECT_FALSE(task->IsCdn());
}

TEST_F(DownloadTaskTest, ResumesFromSavedGaps) {
  // A data file of the expected 300 bytes, with resume data missing 0..99 and 200..299.
  std::ofstream(Host(".kvdt"), std::ios::binary) << std::string(300, 'x');
  WriteResume(ResumeData(300, {{0, 99}, {200, 299}}));
  CDownloadTask* task = Start(300);
  ASSERT_NE(task, nullptr);
  // Completed size is 300 minus the 200 missing bytes.
  EXPECT_EQ(task->GetCompletedSize(), 100);
  ASSERT_EQ(Sources(task).size(), 1u);
  // The first block is the first gap, cut at its end, 99.
  EXPECT_EQ(Sources(task)[0]->Block()->start, 0);
  EXPECT_EQ(Sources(task)[0]->Block()->end, 99);
}

TEST_F(DownloadTaskTest, ResumeWithNothingMissingFinishesAtOnce) {
  std::ofstream(Host(".kvdt"), std::ios::binary) << std::string(300, 'x');
  WriteResume(ResumeData(300, {}));
  // An empty gap list means nothing is missing. The task finishes during AddAndStart, so Start
  // finds no queued task.
  EXPECT_EQ(Start(300), nullptr);
  EXPECT_EQ(g_done.calls, 1);
  EXPECT_EQ(g_done.ec, 0);
  EXPECT_EQ(std::filesystem::file_size(Host()), 300u);
}

// Resume data that does not describe this very file, or that cannot be trusted, is discarded:
// the file is fetched over from the start.
TEST_F(DownloadTaskTest, ForeignOrHostileResumeDataMeansStartingOver) {
  struct Case {
    const char* name;
    ProtoValue data;
  };
  std::vector<Case> cases;
  // data is reassigned for each case, and each case changes one thing from valid resume data.
  ProtoValue data = ResumeData(300, {{0, 99}});
  data[L"fs"] = 400;
  cases.push_back({"other size", data});
  data = ResumeData(300, {{0, 99}});
  data[L"fh"] = L"older-version-hash";
  cases.push_back({"other content hash", data});
  cases.push_back({"range beyond the file", ResumeData(300, {{0, 99}, {250, 1000}})});
  cases.push_back({"start above end", ResumeData(300, {{99, 0}})});
  cases.push_back({"negative start", ResumeData(300, {{-5, 10}})});
  ProtoValue cut(ProtoValue::Map);
  cut[L"fs"] = 300;
  cut[L"fh"] = L"md5hash";
  // Unlike an empty gap list, which means complete, a missing gap list is rejected.
  cases.push_back({"no gap list at all", cut});
  data = ResumeData(300, {});
  data[L"gl"].append(L"text");
  cases.push_back({"gap entry of the wrong type", data});
  data = ResumeData(300, {{0, 9}});
  data[L"gl"][0][L"end"] = L"9";
  cases.push_back({"gap bound of the wrong type", data});
  cases.push_back({"not a map", ProtoValue(5)});

  // Each case rewrites a 300-byte data file, so only the resume data differs.
  for (const Case& c : cases) {
    std::ofstream(Host(".kvdt"), std::ios::binary) << std::string(300, 'x');
    WriteResume(c.data);
    CDownloadTask* task = Start(300);
    ASSERT_NE(task, nullptr) << c.name;
    EXPECT_EQ(task->GetCompletedSize(), 0) << c.name;
    // Discarded resume data leaves the whole file as one gap.
    EXPECT_EQ(task->Gaps(), (RangeList{{0, 299}})) << c.name;
    // Cancelling writes resume data again, so the file is removed before the next case.
    Queue().CancelDownloadFile(path);
    std::filesystem::remove(Host(".kvdt.kvmt"));
  }
}

TEST_F(DownloadTaskTest, ResumeDataWithATemporaryFileOfAnotherLengthIsDiscarded) {
  // The resume data itself is valid, but the data file is 100 bytes where 300 are expected.
  std::ofstream(Host(".kvdt"), std::ios::binary) << std::string(100, 'x');
  WriteResume(ResumeData(300, {{200, 299}}));
  CDownloadTask* task = Start(300);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->GetCompletedSize(), 0);
}

TEST_F(DownloadTaskTest, FinalFileOfExpectedSizeFinishesWithoutSources) {
  // The final file already exists with the expected size.
  std::ofstream(Host(), std::ios::binary) << std::string(300, 'y');
  const size_t records = Queue().RecordCount();
  EXPECT_EQ(Start(300), nullptr);
  EXPECT_EQ(g_done.calls, 1);
  EXPECT_EQ(g_done.et, 0);
  EXPECT_EQ(g_done.ec, 0);
  EXPECT_FALSE(Exists(".kvdt.kvmt"));
  EXPECT_EQ(Queue().RecordCount(), records);  // reported (without upload) and released
}

TEST_F(DownloadTaskTest, CancelSavesReceivedPrefixAsPresent) {
  CDownloadTask* task = Start(3000000);
  ASSERT_NE(task, nullptr);
  // The first block completes, and the same source now holds the second, from 1,310,720.
  EndBlock(Sources(task)[0], 0, 0);
  ScriptedSource* source = Sources(task)[0];
  ASSERT_EQ(source->Block()->start, 1310720);
  // Half of the second block, 655,360 bytes, has arrived when the task is cancelled.
  source->Block()->received = 655360;
  EXPECT_FALSE(Queue().CancelDownloadFile(L"c:\\FILE.BIN"));  // exact comparison
  EXPECT_TRUE(Queue().CancelDownloadFile(path));
  // Cancelling reports no completion.
  EXPECT_EQ(g_done.calls, 0);

  CDownloadTask* resumed = Start(3000000);
  ASSERT_NE(resumed, nullptr);
  // The received prefix is kept as present, so the gap begins at 1,310,720 + 655,360 = 1,966,080.
  EXPECT_EQ(resumed->Gaps(), (RangeList{{1966080, 2999999}}));
  EXPECT_EQ(Sources(resumed)[0]->Block()->start, 1966080);
  const auto& lines = resumed->Record()->EventLines();
  bool paused = false;
  // The resumed task's record holds the pause line of the cancelled run. 1,966,080 of 3,000,000
  // bytes is 65.5%, shown as 65%, and 1,966,080 / 1,048,576 is 1.88 MB.
  for (const std::wstring& line : lines) paused |= line.find(L"[任务状态] 暂停下载,65%,已下载1.88 MB,下载速度为0 B/秒") != std::wstring::npos;
  EXPECT_TRUE(paused);
}

// A destination written with "/" (or doubled or trailing separators) is the same file as its
// normalised form: the temporary and resume files sit beside it, a second run resumes from them,
// and the finished file lands there.
TEST_F(DownloadTaskTest, PathWrittenWithSlashesKeepsItsFilesBesideIt) {
  const std::wstring written[] = {drives.Path(L"C:/sub/file.bin"), drives.Path(L"C:\\sub/file.bin"),
                                  drives.Path(L"C:/sub//file.bin/")};
  const std::wstring key = drives.Path(L"C:\\sub\\file.bin");
  const std::string hostFile = drives.HostRoot(L'C') + "/sub/file.bin";
  std::filesystem::create_directories(drives.HostRoot(L'C') + "/sub");
  for (const std::wstring& fullPath : written) {
    SCOPED_TRACE(WideToUtf8(fullPath));
    g_done = {};
    std::filesystem::remove(hostFile);
    // Each run builds the task from the written path but looks it up by the normalised key.
    auto run = [&] {
      auto task = std::make_unique<ScriptedTask>(url, L"", L"", 0, fullPath, L"md5hash", 3000000, "");
      task->SetCallbacks(7, nullptr, &OnDone);
      Queue().AddAndStart(std::move(task));
      return Queue().FindTask(key);
    };
    CDownloadTask* task = run();
    ASSERT_NE(task, nullptr);
    // The temporary file's name comes from the normalised key, not from the written form.
    EXPECT_EQ(task->GetTempPath(), key + L".kvdt");
    EXPECT_EQ(task->Record()->ReportValue().get(L"file_name").string(), L"file.bin");
    EndBlock(Sources(task)[0], 0, 0);
    // The save must land before cancelling so the resume file exists for the second run.
    Settle(task);
    EXPECT_TRUE(std::filesystem::exists(hostFile + ".kvdt"));
    EXPECT_TRUE(std::filesystem::exists(hostFile + ".kvdt.kvmt"));
    ASSERT_TRUE(Queue().CancelDownloadFile(key));

    task = run();
    ASSERT_NE(task, nullptr);
    // The second run resumes from the resume file the first run left.
    EXPECT_EQ(task->Gaps(), (RangeList{{1310720, 2999999}}));
    // No save left running when the file completes: on Windows the flush's handle would keep the
    // finished file's name after the next round deletes it.
    while (Queue().FindTask(key) == task && !task->Sources().empty()) {
      Settle(task);
      EndBlock(Sources(task)[0], 0, 0);
    }
    EXPECT_EQ(g_done.calls, 1);
    EXPECT_EQ(g_done.ec, 0);
    EXPECT_EQ(std::filesystem::file_size(hostFile), 3000000u);
    EXPECT_FALSE(std::filesystem::exists(hostFile + ".kvdt"));
    EXPECT_FALSE(std::filesystem::exists(hostFile + ".kvdt.kvmt"));
  }
}

// Every save flushes the data file first, so finished blocks save at most once a second: the
// first at once, one within the second after a save only on the next tick, one later at once.
TEST_F(DownloadTaskTest, FinishedBlocksSaveTheResumeFileAtMostOnceASecond) {
  struct Case {
    uint32_t afterFirstMs;
    bool savedAtOnce;
  };
  // The delay in milliseconds between the first save and the second block's end. 999 is still
  // within the second and 1,000 is not.
  const Case cases[] = {{0, false}, {999, false}, {1000, true}, {1500, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.afterFirstMs);
    std::filesystem::remove(Host(".kvdt"));
    std::filesystem::remove(Host(".kvdt.kvmt"));
    CDownloadTask* task = Start(3000000, L"10.0.0.1;10.0.0.2");
    ASSERT_NE(task, nullptr);
    std::vector<ScriptedSource*> sources = Sources(task);
    // Two IPs give three sources, which hold all three blocks of the 3,000,000-byte file.
    ASSERT_EQ(sources.size(), 3u);
    EndBlock(sources[0], 0, 0);
    Settle(task);
    const RangeList afterFirst{{1310720, 2999999}};
    // The first finished block saves at once.
    EXPECT_EQ(SavedGaps(), afterFirst);
    clock.Advance(c.afterFirstMs);
    EndBlock(sources[1], 0, 0);
    Settle(task);
    const RangeList afterSecond{{2621440, 2999999}};
    EXPECT_EQ(SavedGaps(), c.savedAtOnce ? afterSecond : afterFirst);
    // A save that had to wait is made on the next tick.
    Tick(1);
    Settle(task);
    EXPECT_EQ(SavedGaps(), afterSecond);
    ASSERT_TRUE(Queue().CancelDownloadFile(path));
  }
}

// The periodic save flushes the data file off the main thread: blocks are handed out while the
// flush runs, and the resume data it writes is that of the moment the flush began, so bytes
// completed meanwhile are claimed only by the next save.
TEST_F(DownloadTaskTest, SaveInFlightClaimsOnlyBytesCompletedBeforeItsFlushBegan) {
  auto release = std::make_shared<kvtest::Gate>();
  auto flushed = std::make_shared<std::atomic<bool>>(false);
  // The flush waits on the gate, up to ten seconds, before it flushes, so the test can act while
  // the save is in flight.
  flush = [release, flushed](platform::File& file) {
    release->WaitFor(std::chrono::seconds(10));
    *flushed = true;
    return file.FlushData();
  };
  // 8,000,000 bytes make seven blocks, and three are handed out at first.
  CDownloadTask* task = Start(8000000, L"10.0.0.1;10.0.0.2");
  ASSERT_NE(task, nullptr);
  std::vector<ScriptedSource*> sources = Sources(task);
  ASSERT_EQ(sources.size(), 3u);

  EndBlock(sources[0], 0, 0);
  // The save has begun, but its flush has not run yet.
  EXPECT_TRUE(task->SaveInFlight());
  EXPECT_FALSE(*flushed);
  ASSERT_NE(sources[0]->Block(), nullptr);
  // While the flush waits, the freed source is handed the fourth block, at 3 × 1,310,720 =
  // 3,932,160.
  EXPECT_EQ(sources[0]->Block()->start, 3 * 1310720);
  EndBlock(sources[1], 0, 0);
  sources[2]->Block()->received = 1000;
  // This tick falls while the save is still in flight.
  Tick(1);
  release->Open();
  Settle(task);
  // Only the first block is claimed, because the second block and the 1,000 bytes came after the
  // flush began.
  EXPECT_EQ(SavedGaps(), (RangeList{{1310720, 7999999}}));

  Tick(1);
  Settle(task);
  // The next save claims the second block and the 1,000 bytes received into the third, which
  // starts at 2,621,440.
  EXPECT_EQ(SavedGaps(), (RangeList{{2621440 + 1000, 7999999}}));
}

// A flush that ends after its task was stopped, destroyed, started over or completed hands back
// resume data that no longer holds: it is dropped, and the resume file keeps what the later save
// wrote (none once the file is complete).
TEST_F(DownloadTaskTest, FlushEndingAfterTheTaskMovedOnIsDropped) {
  struct Case {
    const char* name;
    // moveOn acts while the first save's outcome is still queued.
    void (*moveOn)(CDownloadTask* task, const std::vector<ScriptedSource*>& sources);
    std::optional<RangeList> saved;
  };
  const Case cases[] = {
      {"stopped",
       [](CDownloadTask* task, const std::vector<ScriptedSource*>& sources) {
         EndBlock(sources[1], 0, 0);
         task->StopTask();
       },
       RangeList{{2621440, 2999999}}},
      {"cancelled, so destroyed",
       [](CDownloadTask* task, const std::vector<ScriptedSource*>& sources) {
         EndBlock(sources[1], 0, 0);
         Queue().CancelDownloadFile(task->GetKey());
       },
       RangeList{{2621440, 2999999}}},
      {"started over for changed content",
       [](CDownloadTask*, const std::vector<ScriptedSource*>& sources) {
         // Ending a block with the user content-changed error starts the task over, so the later
         // resume data covers the whole file.
         EndBlock(sources[1], kErrorTypeUser, kUserContentChanged);
       },
       RangeList{{0, 2999999}}},
      {"completed",
       [](CDownloadTask*, const std::vector<ScriptedSource*>& sources) {
         EndBlock(sources[1], 0, 0);
         EndBlock(sources[2], 0, 0);
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Host(".kvdt"));
    std::filesystem::remove(Host(".kvdt.kvmt"));
    CDownloadTask* task = Start(3000000, L"10.0.0.1;10.0.0.2");
    ASSERT_NE(task, nullptr);
    const std::vector<ScriptedSource*> sources = Sources(task);
    ASSERT_EQ(sources.size(), 3u);
    EndBlock(sources[0], 0, 0);  // the save's outcome waits in the main thread's queue
    ASSERT_TRUE(task->SaveInFlight());
    c.moveOn(task, sources);
    // Running the posted tasks delivers the stale outcome, which must leave the resume file as the
    // later save wrote it.
    ASSERT_TRUE(kvtest::RunPostedTasks());
    EXPECT_EQ(Exists(".kvdt.kvmt"), c.saved.has_value());
    if (c.saved) {
      EXPECT_EQ(SavedGaps(), *c.saved);
    }
    CancelAll();
  }
}

// Near the end a flush would still run when the file completes: a save waits while the missing
// bytes would arrive within a second at the speed of the last tick, and is made once it slows.
TEST_F(DownloadTaskTest, SaveWaitsWhileTheRestArrivesWithinASecond) {
  struct Case {
    uint32_t bytesLastSecond;
    bool savedAtOnce;
  };
  // After the first block, 3,000,000 − 1,310,720 = 1,689,280 bytes are missing. A last-second
  // speed of 1,689,279 or less saves at once, and 1,689,280 or more waits.
  const Case cases[] = {{1000000, true}, {1689279, true}, {1689280, false}, {5000000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytesLastSecond);
    std::filesystem::remove(Host(".kvdt"));
    std::filesystem::remove(Host(".kvdt.kvmt"));
    CDownloadTask* task = Start(3000000);
    ASSERT_NE(task, nullptr);
    Sources(task)[0]->Deliver(c.bytesLastSecond);
    // This tick takes the delivered bytes as the last second's speed, and Settle lets any save it
    // started finish.
    Tick(1);
    Settle(task);
    // Time moves without a tick, so that tick's speed still stands when the block ends.
    clock.Advance(1000);
    EndBlock(Sources(task)[0], 0, 0);  // 1689280 bytes missing
    EXPECT_EQ(task->SaveInFlight(), c.savedAtOnce);
    Settle(task);
    const RangeList after{{1310720, 2999999}};
    EXPECT_EQ(SavedGaps() == after, c.savedAtOnce);
    Tick(2);  // nothing arrives: the mean speed drops below what is missing
    Settle(task);
    EXPECT_EQ(SavedGaps(), after);
    CancelAll();
  }
}

// A failed flush writes no resume data and says why; the next tick tries again.
TEST_F(DownloadTaskTest, FailedFlushWritesNothingAndTheTickTriesAgain) {
  // The first flush fails with disk full. fetch_sub returns 1 and then 0, so every later flush
  // goes ahead.
  auto failures = std::make_shared<std::atomic<int>>(1);
  flush = [failures](platform::File& file) {
    if (failures->fetch_sub(1) <= 0) return file.FlushData();
    platform::SetLastSystemError(platform::kErrorDiskFull);
    return false;
  };
  CDownloadTask* task = Start(3000000);
  ASSERT_NE(task, nullptr);
  kvtest::StderrCapture log;
  EndBlock(Sources(task)[0], 0, 0);
  Settle(task);
  EXPECT_FALSE(Exists(".kvdt.kvmt"));
  // The log names the data file and the system error that the flush set.
  EXPECT_NE(log.Text().find("SaveMeta 刷新数据文件失败 " + WideToUtf8(path) + ".kvdt 112"), std::string::npos) << log.Text();
  Tick(1);
  Settle(task);
  // The tick's retry writes the resume data.
  EXPECT_EQ(SavedGaps(), (RangeList{{1310720, 2999999}}));
}

TEST_F(DownloadTaskTest, SecondDownloadOfTheSamePathIsRefused) {
  CDownloadTask* first = Start(3000000);
  ASSERT_NE(first, nullptr);
  // The same path with another hash and size is refused while the first task runs.
  auto second = std::make_unique<ScriptedTask>(url, L"", L"", 0, path, L"other", 10, "");
  EXPECT_FALSE(Queue().AddAndStart(std::move(second)));
  EXPECT_EQ(Queue().FindTask(path), first);
  EXPECT_TRUE(first->IsRunning());
}

// A file of no length can never complete: the task gives up at once, before any source asks.
TEST_F(DownloadTaskTest, EmptyFileEndsWith809AtOnceWithoutASource) {
  EXPECT_EQ(Start(0), nullptr);
  EXPECT_EQ(g_done.calls, 1);
  EXPECT_EQ(g_done.et, 3);
  EXPECT_EQ(g_done.ec, 809);
  EXPECT_TRUE(Queue().Tasks().empty());
  // Neither the data file nor the resume file is created.
  EXPECT_FALSE(Exists(".kvdt"));
  EXPECT_FALSE(Exists(".kvdt.kvmt"));
}

TEST_F(DownloadTaskTest, GivingUpTaskDoesNotStopTheTickOfOthers) {
  CDownloadTask* dying = Start(3000000);
  ASSERT_NE(dying, nullptr);
  // The second task has no callbacks, so g_done reflects only the dying task.
  auto other = std::make_unique<ScriptedTask>(url, L"", L"", 0, drives.Path(L"C:\\other.bin"), L"other", 3000000, "");
  CDownloadTask* living = other.get();
  ASSERT_TRUE(Queue().AddAndStart(std::move(other)));
  EndBlock(Sources(dying)[0], 4, 404);
  Sources(living)[0]->Deliver(5000);
  Tick(12);
  // The dying task ended with 809 during the ticks, and the ticks went on to keep the other task.
  EXPECT_EQ(g_done.ec, 809);
  ASSERT_EQ(Queue().Tasks().size(), 1u);
  EXPECT_EQ(Queue().Tasks().front().get(), living);
}

TEST_F(DownloadTaskTest, SourceEventsBecomeRecordLines) {
  CDownloadTask* task = Start(3000000, L"10.0.0.1");
  ASSERT_NE(task, nullptr);
  // Index 1 is the IP source, after the domain source.
  ScriptedSource* ip = Sources(task)[1];
  auto raise = [&](const DownloadEvent& event) {
    const ProtoValue data = event.ToValue();
    Queue().OnEvent(event.type, 0, 0, &data);
  };
  for (int times = 1; times <= 3; ++times) raise(DownloadEvent::SourceRetry(ip, ip->FilePath(), 5, 28, times));
  raise(DownloadEvent::SourceRedirected(ip, ip->FilePath(), L"10.0.0.1", L"http://mirror.example/f"));
  raise(DownloadEvent::SourceResolved(ip, ip->FilePath(), L"10.0.0.1"));
  for (int type : {4, 10}) {  // not source events: ignored
    DownloadEvent other = DownloadEvent::RangeCompleted(ip, ip->FilePath());
    other.type = type;
    raise(other);
  }

  const auto& lines = task->Record()->EventLines();
  // The last five lines are the three retries, the redirect and the resolve; the ignored events
  // added none.
  std::vector<std::wstring> tail(std::prev(lines.end(), 5), lines.end());
  // Only line endings are compared, because each line begins with other text.
  auto ends = [](const std::wstring& line, const std::wstring& end) {
    return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
  };
  EXPECT_TRUE(ends(tail[0], L"[源重试] 下载源10.0.0.1 第1次重试 et:5 ec:28")) << tail[0];
  EXPECT_TRUE(ends(tail[2], L"[源重试] 下载源10.0.0.1 第3次重试 et:5 ec:28")) << tail[2];
  EXPECT_TRUE(ends(tail[3], L"[源重定向] 源10.0.0.1重定向到:http://mirror.example/f")) << tail[3];
  EXPECT_TRUE(ends(tail[4], L"[源解析] 域名源dl.example解析ip为：10.0.0.1")) << tail[4];
}

}  // namespace

namespace {

TEST_F(DownloadTaskTest, ReportStartsWithFileNameAndOptions) {
  // The task is built without the queue. Its JSON options are added to the report beside
  // file_name.
  ScriptedTask task(L"http://a/b", L"", L"", 0, L"C:\\dir\\pkg.exe", L"h", 10, "{\"channel\":7,\"ver\":\"1.2\"}");
  const ProtoValue& report = task.Record()->ReportValue();
  EXPECT_EQ(report.get(L"file_name").string(), L"pkg.exe");
  EXPECT_EQ(report.get(L"channel").integer(), 7);
  EXPECT_EQ(report.get(L"ver").string(), L"1.2");
  EXPECT_EQ(task.GetKey(), L"C:\\dir\\pkg.exe");
  EXPECT_EQ(task.GetTempPath(), L"C:\\dir\\pkg.exe.kvdt");
  EXPECT_EQ(task.GetMetaPath(), L"C:\\dir\\pkg.exe.kvdt.kvmt");
  // With no block and no gap yet, both parentheses are empty.
  EXPECT_EQ(task.BlockGapText(), L"block() gap()");
}

}  // namespace
