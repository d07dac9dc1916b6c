/*
 * Turns an (et, ec) pair into words by dispatching on et to one table per layer, falling back to
 * the numbers themselves for any code a table does not list, so the text is never empty.
 * LastSourceFailure scans a task's event lines from newest to oldest with one regular expression
 * and takes the first match, and SourceFailureWords joins that cause to the failing address.
 */
#include "tools/kvget/ResultWords.h"

#include <regex>

#include "commonlib/DownloadTask.h"
#include "commonlib/http/ResultCode.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Errors.h"

namespace {

// libcurl's CURLcode values the transfers report as (5, code); http/ keeps libcurl's headers.
enum CurlCode {
  kCurlUnsupportedProtocol = 1,
  kCurlMalformedUrl = 3,
  kCurlProxyNotResolved = 5,
  kCurlHostNotResolved = 6,
  kCurlCouldNotConnect = 7,
  kCurlPartialFile = 18,
  kCurlWriteError = 23,
  kCurlTimedOut = 28,
  kCurlTlsConnect = 35,
  kCurlAborted = 42,
  kCurlTooManyRedirects = 47,
  kCurlOldPeerVerification = 51,
  kCurlGotNothing = 52,
  kCurlSendError = 55,
  kCurlReceiveError = 56,
  kCurlPeerVerification = 60,
};

// An unlisted code keeps its number, as "system error 5".
std::string SystemWords(int ec) {
  switch (ec) {
    case platform::kErrorFileNotFound: return "file not found";
    case platform::kErrorPathNotFound: return "path not found";
    case platform::kErrorAccessDenied: return "access denied";
    case platform::kErrorSharingViolation: return "another process downloads to the same file";
    case platform::kErrorDiskFull: return "disk full";
    case platform::kErrorInvalidName: return "invalid file name";
    case platform::kErrorFilenameTooLong: return "file name too long";
    default: return "system error " + std::to_string(ec);
  }
}

std::string UserWords(int ec) {
  switch (ec) {
    case CDownloadTask::kCodeCreateFailed: return "the temporary file could not be created";
    case CDownloadTask::kCodeNoSource: return "no source left";
    case kUserAlreadyStarted: return "a download of the same file is already running";
    case kUserLengthMismatch: return "the answer's length does not match the request";
    case kUserRedirectRefused: return "redirect to another scheme refused";
    case kUserRangeMismatch: return "range mismatch";
    case kUserContentChanged: return "content changed on the server";
    case kUserTimeout: return "timed out";
    case kUserRedirectRestart: return "redirected";
    default: return "error " + std::to_string(ec);
  }
}

std::string HttpWords(int ec) {
  // kUserNoResume arrives with the HTTP error type, so it is checked before the status-code
  // wording.
  if (ec == kUserNoResume) return "the server does not resume (range ignored)";
  return "HTTP " + std::to_string(ec);
}

std::string CurlWords(int ec) {
  switch (ec) {
    case kCurlUnsupportedProtocol: return "protocol not supported";
    case kCurlMalformedUrl: return "malformed URL";
    case kCurlProxyNotResolved: return "proxy name not resolved";
    case kCurlHostNotResolved: return "host name not resolved";
    case kCurlCouldNotConnect: return "connection refused";
    case kCurlPartialFile: return "transfer ended early";
    case kCurlWriteError: return "could not write the file";
    case kCurlTimedOut: return "timed out";
    case kCurlTlsConnect: return "TLS handshake failed";
    case kCurlAborted: return "transfer aborted";
    case kCurlTooManyRedirects: return "too many redirects";
    // Both certificate codes share one wording.
    case kCurlOldPeerVerification:
    case kCurlPeerVerification: return "server certificate not trusted";
    case kCurlGotNothing: return "empty reply from the server";
    case kCurlSendError: return "connection broken while sending";
    case kCurlReceiveError: return "connection reset";
    default: return "transfer error " + std::to_string(ec);
  }
}

}  // namespace

std::string ResultWords(int et, int ec) {
  switch (et) {
    // A nonzero ec under the OK type is still reported as an error, not as done.
    case kErrorTypeOk: return ec == 0 ? "done" : "error " + std::to_string(ec);
    case kErrorTypeSys: return SystemWords(ec);
    case kErrorTypeCrt: return "C library error " + std::to_string(ec);
    case kErrorTypeUser: return UserWords(ec);
    case kErrorTypeHttp: return HttpWords(ec);
    case kErrorTypeCurl: return CurlWords(ec);
    default: return "error type " + std::to_string(et) + " code " + std::to_string(ec);
  }
}

bool LastSourceFailure(const std::list<std::wstring>& eventLines, SourceFailure& failure) {
  // Built once for all calls; the address is everything between "源：" and the last "失败,et:", and
  // each number is an optional minus with up to ten digits that must end the line.
  static const std::wregex kFailed(L"源：(.*)失败,et:(-?\\d{1,10}),ec:(-?\\d{1,10})$");
  for (auto line = eventLines.rbegin(); line != eventLines.rend(); ++line) {
    std::wsmatch match;
    if (!std::regex_search(*line, match, kFailed)) continue;
    failure.address = WideToUtf8(match[1].str());
    failure.et = static_cast<int>(std::stoll(match[2].str()));
    failure.ec = static_cast<int>(std::stoll(match[3].str()));
    return true;
  }
  return false;
}

std::string SourceFailureWords(const SourceFailure& failure) {
  const std::string words = ResultWords(failure.et, failure.ec);
  if (failure.address.empty()) return words;
  // An HTTP failure reads "from" the address and any other "at" it; with no address only the cause
  // is returned.
  return words + (failure.et == kErrorTypeHttp ? " from " : " at ") + failure.address;
}
