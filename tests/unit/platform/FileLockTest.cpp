// The exclusive lock on an open file and the check that a path still names an open file: what a
// download task relies on to be the only writer of its temporary file, in this process and across
// processes.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/TextCodec.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDrives.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

// Each test gets fresh temporary drives, and SetUp writes the ten bytes "0123456789" so tests that
// read the file back can see exactly which bytes a write replaced.
class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory has to exist first, because the stream below does not create missing
    // directories.
    fs::create_directories(m_drives.HostRoot(L'C') + "/lock");
    std::ofstream(Host(), std::ios::binary) << "0123456789";
  }

  // The host-side name of the file that m_path names, so tests can read or change it with standard
  // streams instead of through the platform layer.
  std::string Host() const { return m_drives.HostRoot(L'C') + "/lock/file.kvdt"; }

  // The path as the code under test names it on this host's drive table.
  std::wstring P(const wchar_t* path) { return m_drives.Path(path); }

  platform::File OpenShared() const { return OpenShared(m_path); }
  // Read-write access with kOpenAlways means each call yields a separate handle on the same file
  // without truncating it, so only TryLock decides which handle gets the lock.
  static platform::File OpenShared(const std::wstring& path) {
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::kReadWrite;
    options.creation = platform::FileCreation::kOpenAlways;
    return platform::File::Open(path, options);
  }

  // Starts a process that opens the file, takes the lock and reports whether it got it: 'L', 'S'
  // for a sharing violation, 'E' for another failure (tests/support/programs/ChildProbe.cpp).
  // With hold it then keeps the lock until it is ended.
  char LockInChild(ChildProcess& child, bool hold) const {
    // The child writes its one-letter answer followed by a NUL to the stderr file, and that file
    // is polled here.
    const std::string program = kvtest::ProgramPath("tests/kvtest_child");
    const std::string errors = m_drives.Base() + "/child-stderr";
    // A child that cannot be started reports '?', which no test accepts.
    if (!child.Start(program, {program, "lock", platform::WideToHost(m_path), hold ? "hold" : "once"}, {}, errors)) {
      return '?';
    }
    // Polls every 5 ms for up to 30 s until a NUL shows up; if the child has already exited, the
    // file is read once more so its final write is not missed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string reply = ReadWholeFile(errors);
    while (reply.find('\0') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (!child.Running()) {
        reply = ReadWholeFile(errors);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      reply = ReadWholeFile(errors);
    }
    // Only the exact reply "S\0" (or "L\0" or "E\0") gives its letter; a short reply, extra bytes
    // or a timeout give '?'.
    return reply.size() == 2 && reply[1] == '\0' ? reply[0] : '?';
  }

  TempDrives m_drives;
  // Members are initialised in declaration order, so m_drives must stay declared above m_path,
  // whose initialiser uses it.
  const std::wstring m_path = m_drives.Path(L"C:\\lock\\file.kvdt");
};

TEST_F(FileLockTest, SecondHandleInTheSameProcessIsRefusedUntilTheFirstCloses) {
  platform::File first = OpenShared();
  platform::File second = OpenShared();
  ASSERT_TRUE(first.IsValid());
  ASSERT_TRUE(second.IsValid());
  ASSERT_TRUE(first.TryLock());

  // Clearing the error first proves that the sharing-violation code checked below was set by this
  // TryLock and was not left over.
  platform::SetLastSystemError(0);
  EXPECT_FALSE(second.TryLock());
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorSharingViolation);

  // The lock binds only lock takers: the second handle still reads and writes.
  uint32_t done = 0;
  // Writing "ab" at offset 0 turns "0123456789" into "ab23456789" even though the lock belongs to
  // the other handle.
  EXPECT_TRUE(second.WriteAt(0, "ab", 2, done));
  EXPECT_EQ(ReadWholeFile(Host()), "ab23456789");

  // Closing the lock holder releases the lock, so the handle that was refused can now take it.
  ASSERT_TRUE(first.Close());
  EXPECT_TRUE(second.TryLock());
}

TEST_F(FileLockTest, MovedHandleKeepsItsLock) {
  platform::File first = OpenShared();
  ASSERT_TRUE(first.TryLock());
  platform::File moved = std::move(first);
  platform::File other = OpenShared();
  // The refusal shows that moving the handle did not release the lock; it now belongs to moved.
  EXPECT_FALSE(other.TryLock());
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorSharingViolation);
}

// A duplicate handed to another thread writes and flushes the same file, and keeps the lock
// until it is closed as well.
TEST_F(FileLockTest, DuplicateSharesTheFileAndKeepsTheLockUntilBothClose) {
  platform::File first = OpenShared();
  ASSERT_TRUE(first.TryLock());
  platform::File copy = first.Duplicate();
  ASSERT_TRUE(copy.IsValid());
  uint32_t done = 0;
  ASSERT_TRUE(copy.WriteAt(0, "ab", 2, done));
  EXPECT_TRUE(copy.FlushData());
  char read[2] = {};
  // A read through the original handle sees the bytes the duplicate wrote.
  ASSERT_TRUE(first.ReadAt(0, read, 2, done));
  EXPECT_EQ(std::string(read, 2), "ab");

  platform::File other = OpenShared();
  // Closing one of the two handles is not enough: the lock stays held until the duplicate is
  // closed too.
  ASSERT_TRUE(first.Close());
  EXPECT_FALSE(other.TryLock());
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorSharingViolation);
  ASSERT_TRUE(copy.Close());
  EXPECT_TRUE(other.TryLock());
}

TEST_F(FileLockTest, ClosedHandleCannotLock) {
  // A default-constructed File has no handle, so both locking and duplicating fail with the
  // invalid-handle code.
  platform::File none;
  EXPECT_FALSE(none.TryLock());
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorInvalidHandle);
  platform::SetLastSystemError(0);
  EXPECT_FALSE(none.Duplicate().IsValid());
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorInvalidHandle);
}

TEST_F(FileLockTest, ChildProcessIsRefusedWhileThisProcessHoldsTheLock) {
  platform::File held = OpenShared();
  ASSERT_TRUE(held.TryLock());
  ChildProcess child;
  EXPECT_EQ(LockInChild(child, false), 'S');
  // An exit code of 0 means the child finished normally even though its lock was refused.
  ASSERT_TRUE(child.WaitFor(std::chrono::seconds(30)));
  EXPECT_EQ(child.ExitCode(), 0);

  held.Close();
  ChildProcess again;
  EXPECT_EQ(LockInChild(again, false), 'L');
  ASSERT_TRUE(again.WaitFor(std::chrono::seconds(30)));
  EXPECT_EQ(again.ExitCode(), 0);
}

TEST_F(FileLockTest, LockOfAChildIsReleasedWhenTheChildDies) {
  ChildProcess child;
  ASSERT_EQ(LockInChild(child, true), 'L');
  platform::File mine = OpenShared();
  EXPECT_FALSE(mine.TryLock());
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorSharingViolation);

  // SIGKILL gives the child no chance to unlock, so the lock taken below can only come from the
  // system releasing it when the process dies.
  ASSERT_TRUE(child.Signal(SIGKILL));
  ASSERT_TRUE(child.WaitFor(std::chrono::seconds(30)));
  EXPECT_TRUE(mine.TryLock());
}

TEST_F(FileLockTest, SameFileTellsTheOpenFileFromWhatNowStandsAtItsPath) {
  struct Case {
    const char* name;
    void (*change)(const std::string& host);
    bool same;
    uint32_t error;
  };
  // A row with same false also gives the error code SameFile must set; the two rows where another
  // file now sits at the path expect kErrorSuccess.
  const Case cases[] = {
      {"untouched", [](const std::string&) {}, true, 0},
      {"written by another handle", [](const std::string& h) { std::ofstream(h, std::ios::app) << "x"; }, true, 0},
      {"deleted", [](const std::string& h) { fs::remove(h); }, false, platform::kErrorFileNotFound},
      {"replaced by another file",
       [](const std::string& h) {
         std::ofstream(h + ".new") << "0123456789";
         // The rename puts a new file at the path while the handle still refers to the old one,
         // which now has no name.
         fs::rename(h + ".new", h);
       },
       false, platform::kErrorSuccess},
      {"deleted and created again",
       [](const std::string& h) {
         fs::remove(h);
         // The path comes back with the same name and content, but as a different file from the
         // one that is open.
         std::ofstream(h) << "0123456789";
       },
       false, platform::kErrorSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round rewrites the file, because earlier rows delete or replace it.
    std::ofstream(Host(), std::ios::binary) << "0123456789";
    platform::File file = OpenShared();
    ASSERT_TRUE(file.IsValid());
    c.change(Host());
    // Presetting 999 shows that SameFile sets the error itself whenever it reports a different
    // file.
    platform::SetLastSystemError(999);
    EXPECT_EQ(platform::SameFile(file, m_path), c.same);
    if (!c.same) {
      EXPECT_EQ(platform::LastSystemError(), c.error);
    }
  }
}

TEST_F(FileLockTest, AllocatedSizeOfASparseFileCountsOnlyWrittenBytes) {
  platform::File file = OpenShared(P(L"C:\\lock\\sparse.kvdt"));
  ASSERT_TRUE(file.IsValid());
  // 64 << 20 is 67,108,864 bytes; SetLength extends the file without writing to it, so less than
  // half of that is expected to be allocated.
  constexpr int64_t kLength = 64 << 20;
  ASSERT_TRUE(file.SetLength(kLength));
  platform::FileInfo info;
  ASSERT_TRUE(platform::GetFileInfo(P(L"C:\\lock\\sparse.kvdt"), info));
  EXPECT_EQ(info.size, kLength);
  EXPECT_LT(info.allocatedSize, kLength / 2);

  const std::string chunk(1 << 20, 'x');
  uint32_t done = 0;
  // Sixty-four writes of 1 MiB each cover every byte, after which the allocated size must reach
  // the full length.
  for (int64_t at = 0; at < kLength; at += static_cast<int64_t>(chunk.size())) {
    ASSERT_TRUE(file.WriteAt(at, chunk.data(), static_cast<uint32_t>(chunk.size()), done));
  }
  ASSERT_TRUE(platform::GetFileInfo(P(L"C:\\lock\\sparse.kvdt"), info));
  EXPECT_GE(info.allocatedSize, kLength);
}

}  // namespace
