// The command's retry policy as one table: where the command stands, how its attempt ended, and
// the step it must take.

#include "commonlib/http/HttpCommandRetry.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// With only one URL and no address, attempts up to this limit are retried; 3 > 2 moves on.
constexpr int32_t kRetryLimit = 2;  // the request's default
constexpr ResultCode kOk{kErrorTypeOk, 0};
constexpr ResultCode kRefused{kErrorTypeCurl, 7};
constexpr ResultCode kSslFailure{kErrorTypeCurl, 51};
constexpr ResultCode kTimeout{kErrorTypeUser, kUserTimeout};
constexpr ResultCode kNotFound{kErrorTypeHttp, 404};
constexpr ResultCode kServerError{kErrorTypeHttp, 500};

using Phase = CommandPhase;
using Step = RetryStep;

const char* Name(Step step) {
  switch (step) {
    case Step::kSameUrl: return "same URL";
    case Step::kNextUrl: return "next URL";
    case Step::kNextAddress: return "next address";
    case Step::kResolve: return "resolve";
    case Step::kFinish: return "finish";
  }
  return "?";
}

// attempts is the count already made on the current URL or address; urls and addresses count the
// current one with those still after it; nameUrl tells whether the host is a name that can be
// resolved rather than dotted numbers.
struct Case {
  const char* what;
  Phase phase;
  int32_t attempts;
  size_t urls;
  size_t addresses;
  bool nameUrl;
  ResultCode result;
  Step expected;
};

// Each table row is one RetryState and one result, and NextStep must return exactly the step in
// its last column.
TEST(HttpCommandRetry, NextStep) {
  // Rows are read as follows. Any other URL or waiting address cuts the retries on the current one
  // to a single retry. HTTP errors skip straight to the alternative. Without alternatives a name
  // host is resolved, while a dotted-number host or an exhausted address list finishes. In the
  // resolving phase a time-out retries the URL while its attempts stay within the limit.
  const Case cases[] = {
      // Success and results that are no transfer failure end the command wherever it stands.
      {"success", Phase::kUrlAttempts, 1, 1, 0, true, kOk, Step::kFinish},
      {"success with URLs left", Phase::kUrlAttempts, 1, 3, 0, true, kOk, Step::kFinish},
      {"success on an address", Phase::kAddressAttempts, 1, 0, 2, true, kOk, Step::kFinish},
      {"libcurl code 0", Phase::kUrlAttempts, 1, 2, 0, true, {kErrorTypeCurl, 0}, Step::kFinish},
      {"http type without a code", Phase::kUrlAttempts, 1, 2, 0, true, {kErrorTypeHttp, 0}, Step::kFinish},
      {"user error other than the time-out", Phase::kUrlAttempts, 1, 2, 0, true, {kErrorTypeUser, kUserNoResume},
       Step::kFinish},
      {"already started", Phase::kUrlAttempts, 1, 2, 2, true, {kErrorTypeUser, kUserAlreadyStarted}, Step::kFinish},
      {"system error", Phase::kAddressAttempts, 1, 0, 2, true, {kErrorTypeSys, 5}, Step::kFinish},

      // One URL: attempts 1 and 2 are retried, the third moves on.
      {"one URL, attempt 1 refused", Phase::kUrlAttempts, 1, 1, 0, true, kRefused, Step::kSameUrl},
      {"one URL, attempt 2 refused", Phase::kUrlAttempts, 2, 1, 0, true, kRefused, Step::kSameUrl},
      {"one URL, attempt 3 refused: resolve", Phase::kUrlAttempts, 3, 1, 0, true, kRefused, Step::kResolve},
      {"one URL, time-out is a failure", Phase::kUrlAttempts, 1, 1, 0, true, kTimeout, Step::kSameUrl},
      {"one URL, attempt 3 timed out: resolve", Phase::kUrlAttempts, 3, 1, 0, true, kTimeout, Step::kResolve},
      {"one URL, ssl failure is a failure", Phase::kUrlAttempts, 2, 1, 0, true, kSslFailure, Step::kSameUrl},
      {"dotted number host: no resolution", Phase::kUrlAttempts, 3, 1, 0, false, kRefused, Step::kFinish},
      {"dotted number host, attempt 2", Phase::kUrlAttempts, 2, 1, 0, false, kRefused, Step::kSameUrl},

      // HTTP errors are never retried on the same URL.
      {"404 on the only URL: resolve", Phase::kUrlAttempts, 1, 1, 0, true, kNotFound, Step::kResolve},
      {"500 on the only URL: resolve", Phase::kUrlAttempts, 1, 1, 0, true, kServerError, Step::kResolve},
      {"404 on a dotted number host", Phase::kUrlAttempts, 1, 1, 0, false, kNotFound, Step::kFinish},
      {"404 with a URL left", Phase::kUrlAttempts, 1, 2, 0, true, kNotFound, Step::kNextUrl},
      {"404 on an address", Phase::kAddressAttempts, 1, 0, 2, true, kNotFound, Step::kNextAddress},
      {"404 on the last address", Phase::kAddressAttempts, 1, 0, 1, true, kNotFound, Step::kFinish},

      // Several URLs: one retry each (limit 1), then the next URL.
      {"two URLs, attempt 1 refused", Phase::kUrlAttempts, 1, 2, 0, true, kRefused, Step::kSameUrl},
      {"two URLs, attempt 2 refused", Phase::kUrlAttempts, 2, 2, 0, true, kRefused, Step::kNextUrl},
      {"two URLs, attempt 2 timed out", Phase::kUrlAttempts, 2, 2, 0, false, kTimeout, Step::kNextUrl},
      {"last of several URLs, attempt 3", Phase::kUrlAttempts, 3, 1, 0, true, kRefused, Step::kResolve},

      // Address attempts: one retry per address, then the next; exhausted addresses end it.
      {"address 1 of 2, attempt 1", Phase::kAddressAttempts, 1, 0, 2, true, kRefused, Step::kSameUrl},
      {"address 1 of 2, attempt 2", Phase::kAddressAttempts, 2, 0, 2, true, kRefused, Step::kNextAddress},
      {"last address, attempt 1", Phase::kAddressAttempts, 1, 0, 1, true, kRefused, Step::kSameUrl},
      {"last address, attempt 2: no second resolution", Phase::kAddressAttempts, 2, 0, 1, true, kRefused,
       Step::kFinish},
      {"last address timed out twice", Phase::kAddressAttempts, 2, 0, 1, true, kTimeout, Step::kFinish},
      {"address list empty in address mode", Phase::kAddressAttempts, 3, 0, 0, true, kRefused, Step::kFinish},

      // Addresses waiting outside address mode count as alternatives, none is dropped.
      {"URL phase with an address waiting, attempt 2", Phase::kUrlAttempts, 2, 1, 1, true, kRefused,
       Step::kNextAddress},
      {"URL phase with an address waiting, attempt 1", Phase::kUrlAttempts, 1, 1, 1, true, kRefused,
       Step::kSameUrl},

      // The last attempt's time-out ends the resolving wait: the URL is retried from its count 0.
      {"time-out while resolving", Phase::kResolving, 0, 1, 0, true, kTimeout, Step::kSameUrl},
      {"time-out while resolving, retries used up", Phase::kResolving, 3, 1, 0, true, kTimeout, Step::kResolve},
  };
  for (const Case& c : cases) {
    // Only the fields a row names are set; the rest keep RetryState's defaults.
    RetryState state;
    state.phase = c.phase;
    state.attempts = c.attempts;
    state.retryLimit = kRetryLimit;
    state.urls = c.urls;
    state.addresses = c.addresses;
    state.hasNameUrl = c.nameUrl;
    const Step step = NextStep(state, c.result);
    EXPECT_EQ(step, c.expected) << c.what << ": got " << Name(step) << ", expected " << Name(c.expected);
  }
}

TEST(HttpCommandRetry, TheRetryLimitAppliesOnlyWithoutAlternatives) {
  struct LimitCase {
    int32_t retryLimit;
    int32_t attempts;
    size_t urls;
    Step expected;
  };
  // With no other URL, attempts above the limit end the command: limit 0 finishes at attempt 1,
  // limit 4 retries at 4 and finishes at 5. With two URLs the next URL comes after one retry
  // whatever the limit, even with limit 0, where attempt 1 is still retried.
  const LimitCase cases[] = {
      {0, 1, 1, Step::kFinish},  {0, 0, 1, Step::kSameUrl}, {4, 4, 1, Step::kSameUrl},
      {4, 5, 1, Step::kFinish},  {4, 2, 2, Step::kNextUrl}, {0, 1, 2, Step::kSameUrl},
  };
  for (const LimitCase& c : cases) {
    RetryState state;
    // Phase, addresses and hasNameUrl stay at RetryState's defaults here, so the rows that finish
    // show that no resolve step is taken with those defaults.
    state.attempts = c.attempts;
    state.retryLimit = c.retryLimit;
    state.urls = c.urls;
    EXPECT_EQ(NextStep(state, kRefused), c.expected) << c.retryLimit << " " << c.attempts << " " << c.urls;
  }
}

}  // namespace
