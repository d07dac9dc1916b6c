/*
 * Picks the slowest busy source to fail, but only when nothing is free to hand out and some source
 * is idle.
 */
#include "commonlib/SlowSourceRule.h"

#include <algorithm>

size_t SlowSourceRule::Pick(const State& state) {
  if (state.freeRangeLeft) return kNone;
  const bool idle = std::any_of(state.sources.begin(), state.sources.end(), [](const Source& s) { return !s.busy; });
  if (!idle) return kNone;
  uint32_t fastest = 0;
  // The fastest speed includes idle sources, which report the speed of their last completed block.
  for (const Source& source : state.sources) fastest = std::max(fastest, source.speed);
  size_t picked = kNone;
  for (size_t i = 0; i < state.sources.size(); ++i) {
    const Source& source = state.sources[i];
    if (!source.busy || source.heldMs < kMinHeldMs) continue;
    // The product is widened to 64 bits; with the fastest at 100000, a source at 9000 (90000)
    // counts as slow and one at 10000 does not.
    if (static_cast<uint64_t>(source.speed) * kSlowRatio >= fastest) continue;
    if (picked == kNone || source.speed < state.sources[picked].speed) picked = i;
  }
  return picked;
}
