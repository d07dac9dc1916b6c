// The exclusive lock on an open file and the check that a path still names an open file: what a
// download task relies on to be the only writer of its temporary file, in this process and across
// processes.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Errors.h"
#include "platform/Files.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDrives.h"

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kPath[] = L"C:\\lock\\file.kvdt";

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_drives.HostRoot(L'C') + "/lock");
    std::ofstream(Host(), std::ios::binary) << "0123456789";
  }

  std::string Host() const { return m_drives.HostRoot(L'C') + "/lock/file.kvdt"; }

  static platform::File OpenShared(const std::wstring& path = kPath) {
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::kReadWrite;
    options.creation = platform::FileCreation::kOpenAlways;
    return platform::File::Open(path, options);
  }

  // Forks a process that opens the file, takes the lock and tells the parent through a pipe
  // whether it got it; with hold it then keeps the lock until killed. Returns the child's pid.
  static pid_t LockInChild(bool hold, char& answer) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      platform::File file = OpenShared();
      const bool locked = file.IsValid() && file.TryLock();
      const char reply = locked ? 'L' : (platform::LastSystemError() == platform::kErrorSharingViolation ? 'S' : 'E');
      if (write(fds[1], &reply, 1) != 1) _exit(2);
      if (hold && locked) pause();
      _exit(0);
    }
    close(fds[1]);
    if (read(fds[0], &answer, 1) != 1) answer = '?';
    close(fds[0]);
    return pid;
  }

  static void Reap(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
  }

  TempDrives m_drives;
};

TEST_F(FileLockTest, SecondHandleInTheSameProcessIsRefusedUntilTheFirstCloses) {
  platform::File first = OpenShared();
  platform::File second = OpenShared();
  ASSERT_TRUE(first.IsValid());
  ASSERT_TRUE(second.IsValid());
  ASSERT_TRUE(first.TryLock());

  platform::SetLastSystemError(0);
  EXPECT_FALSE(second.TryLock());
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorSharingViolation);

  // The lock binds only lock takers: the second handle still reads and writes.
  uint32_t done = 0;
  EXPECT_TRUE(second.WriteAt(0, "ab", 2, done));
  EXPECT_EQ(ReadWholeFile(Host()), "ab23456789");

  ASSERT_TRUE(first.Close());
  EXPECT_TRUE(second.TryLock());
}

TEST_F(FileLockTest, MovedHandleKeepsItsLock) {
  platform::File first = OpenShared();
  ASSERT_TRUE(first.TryLock());
  platform::File moved = std::move(first);
  platform::File other = OpenShared();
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
  ASSERT_TRUE(first.ReadAt(0, read, 2, done));
  EXPECT_EQ(std::string(read, 2), "ab");

  platform::File other = OpenShared();
  ASSERT_TRUE(first.Close());
  EXPECT_FALSE(other.TryLock());
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorSharingViolation);
  ASSERT_TRUE(copy.Close());
  EXPECT_TRUE(other.TryLock());
}

TEST_F(FileLockTest, ClosedHandleCannotLock) {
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
  char answer = 0;
  const pid_t child = LockInChild(false, answer);
  ASSERT_GT(child, 0);
  Reap(child);
  EXPECT_EQ(answer, 'S');

  held.Close();
  const pid_t again = LockInChild(false, answer);
  ASSERT_GT(again, 0);
  Reap(again);
  EXPECT_EQ(answer, 'L');
}

TEST_F(FileLockTest, LockOfAChildIsReleasedWhenTheChildDies) {
  char answer = 0;
  const pid_t child = LockInChild(true, answer);
  ASSERT_GT(child, 0);
  ASSERT_EQ(answer, 'L');
  platform::File mine = OpenShared();
  EXPECT_FALSE(mine.TryLock());
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorSharingViolation);

  kill(child, SIGKILL);
  Reap(child);
  EXPECT_TRUE(mine.TryLock());
}

TEST_F(FileLockTest, SameFileTellsTheOpenFileFromWhatNowStandsAtItsPath) {
  struct Case {
    const char* name;
    void (*change)(const std::string& host);
    bool same;
    uint32_t error;
  };
  const Case cases[] = {
      {"untouched", [](const std::string&) {}, true, 0},
      {"written by another handle", [](const std::string& h) { std::ofstream(h, std::ios::app) << "x"; }, true, 0},
      {"deleted", [](const std::string& h) { fs::remove(h); }, false, platform::kErrorFileNotFound},
      {"replaced by another file",
       [](const std::string& h) {
         std::ofstream(h + ".new") << "0123456789";
         fs::rename(h + ".new", h);
       },
       false, platform::kErrorSuccess},
      {"deleted and created again",
       [](const std::string& h) {
         fs::remove(h);
         std::ofstream(h) << "0123456789";
       },
       false, platform::kErrorSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(Host(), std::ios::binary) << "0123456789";
    platform::File file = OpenShared();
    ASSERT_TRUE(file.IsValid());
    c.change(Host());
    platform::SetLastSystemError(999);
    EXPECT_EQ(platform::SameFile(file, kPath), c.same);
    if (!c.same) {
      EXPECT_EQ(platform::LastSystemError(), c.error);
    }
  }
}

TEST_F(FileLockTest, AllocatedSizeOfASparseFileCountsOnlyWrittenBytes) {
  platform::File file = OpenShared(L"C:\\lock\\sparse.kvdt");
  ASSERT_TRUE(file.IsValid());
  constexpr int64_t kLength = 64 << 20;
  ASSERT_TRUE(file.SetLength(kLength));
  platform::FileInfo info;
  ASSERT_TRUE(platform::GetFileInfo(L"C:\\lock\\sparse.kvdt", info));
  EXPECT_EQ(info.size, kLength);
  EXPECT_LT(info.allocatedSize, kLength / 2);

  const std::string chunk(1 << 20, 'x');
  uint32_t done = 0;
  for (int64_t at = 0; at < kLength; at += static_cast<int64_t>(chunk.size())) {
    ASSERT_TRUE(file.WriteAt(at, chunk.data(), static_cast<uint32_t>(chunk.size()), done));
  }
  ASSERT_TRUE(platform::GetFileInfo(L"C:\\lock\\sparse.kvdt", info));
  EXPECT_GE(info.allocatedSize, kLength);
}

}  // namespace
