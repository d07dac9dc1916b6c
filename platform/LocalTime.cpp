#include "platform/LocalTime.h"

#include "platform/HostLocalTime.h"

namespace platform {

bool ToLocalTime(int64_t wallMs, LocalTimeParts* parts) {
  // Floor division, so times before 1970 land in the right second.
  int64_t seconds = wallMs / 1000;
  if (wallMs % 1000 < 0) --seconds;
  return HostLocalTime(seconds, parts);
}

}  // namespace platform
