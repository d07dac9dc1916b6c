#include "tools/kvget/KvgetRetryRule.h"

#include "commonlib/http/ResultCode.h"
#include "platform/Errors.h"

bool RetryCanHelp(int et, int ec) {
  if (et != kErrorTypeSys) return true;
  return ec != platform::kErrorAccessDenied && ec != platform::kErrorSharingViolation;
}

KvgetStep NextKvgetStep(const KvgetAttempt& attempt) {
  const bool failed = attempt.et != 0 || attempt.ec != 0;
  if (!failed && !attempt.digestMismatch) return KvgetStep::kDone;
  if (attempt.retriesLeft <= 0 || attempt.size <= 0) return KvgetStep::kGiveUp;
  if (failed) return RetryCanHelp(attempt.et, attempt.ec) ? KvgetStep::kRetry : KvgetStep::kGiveUp;
  // A resumed or already present file may hold damaged bytes that a fresh download replaces; a
  // fresh download that still mismatches will mismatch again.
  return attempt.fresh ? KvgetStep::kGiveUp : KvgetStep::kRetry;
}
