#pragma once
// Clocks of the host. Time-dependent code reads time only through these functions, so tests can
// drive it with a ManualClock instead of sleeping.

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, as an unsigned 32-bit value that wraps (about 49.7 days).
uint32_t TickCount();

// Wall clock: milliseconds since 1 January 1970 UTC. May step back or forward when the system
// time is changed.
int64_t WallClockMs();

// High-resolution monotonic counter in milliseconds (with fractions).
double PerformanceCounterMs();

// While a ManualClock exists, the three clocks above read from it in every thread. At most one
// exists at a time. It starts at the real current values and moves only when told.
class ManualClock {
 public:
  ManualClock();
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  // Moves all three clocks forward together.
  void Advance(int64_t ms);
  void SetTick(uint32_t tick);
  void SetWall(int64_t wallMs);
  void SetPerformanceCounter(double ms);
};

}  // namespace platform
