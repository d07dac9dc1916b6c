#include "platform/LocalTime.h"

#include <windows.h>

namespace platform {

bool ToLocalTime(int64_t wallMs, LocalTimeParts* parts) {
  constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;
  // Floor division, so times before 1970 land in the right second.
  int64_t seconds = wallMs / 1000;
  if (wallMs % 1000 < 0) --seconds;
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
