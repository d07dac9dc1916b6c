#pragma once
// When a block in flight is taken from its source: a source that trickles (a byte a second keeps
// its transfer alive for ever) would otherwise hold the last blocks while the other sources sit
// idle. Pure: the task gathers the state, the rule names the source, the task fails it.

#include <cstddef>
#include <cstdint>
#include <vector>

class SlowSourceRule {
 public:
  // The meter averages ten one-second samples, so a block held this long is judged on its own
  // bytes; and it is past the source's inactivity time-out, so a source that stalls outright
  // retries by itself first.
  static constexpr uint32_t kMinHeldMs = 20000;
  // A source is slow when it reaches less than a tenth of the fastest source's speed.
  static constexpr uint32_t kSlowRatio = 10;
  static constexpr size_t kNone = static_cast<size_t>(-1);

  struct Source {
    bool busy = false;
    // How long the source has held its current block (busy sources only).
    uint32_t heldMs = 0;
    // Bytes per second: the meter's average for a busy source, the speed of its last completed
    // block for an idle one (its meter decays to zero while it waits).
    uint32_t speed = 0;
  };

  struct State {
    // Some range of the gaps is in no block: an idle source takes that instead.
    bool freeRangeLeft = false;
    std::vector<Source> sources;
  };

  // The index of the slowest source whose block should go back to the free ranges, or kNone.
  static size_t Pick(const State& state);
};
