/*
 * Keeps a per-thread copy of the last system error and mirrors each new value into the host's own
 * slot. It also maps errno values to the Windows codes the rest of the program reports. FailWith
 * and ResultCode set a code and return false or the code itself, so a failing call can set and
 * return in one statement.
 */
#include "platform/Errors.h"

#include <cerrno>

#include "platform/HostErrors.h"

namespace platform {

namespace {
// Kept beside any value of the system's own: run-time calls between a failure and the caller's
// look (allocations, locks) may change that one.
thread_local uint32_t g_lastError = kErrorSuccess;
}

uint32_t LastSystemError() { return g_lastError; }

void SetLastSystemError(uint32_t code) {
  g_lastError = code;
  HostSetLastError(code);
}

bool FailWith(uint32_t code) {
  SetLastSystemError(code);
  return false;
}

uint32_t ResultCode(uint32_t code) {
  SetLastSystemError(code);
  return code;
}

// Any errno not listed here, including unknown ones, becomes kErrorInvalidFunction. EISDIR reports
// access denied, the same as EACCES.
uint32_t ErrorFromErrno(int err, uint32_t existsCode) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kErrorAccessDenied;
    case EEXIST: return existsCode;
    case ENOSPC:
#ifdef EDQUOT  // the Windows run-time has no quotas
    case EDQUOT:
#endif
      return kErrorDiskFull;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EINVAL: return kErrorInvalidParameter;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EISDIR: return kErrorAccessDenied;
    case EPIPE: return kErrorBrokenPipe;
    case ETIMEDOUT: return kErrorTimeout;
    case ENOTSUP: return kErrorNotSupported;
    default: return kErrorInvalidFunction;
  }
}

uint32_t SetLastSystemErrorFromErrno(int err, uint32_t existsCode) {
  SetLastSystemError(ErrorFromErrno(err, existsCode));
  // Returns the thread-local copy, which holds exactly the value mapped just above, whatever the
  // host slot holds by then.
  return g_lastError;
}

}  // namespace platform
