#pragma once
// The last system error of the calling thread, as a Windows system error code. Every value that
// reaches an (et, ec) pair, a log line or the user is one of these codes, never an errno.

#include <cstdint>

namespace platform {

enum SystemError : uint32_t {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidData = 13,
  kErrorNotSameDevice = 17,
  kErrorNotReady = 21,
  kErrorSharingViolation = 32,
  kErrorHandleEof = 38,
  kErrorNotSupported = 50,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorNegativeSeek = 131,
  kErrorDirNotEmpty = 145,
  kErrorBusy = 170,
  kErrorAlreadyExists = 183,
  kErrorFilenameTooLong = 206,
  kErrorMoreData = 234,
  kErrorNoMoreItems = 259,
  kErrorDirectory = 267,
  kErrorInvalidWindowHandle = 1400,
  kErrorClassAlreadyExists = 1410,
  kErrorClassDoesNotExist = 1411,
  kErrorClassHasWindows = 1412,
  kErrorTimeout = 1460,
};

uint32_t LastSystemError();
void SetLastSystemError(uint32_t code);

// Maps an errno value to the code the corresponding Windows call would report. Creation calls
// that meet an existing file report 80 (file exists) or 183 (already exists) depending on the
// call, so they pass the code they want for EEXIST.
uint32_t ErrorFromErrno(int err, uint32_t existsCode = kErrorFileExists);

// Sets the last error from errno (see ErrorFromErrno) and returns it.
uint32_t SetLastSystemErrorFromErrno(int err, uint32_t existsCode = kErrorFileExists);

}  // namespace platform
