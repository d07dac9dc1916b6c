// The flush thread: one flush at a time, its outcome on the main thread only once its own handle
// (which shares the caller's lock) is closed, and nothing for a caller that gave it up.

#include "commonlib/thread/DataFlushThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "platform/Errors.h"
#include "platform/Thread.h"
#include "tests/support/Gate.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/TaskLoop.h"
#include "tests/support/TempDrives.h"

namespace {

// Bound on every gate wait, so a stuck flush fails the test instead of hanging it.
constexpr auto kLimit = std::chrono::seconds(10);

// What OnFlushed saw: the host file to count descriptors on, the number of calls, the flush result
// and error, the descriptors open on that file at callback time, and the calling thread.
struct Outcome {
  std::string host;
  int calls = 0;
  bool flushed = false;
  uint32_t error = 0;
  size_t handlesOpen = 0;
  uint32_t thread = 0;
};

// Counting descriptors inside the callback shows whether the thread's duplicate handle was already
// closed when the outcome arrived.
void OnFlushed(void* user, bool flushed, uint32_t error) {
  auto* outcome = static_cast<Outcome*>(user);
  ++outcome->calls;
  outcome->flushed = flushed;
  outcome->error = error;
  outcome->handlesOpen = DescriptorsOn(outcome->host);
  outcome->thread = platform::CurrentThreadId();
}

class DataFlushThreadTest : public ::testing::Test {
 protected:
  // Writes a four-byte host file behind drive C and opens it read-write through the drive path;
  // each Start gets a Duplicate of this handle.
  void SetUp() override {
    kvtest::EnsureMainThreadTasks();
    std::ofstream(Host(), std::ios::binary) << "data";
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::kReadWrite;
    m_file = platform::File::Open(m_drives.Path(L"C:\\data.bin"), options);
    ASSERT_TRUE(m_file.IsValid());
  }

  std::string Host() const { return m_drives.HostRoot(L'C') + "/data.bin"; }

  TempDrives m_drives;
  platform::File m_file;
};

// For a real flush and for one failing with disk full as the last system error, the outcome
// arrives once, on the test's thread, with only the caller's descriptor open; a second Start while
// the first is in flight is refused.
TEST_F(DataFlushThreadTest, OutcomeReachesTheMainThreadOnceTheThreadsHandleIsClosed) {
  struct Case {
    const char* name;
    CDataFlushThread::FlushFunction flush;
    bool flushed;
    uint32_t error;
  };
  const Case cases[] = {
      {"flushed", &CDataFlushThread::FlushFileData, true, 0},
      {"disk full",
       [](platform::File&) {
         platform::SetLastSystemError(platform::kErrorDiskFull);
         return false;
       },
       false, platform::kErrorDiskFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDataFlushThread flusher;
    Outcome outcome;
    outcome.host = Host();
    ASSERT_TRUE(flusher.Start(m_file.Duplicate(), c.flush, &OnFlushed, &outcome));
    EXPECT_TRUE(flusher.InFlight());
    EXPECT_FALSE(flusher.Start(m_file.Duplicate(), c.flush, &OnFlushed, &outcome));
    ASSERT_TRUE(kvtest::RunTasksUntil([&] { return outcome.calls > 0; }));
    // Drains anything still posted, so a second outcome would show up in calls.
    ASSERT_TRUE(kvtest::RunPostedTasks());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.flushed, c.flushed);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.handlesOpen, 1u);  // the caller's own
    EXPECT_EQ(outcome.thread, platform::CurrentThreadId());
    EXPECT_FALSE(flusher.InFlight());
  }
}

// A flush given up reaches nobody, whether it ends before or after; only Drop waits for it.
TEST_F(DataFlushThreadTest, FlushGivenUpReachesNobody) {
  struct Case {
    const char* name;
    void (*giveUp)(std::unique_ptr<CDataFlushThread>& flusher);
    bool waits;
  };
  const Case cases[] = {
      {"dropped", [](std::unique_ptr<CDataFlushThread>& f) { f->Drop(); }, true},
      {"abandoned", [](std::unique_ptr<CDataFlushThread>& f) { f->Abandon(); }, false},
      {"destroyed", [](std::unique_ptr<CDataFlushThread>& f) { f.reset(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome;
    outcome.host = Host();
    auto release = std::make_shared<kvtest::Gate>();
    auto ended = std::make_shared<kvtest::Gate>();
    // The flush blocks on release, so the test decides whether it ends before or after being given
    // up; ended opens once FlushData has returned.
    auto flush = [release, ended](platform::File& file) {
      release->WaitFor(kLimit);
      const bool flushed = file.FlushData();
      ended->Open();
      return flushed;
    };
    auto flusher = std::make_unique<CDataFlushThread>();
    ASSERT_TRUE(flusher->Start(m_file.Duplicate(), flush, &OnFlushed, &outcome));
    // For Drop the flush finishes first, so its outcome is already on the way and must still not
    // arrive.
    if (c.waits) {
      release->Open();
      ASSERT_TRUE(ended->WaitFor(kLimit));
    }
    c.giveUp(flusher);
    // Abandon and destruction return while the flush is still blocked on release, so ended must
    // not be open yet.
    if (!c.waits) {
      EXPECT_FALSE(ended->WaitFor(std::chrono::milliseconds(0))) << "waited for the flush";
    }
    // Releasing the flush lets the thread end; running the posted tasks afterwards delivers
    // anything it posted, and calls must stay 0.
    release->Open();
    ASSERT_TRUE(ended->WaitFor(kLimit));
    if (flusher) flusher->Drop();  // its thread has posted, if it posts at all
    ASSERT_TRUE(kvtest::RunPostedTasks());
    EXPECT_EQ(outcome.calls, 0);
  }
}

}  // namespace
