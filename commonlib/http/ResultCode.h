#pragma once
// Outcome of a request, transfer, source, download or job: error type and error code.
// (0, 0) is success.

#include <cstdint>

struct ResultCode {
  int32_t et = 0;
  int32_t ec = 0;

  bool operator==(const ResultCode&) const = default;
};

// Error types; every other place takes them from here.
constexpr int32_t kErrorTypeOk = 0;
constexpr int32_t kErrorTypeSys = 1;
constexpr int32_t kErrorTypeCrt = 2;
constexpr int32_t kErrorTypeUser = 3;
constexpr int32_t kErrorTypeHttp = 4;
constexpr int32_t kErrorTypeCurl = 5;
constexpr int32_t kErrorTypeWebkit = 6;
constexpr int32_t kErrorTypeDp = 7;
constexpr int32_t kErrorTypeNet = 8;

// Codes of type "user".
constexpr int32_t kUserAlreadyStarted = -1;
constexpr int32_t kUserBlockComplete = 2005;
constexpr int32_t kUserNoResume = 2008;
constexpr int32_t kUserLengthMismatch = 2009;
constexpr int32_t kUserTimeout = 3002;
constexpr int32_t kUserRedirectRestart = 3003;
// Refusals of hostile or inconsistent answers: a redirect to a scheme other than http or https;
// a 206 whose Content-Range is not the block asked for or names another total size; an answer
// whose validator (ETag, Last-Modified) differs from the one the download began with.
constexpr int32_t kUserRedirectRefused = 2010;
constexpr int32_t kUserRangeMismatch = 2011;
constexpr int32_t kUserContentChanged = 2012;
// Install information refused: a public key is set and its signature is missing or wrong.
constexpr int32_t kUserInstallInfoUnauthenticated = 2013;
