// The transfer's callbacks, driven directly (no libcurl transfer): header parsing, refusal of
// error bodies and abandoned transfers, the upload limit and the coalescing of progress reports.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/core/IBufferStream.h"
#include "commonlib/core/OBufferStream.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/CurlListener.h"
#include "platform/Clock.h"
#include "tests/support/TaskLoop.h"

namespace {

// Records every callback's arguments in call order, to be checked once the posted tasks have run.
class Listener : public CurlListener {
 public:
  void OnCurlDone(const CRefPtr<CCurlBase>&, int32_t code) override { done.push_back(code); }
  void OnCurlRecvProgress(const CRefPtr<CCurlBase>&, uint32_t bytes) override { recv.push_back(bytes); }
  void OnCurlSendProgress(const CRefPtr<CCurlBase>&, uint32_t bytes) override { sent.push_back(bytes); }
  void OnCurlHeader(const CRefPtr<CCurlBase>&, int32_t status, const ProtoValue& headers) override {
    statuses.push_back(status);
    maps.push_back(headers);
  }
  void OnCurlRemoved(const CRefPtr<CCurlBase>&, int32_t) override { ++removed; }
  void OnCurlStarted(const CRefPtr<CCurlBase>&, int32_t) override { ++started; }

  std::vector<int32_t> done, statuses;
  std::vector<uint32_t> recv, sent;
  std::vector<ProtoValue> maps;
  int removed = 0, started = 0;
};

// Passes the line as one header the way libcurl calls the callback: size 1, the byte count, and
// the transfer as user data. libcurl fails a transfer whose callback returns any count other than
// the bytes given.
size_t Feed(CCurlHttp* transfer, const std::string& line) {
  std::vector<char> copy(line.begin(), line.end());
  return CCurlBase::HeaderCallback(copy.data(), 1, copy.size(), transfer);
}

// Does the same for a body chunk through the write callback.
size_t Body(CCurlHttp* transfer, const std::string& data) {
  std::vector<char> copy(data.begin(), data.end());
  return CCurlBase::WriteCallback(copy.data(), 1, copy.size(), transfer);
}

// Names and values are trimmed of blanks and the line break. The split is at the first colon, so
// later colons stay in the value. Lines with an empty name or no colon, such as the status line,
// store nothing, yet every line still returns its full length.
TEST(CurlHttp, HeaderLinesBecomeTrimmedFields) {
  struct Case {
    const char* line;
    const wchar_t* name;   // null: adds nothing
    const wchar_t* value;
  };
  const Case cases[] = {
      {"X-Name:  value with blank \r\n", L"X-Name", L"value with blank"},
      {"Content-Length: 1000\r\n", L"Content-Length", L"1000"},
      {"Location:http://a.test/b?c=d:e\r\n", L"Location", L"http://a.test/b?c=d:e"},
      {"Empty:\r\n", L"Empty", L""},
      {":starts-with-colon\r\n", nullptr, nullptr},
      {"no colon at all\r\n", nullptr, nullptr},
      {"HTTP/1.1 200 OK\r\n", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // The second argument is the listener; it is null here, so nothing is posted.
    CRefPtr<CCurlHttp> transfer(new CCurlHttp(nullptr, nullptr));
    // Fields are stored only under a success status; the 404 test below stores none.
    transfer->SetStatus(200);  // a response is under way
    EXPECT_EQ(Feed(transfer.get(), c.line), std::strlen(c.line)) << c.line;
    if (!c.name) {
      EXPECT_EQ(transfer->Headers().size(), 0u) << c.line;
      continue;
    }
    ASSERT_TRUE(transfer->Headers().has(c.name)) << c.line;
    EXPECT_EQ(transfer->Headers().get(c.name).string(), c.value) << c.line;
  }
}

// Headers keys fields by exact name: the same spelling replaces the earlier value, and another
// case is a separate key.
TEST(CurlHttp, LaterFieldOfTheSameNameReplacesTheEarlierOne) {
  CRefPtr<CCurlHttp> transfer(new CCurlHttp(nullptr, nullptr));
  transfer->SetStatus(200);
  Feed(transfer.get(), "Server: first\r\n");
  Feed(transfer.get(), "server: other-case\r\n");
  Feed(transfer.get(), "Server: second\r\n");
  EXPECT_EQ(transfer->Headers().get(L"Server").string(), L"second");
  EXPECT_EQ(transfer->Headers().get(L"server").string(), L"other-case");  // names are exact
}

// An inactive transfer returns 0 from each callback, which libcurl treats as an error that aborts
// the transfer. A null user pointer gets 0 as well.
TEST(CurlHttp, AbandonedTransferRefusesEveryCallback) {
  CRefPtr<CCurlHttp> transfer(new CCurlHttp(nullptr, nullptr));
  transfer->SetStatus(200);
  transfer->SetOutputStream(std::make_unique<OBufferStream>());
  transfer->SetInputStream(std::make_unique<IBufferStream>(std::string("body")));
  transfer->SetUploadSize(4);
  transfer->SetActive(false);
  char buffer[16];
  EXPECT_EQ(Feed(transfer.get(), "A: b\r\n"), 0u);
  EXPECT_EQ(Body(transfer.get(), "data"), 0u);
  EXPECT_EQ(CCurlBase::ReadCallback(buffer, 1, sizeof(buffer), transfer.get()), 0u);
  EXPECT_EQ(CCurlBase::HeaderCallback(buffer, 1, 1, nullptr), 0u);
  EXPECT_EQ(CCurlBase::WriteCallback(buffer, 1, 1, nullptr), 0u);
  EXPECT_EQ(CCurlBase::ReadCallback(buffer, 1, 1, nullptr), 0u);
}

// A chunk is accepted whole only under a 2xx status with an output stream set; otherwise 0 is
// returned.
TEST(CurlHttp, BodyIsRefusedForErrorStatusesAndWithoutStream) {
  struct Case {
    int32_t status;
    bool withStream;
    size_t accepted;
  };
  const Case cases[] = {{200, true, 4}, {206, true, 4}, {404, true, 0}, {500, true, 0},
                        {200, false, 0}};
  for (const Case& c : cases) {
    CRefPtr<CCurlHttp> transfer(new CCurlHttp(nullptr, nullptr));
    transfer->SetStatus(c.status);
    if (c.withStream) transfer->SetOutputStream(std::make_unique<OBufferStream>());
    EXPECT_EQ(Body(transfer.get(), "data"), c.accepted) << c.status;
  }
}

// Reads stop at the upload size: 10 bytes come as 4, 4 and 2, then 0 ends the upload. With upload
// size 0 nothing is read, although the stream has data.
TEST(CurlHttp, UploadStopsAtTheUploadSize) {
  CRefPtr<CCurlHttp> transfer(new CCurlHttp(nullptr, nullptr));
  transfer->SetInputStream(std::make_unique<IBufferStream>(std::string("0123456789")));
  transfer->SetUploadSize(10);
  char buffer[4];
  std::string sent;
  for (size_t n; (n = CCurlBase::ReadCallback(buffer, 1, sizeof(buffer), transfer.get())) > 0;) {
    sent.append(buffer, n);
  }
  EXPECT_EQ(sent, "0123456789");
  EXPECT_EQ(transfer->Uploaded(), 10u);

  CRefPtr<CCurlHttp> nothing(new CCurlHttp(nullptr, nullptr));
  nothing->SetInputStream(std::make_unique<IBufferStream>(std::string("abc")));  // upload size 0
  EXPECT_EQ(CCurlBase::ReadCallback(buffer, 1, sizeof(buffer), nothing.get()), 0u);
}

// The first chunk is reported at once. Later bytes are summed and reported once more than 10 ms
// have passed since the last report, so 30 and 20 wait and the chunk at 11 ms reports 30 + 20 + 7
// = 57.
TEST(CurlHttp, ReceiveProgressIsCoalescedToOneReportPer10Ms) {
  platform::ManualClock clock;
  // Time as the transfer reads it moves only when Advance is called.
  clock.SetTick(1000);
  kvtest::EnsureMainThreadTasks();  // posts before it are dropped
  Listener listener;
  CRefPtr<CCurlHttp> transfer(new CCurlHttp(nullptr, &listener));
  transfer->SetStatus(200);
  transfer->SetOutputStream(std::make_unique<OBufferStream>());
  transfer->SetProgress(true);

  Body(transfer.get(), std::string(100, 'a'));  // first chunk: reported at once
  clock.Advance(5);
  Body(transfer.get(), std::string(30, 'b'));
  clock.Advance(5);
  Body(transfer.get(), std::string(20, 'c'));  // exactly 10 ms: still held back
  clock.Advance(1);
  Body(transfer.get(), std::string(7, 'd'));   // 11 ms: reports 57
  // Reports are posted as main-thread tasks, so they arrive only while those tasks are run.
  kvtest::RunTasksUntil([&] { return listener.recv.size() >= 2; }, 2000);

  EXPECT_EQ(listener.recv, (std::vector<uint32_t>{100, 57}));
}

TEST(CurlHttp, SendProgressIsReportedAtMostEvery100Ms) {
  kvtest::EnsureMainThreadTasks();
  platform::ManualClock clock;
  clock.SetTick(5000);
  Listener listener;
  CRefPtr<CCurlHttp> transfer(new CCurlHttp(nullptr, &listener));
  transfer->SetInputStream(std::make_unique<IBufferStream>(std::string(1000, 'x')));
  transfer->SetUploadSize(1000);
  transfer->SetProgress(true);
  char buffer[100];
  // A report needs more than 100 ms since the last one. It fires at 5000, 5101 and 5202, while
  // reads at 5050, 5100 and 5200 are held. Each report carries 100, the size of the read that
  // fired it.
  const int advances[] = {0, 50, 50, 1, 99, 2};  // reports at 0, 101 (after 100 held back), 202
  for (int ms : advances) {
    clock.Advance(ms);
    CCurlBase::ReadCallback(buffer, 1, sizeof(buffer), transfer.get());
  }
  kvtest::RunTasksUntil([&] { return listener.sent.size() >= 3; }, 2000);
  // Runs the queue a little longer so any further report would show up in the check.
  kvtest::RunTasksFor(20);
  EXPECT_EQ(listener.sent, (std::vector<uint32_t>{100, 100, 100}));
}

// Without SetProgress(true), neither direction posts progress, even after 50 chunks each way.
TEST(CurlHttp, NoProgressWithoutTheProgressFlag) {
  kvtest::EnsureMainThreadTasks();  // posts before it are dropped
  Listener listener;
  CRefPtr<CCurlHttp> transfer(new CCurlHttp(nullptr, &listener));
  transfer->SetStatus(200);
  transfer->SetOutputStream(std::make_unique<OBufferStream>());
  transfer->SetInputStream(std::make_unique<IBufferStream>(std::string(1000, 'x')));
  transfer->SetUploadSize(1000);
  char buffer[100];
  for (int i = 0; i < 50; ++i) {
    Body(transfer.get(), std::string(1000, 'a'));
    CCurlBase::ReadCallback(buffer, 1, sizeof(buffer), transfer.get());
  }
  kvtest::RunTasksFor(50);
  EXPECT_TRUE(listener.recv.empty());
  EXPECT_TRUE(listener.sent.empty());
}

// Under an error status, each header line, including the blank closing line, posts the status with
// a null map, and no field is stored.
TEST(CurlHttp, ErrorStatusPostsHeaderWithoutFieldsForEveryLine) {
  kvtest::EnsureMainThreadTasks();  // posts before it are dropped
  Listener listener;
  CRefPtr<CCurlHttp> transfer(new CCurlHttp(nullptr, &listener));
  transfer->SetStatus(404);
  Feed(transfer.get(), "Content-Type: text/plain\r\n");
  Feed(transfer.get(), "\r\n");
  kvtest::RunTasksUntil([&] { return listener.statuses.size() >= 2; }, 2000);
  ASSERT_EQ(listener.statuses, (std::vector<int32_t>{404, 404}));
  EXPECT_EQ(listener.maps[0].type(), ProtoValue::Null);
  EXPECT_EQ(transfer->Headers().size(), 0u);
}

// Counts its calls in a counter that outlives it.
class CountingListener : public CurlListener {
 public:
  // Holds a reference to a counter owned by the test, so calls can still be counted after the
  // listener is gone.
  explicit CountingListener(int& calls) : m_calls(calls) {}
  void OnCurlDone(const CRefPtr<CCurlBase>&, int32_t) override { ++m_calls; }
  void OnCurlRecvProgress(const CRefPtr<CCurlBase>&, uint32_t) override { ++m_calls; }
  void OnCurlSendProgress(const CRefPtr<CCurlBase>&, uint32_t) override { ++m_calls; }
  void OnCurlHeader(const CRefPtr<CCurlBase>&, int32_t, const ProtoValue&) override { ++m_calls; }
  void OnCurlRemoved(const CRefPtr<CCurlBase>&, int32_t) override { ++m_calls; }
  void OnCurlStarted(const CRefPtr<CCurlBase>&, int32_t) override { ++m_calls; }

 private:
  int& m_calls;
};

// Posts run in queue order, so once the live listener's done arrives, the two earlier posts have
// been handled. They must be dropped because their listener was deleted first.
TEST(CurlHttp, NotificationForADeletedListenerIsDropped) {
  kvtest::EnsureMainThreadTasks();
  int deletedCalls = 0;
  auto deleted = std::make_unique<CountingListener>(deletedCalls);
  Listener live;
  CRefPtr<CCurlHttp> toDeleted(new CCurlHttp(nullptr, deleted.get()));
  CRefPtr<CCurlHttp> toLive(new CCurlHttp(nullptr, &live));
  toDeleted->PostDone(0);
  toDeleted->PostHeader(200, ProtoValue());
  toLive->PostDone(7);  // queued behind them: once it arrived, they were run
  deleted.reset();  // e.g. its transport stopped while the tasks were queued
  ASSERT_TRUE(kvtest::RunTasksUntil([&] { return !live.done.empty(); }, 2000));
  EXPECT_EQ(deletedCalls, 0);  // the deleted listener was not called (ASan also sees any touch)
  EXPECT_EQ(live.done, std::vector<int32_t>{7});
}

// An output stream whose Write holds until released, recording the order of events.
class GatedStream : public OBaseStream {
 public:
  // Records its start, wakes WaitInWrite, then blocks until Release, so the calling thread stays
  // inside the write.
  int Write(const void*, int count) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_events.push_back("write begins");
    m_inWrite = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_released; });
    m_events.push_back("write ends");
    return count;
  }
  void Close() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back("close");
  }
  // Returns once some Write has begun.
  void WaitInWrite() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_inWrite; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_inWrite = false;
  bool m_released = false;
  std::vector<std::string> m_events;
};

// Abandoning during a write: CloseStreams must wait for the write to finish, so "close" follows
// "write ends". Afterwards the inactive transfer takes no more body.
TEST(CurlHttp, AbandonWaitsForAWriteInProgressAndNoWriteFollows) {
  CRefPtr<CCurlHttp> transfer(new CCurlHttp(nullptr, nullptr));
  transfer->SetStatus(200);
  auto gated = std::make_unique<GatedStream>();
  GatedStream* stream = gated.get();
  transfer->SetOutputStream(std::move(gated));

  // This thread enters the write callback as the transfer thread would.
  std::thread transferThread([&] { Body(transfer.get(), "chunk"); });
  stream->WaitInWrite();
  std::atomic<bool> closed{false};
  std::thread abandoning([&] {
    transfer->SetActive(false);  // what the request's Abort does
    transfer->CloseStreams();
    closed = true;
  });
  // A close that did not wait would set closed within this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed.load());  // still held by the write in progress
  stream->Release();
  transferThread.join();
  abandoning.join();
  // SetActive(false) still refuses body chunks after the streams are closed.
  EXPECT_EQ(Body(transfer.get(), "late"), 0u);

  EXPECT_EQ(stream->Events(), (std::vector<std::string>{"write begins", "write ends", "close"}));
}

}  // namespace
