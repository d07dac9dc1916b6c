#pragma once
// Calendar time in the host's time zone.

#include <cstdint>

namespace platform {

struct LocalTimeParts {
  int year = 0;    // e.g. 2017
  int month = 0;   // 1-12
  int day = 0;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-60
};

// Breaks a wall-clock time (milliseconds since 1 January 1970 UTC, see WallClockMs) into local
// calendar parts. False when the host cannot represent the time.
bool ToLocalTime(int64_t wallMs, LocalTimeParts* parts);

}  // namespace platform
