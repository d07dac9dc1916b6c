/*
 * Reads the kernel's monotonic and wall clocks in nanoseconds and scales them to milliseconds.
 */
#include <time.h>

#include "platform/HostClock.h"

namespace platform {

namespace {

int64_t ReadNs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

// The cast keeps the low 32 bits, so the tick count wraps after about 49.7 days.
uint32_t HostTickCount() { return static_cast<uint32_t>(ReadNs(CLOCK_MONOTONIC) / 1000000LL); }
int64_t HostWallClockMs() { return ReadNs(CLOCK_REALTIME) / 1000000LL; }
double HostPerformanceCounterMs() { return static_cast<double>(ReadNs(CLOCK_MONOTONIC)) / 1e6; }

}  // namespace platform
