/*
 * Converts Unix seconds to local calendar fields through localtime_r, and fails when the host
 * cannot represent the time.
 */
#include <time.h>

#include "platform/HostLocalTime.h"

namespace platform {

bool HostLocalTime(int64_t seconds, LocalTimeParts* parts) {
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return false;
  // tm counts years from 1900 and months from zero.
  parts->year = local.tm_year + 1900;
  parts->month = local.tm_mon + 1;
  parts->day = local.tm_mday;
  parts->hour = local.tm_hour;
  parts->minute = local.tm_min;
  parts->second = local.tm_sec;
  return true;
}

}  // namespace platform
