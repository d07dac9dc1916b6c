// The last system error: one per thread, and errno values turned into the codes the Windows
// calls would report.

#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace {

// The second argument is the code EEXIST turns into, 80 or 183. The other rows all pass
// kErrorFileExists. Zero maps to success. An errno with no listed match, such as EDOM, falls back
// to kErrorInvalidFunction.
TEST(ErrorsTest, ErrnoValuesBecomeTheWindowsCodes) {
  struct Case {
    int err;
    uint32_t existsCode;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, platform::kErrorFileExists, platform::kErrorSuccess},
      {ENOENT, platform::kErrorFileExists, platform::kErrorFileNotFound},
      {ENOTDIR, platform::kErrorFileExists, platform::kErrorPathNotFound},
      {EACCES, platform::kErrorFileExists, platform::kErrorAccessDenied},
      {EISDIR, platform::kErrorFileExists, platform::kErrorAccessDenied},
      // An existing file is 80 or 183 by the call that met it.
      {EEXIST, platform::kErrorFileExists, platform::kErrorFileExists},
      {EEXIST, platform::kErrorAlreadyExists, platform::kErrorAlreadyExists},
      {ENOSPC, platform::kErrorFileExists, platform::kErrorDiskFull},
      {EMFILE, platform::kErrorFileExists, platform::kErrorTooManyOpenFiles},
      {EBADF, platform::kErrorFileExists, platform::kErrorInvalidHandle},
      {EINVAL, platform::kErrorFileExists, platform::kErrorInvalidParameter},
      {ENOTEMPTY, platform::kErrorFileExists, platform::kErrorDirNotEmpty},
      {EBUSY, platform::kErrorFileExists, platform::kErrorSharingViolation},
      {ETXTBSY, platform::kErrorFileExists, platform::kErrorSharingViolation},
      {EPIPE, platform::kErrorFileExists, platform::kErrorBrokenPipe},
      {ETIMEDOUT, platform::kErrorFileExists, platform::kErrorTimeout},
      {EDOM, platform::kErrorFileExists, platform::kErrorInvalidFunction},  // nothing closer
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ErrorFromErrno(c.err, c.existsCode), c.expected) << "errno " << c.err;
    // The value written first matches no row's expected code. The check that follows therefore
    // proves SetLastSystemErrorFromErrno both stored and returned the mapped code, even when that
    // code is success.
    platform::SetLastSystemError(0xDEAD);
    EXPECT_EQ(platform::SetLastSystemErrorFromErrno(c.err, c.existsCode), c.expected) << "errno " << c.err;
    EXPECT_EQ(platform::LastSystemError(), c.expected) << "errno " << c.err;
  }
}

// The last error is kept per thread. A new thread starts at success, and what it writes never
// reaches the thread that started it.
TEST(ErrorsTest, EachThreadKeepsItsOwnLastError) {
  platform::SetLastSystemError(platform::kErrorAccessDenied);
  uint32_t seenInThread = 0xDEAD;
  std::thread([&] {
    seenInThread = platform::LastSystemError();
    platform::SetLastSystemError(platform::kErrorDiskFull);
  }).join();
  EXPECT_EQ(seenInThread, platform::kErrorSuccess);
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorAccessDenied);
}

}  // namespace
