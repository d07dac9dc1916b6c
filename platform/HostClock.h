#pragma once
// The host's own clocks behind platform/Clock.h, one set per backend; Clock.cpp puts the
// ManualClock in front of them.

#include <cstdint>

namespace platform {

// Milliseconds of a monotonic clock, wrapping at 2^32.
uint32_t HostTickCount();
// Milliseconds since 1970-01-01 UTC.
int64_t HostWallClockMs();
// Milliseconds of the precise monotonic counter.
double HostPerformanceCounterMs();

}  // namespace platform
