#pragma once
// The retry policy of an HTTP command as a pure function: from where the command stands and how
// its last attempt ended to what it does next. The command only carries the step out.

#include <cstddef>
#include <cstdint>

#include "commonlib/http/ResultCode.h"

// The phase of a command; the command owns it and is the only one to change it.
enum class CommandPhase {
  kIdle,             // never sent
  kUrlAttempts,      // trying the URL list (host names resolved by libcurl)
  kResolving,        // its own resolution of the name URL's host runs
  kAddressAttempts,  // trying the resolved addresses, pinned, one after another
  kEnded,            // the completion is posted
};

enum class RetryStep {
  kSameUrl,      // the same URL (or the same pinned address) again
  kNextUrl,      // drop the first URL, try the next
  kNextAddress,  // the next resolved address (dropping the one just tried, in address mode)
  kResolve,      // resolve the name URL's host and try its addresses
  kFinish,       // end with the result
};

struct RetryState {
  CommandPhase phase = CommandPhase::kUrlAttempts;
  int32_t attempts = 0;     // attempts made on the current URL or address
  int32_t retryLimit = 0;   // the request's retry limit, when nothing else is left to try
  size_t urls = 0;          // URLs still to try, the current one included
  size_t addresses = 0;     // addresses still to try, the current one included
  bool hasNameUrl = false;  // the first URL's host is a name (it can be resolved)
};

// A failed attempt is retried at most this many times when another URL or address waits.
constexpr int32_t kRetriesWithAlternatives = 1;

// result is the attempt's final (et, ec): an HTTP error status already wins over the libcurl code.
RetryStep NextStep(const RetryState& state, ResultCode result);
