#pragma once
// What kvget does after one download attempt: finish, start again (resuming from the resume
// data), or give up. A pure function of the attempt's outcome, so the rule is one table.

#include <cstdint>

enum class KvgetStep { kDone, kRetry, kGiveUp };

struct KvgetAttempt {
  int et = 0;                   // the download's outcome
  int ec = 0;
  bool digestMismatch = false;  // it finished, but the file does not match --md5
  bool fresh = false;           // it began with neither the final file nor resume data
  int64_t size = 0;             // --size
  int retriesLeft = 0;
};

KvgetStep NextKvgetStep(const KvgetAttempt& attempt);

// False for causes that another attempt cannot change: the file is denied to us or another
// process is writing it.
bool RetryCanHelp(int et, int ec);
