/*
 * Converts Unix seconds to local calendar fields. The seconds become FILETIME units, are split
 * into UTC fields, and are then shifted by the current time zone's rules.
 */
#include <windows.h>

#include "platform/HostLocalTime.h"

namespace platform {

bool HostLocalTime(int64_t seconds, LocalTimeParts* parts) {
  constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;
  // Seconds 0 give exactly the epoch constant. Times earlier than the FILETIME origin go negative
  // and are refused.
  const int64_t units = seconds * 10000000LL + kUnixEpochAsFileTime;
  if (units < 0) return false;
  FILETIME utc{static_cast<DWORD>(units & 0xFFFFFFFF), static_cast<DWORD>(units >> 32)};
  SYSTEMTIME utcParts{};
  SYSTEMTIME local{};
  if (!FileTimeToSystemTime(&utc, &utcParts) || !SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &local)) {
    return false;
  }
  parts->year = local.wYear;
  parts->month = local.wMonth;
  parts->day = local.wDay;
  parts->hour = local.wHour;
  parts->minute = local.wMinute;
  parts->second = local.wSecond;
  return true;
}

}  // namespace platform
