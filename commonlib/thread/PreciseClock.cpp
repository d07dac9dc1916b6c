#include "commonlib/thread/PreciseClock.h"

#include <cmath>
#include <cstdint>
#include <mutex>

#include "platform/Clock.h"

namespace {

// The counter and the tick count disagreeing by more than this means one of them jumped.
constexpr double kCounterTickDriftMs = 500.0;
// The counter drifting this far from the wall clock since anchoring asks for a new anchor.
constexpr double kWallDriftMs = 31.25;
// Smaller steps back are absorbed; larger ones are real clock changes and are followed.
constexpr double kMaxAbsorbedStepBackMs = 2000.0;

struct PreciseClockState {
  std::mutex lock;
  bool calibrated = false;
  bool havePrevious = false;
  double previousPerf = 0.0;
  uint32_t previousTick = 0;
  double basePerf = 0.0;
  double baseWall = 0.0;
  double last = 0.0;
};

PreciseClockState& State() {
  static PreciseClockState state;
  return state;
}

void CheckCounterAgainstTicks(PreciseClockState& state, double perf) {
  const uint32_t tick = platform::TickCount();
  if (state.havePrevious) {
    const double perfElapsed = perf - state.previousPerf;
    const double tickElapsed = static_cast<double>(static_cast<uint32_t>(tick - state.previousTick));
    if (std::fabs(perfElapsed - tickElapsed) > kCounterTickDriftMs) state.calibrated = false;
  }
  state.havePrevious = true;
  state.previousPerf = perf;
  state.previousTick = tick;
}

}  // namespace

double PreciseClockSeconds() {
  PreciseClockState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  const double wall = static_cast<double>(platform::WallClockMs());
  const double perf = platform::PerformanceCounterMs();
  CheckCounterAgainstTicks(state, perf);
  if (!state.calibrated) {
    state.baseWall = static_cast<double>(platform::WallClockMs());
    state.basePerf = perf;
    state.calibrated = true;
  }
  if (std::fabs((perf - state.basePerf) - (wall - state.baseWall)) > kWallDriftMs) {
    state.calibrated = false;
  }
  const double t = perf - state.basePerf + state.baseWall;
  if (t < state.last && state.last - t < kMaxAbsorbedStepBackMs) return state.last / 1000.0;
  state.last = t;
  return t / 1000.0;
}
