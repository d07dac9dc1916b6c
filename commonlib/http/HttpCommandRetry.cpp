#include "commonlib/http/HttpCommandRetry.h"

namespace {

// Only a transfer that failed (or went silent) is worth the same URL again.
bool IsTransferFailure(ResultCode result) {
  return (result.et == kErrorTypeCurl && result.ec != 0) ||
         (result.et == kErrorTypeUser && result.ec == kUserTimeout);
}

}  // namespace

RetryStep NextStep(const RetryState& state, ResultCode result) {
  const bool failed = IsTransferFailure(result);
  // An HTTP error status is not retried on the same URL, but another URL or address may serve.
  const bool moveOn = failed || (result.et == kErrorTypeHttp && result.ec != 0);
  const bool alternatives = state.urls > 1 || state.addresses > 0;
  const int32_t limit = alternatives ? kRetriesWithAlternatives : state.retryLimit;
  if (failed && state.attempts <= limit) return RetryStep::kSameUrl;
  if (moveOn && state.urls > 1) return RetryStep::kNextUrl;
  if (!moveOn || !state.hasNameUrl) return RetryStep::kFinish;
  const bool addressMode = state.phase == CommandPhase::kAddressAttempts;
  // In address mode the first address is the one that just failed.
  const size_t untried = addressMode && state.addresses > 0 ? state.addresses - 1 : state.addresses;
  if (untried > 0) return RetryStep::kNextAddress;
  // Resolved once per run: exhausted addresses end the command.
  if (!addressMode) return RetryStep::kResolve;
  return RetryStep::kFinish;
}
