// Which block in flight is taken from its source: a table of task states.

#include <gtest/gtest.h>

#include <string>

#include "commonlib/SlowSourceRule.h"

namespace {

using Source = SlowSourceRule::Source;
// What Pick returns when no block should be taken.
constexpr size_t kNone = SlowSourceRule::kNone;
constexpr uint32_t kHeld = SlowSourceRule::kMinHeldMs;

// Fields in order: whether the source has a block in flight, how many ms it has held it, and its
// speed. An idle source gives the speed of its last block.
Source Busy(uint32_t speed, uint32_t heldMs = kHeld) { return {true, heldMs, speed}; }
Source Idle(uint32_t lastBlockSpeed) { return {false, 0, lastBlockSpeed}; }

struct Case {
  std::string name;
  SlowSourceRule::State state;
  size_t expected;
};

// Pick returns a busy source's index only when no free range is left, some source is idle, the
// block has been held at least kMinHeldMs, and its speed is under a tenth of the fastest source,
// busy or idle. Of several such blocks the slowest is picked, 20 over 300.
TEST(SlowSourceRuleTest, PicksOnlyAStarvingBlockWhileAnotherSourceWaits) {
  const Case cases[] = {
      {"trickle beside an idle fast source", {false, {Idle(5000000), Busy(1)}}, 1},
      {"free range left: the idle source takes that", {true, {Idle(5000000), Busy(1)}}, kNone},
      {"no idle source", {false, {Busy(5000000), Busy(1)}}, kNone},
      {"held too short for its average to count", {false, {Idle(5000000), Busy(1, kHeld - 1)}}, kNone},
      {"held exactly long enough", {false, {Idle(5000000), Busy(0, kHeld)}}, 1},
      {"every source equally slow", {false, {Idle(1000), Busy(1000), Busy(1000)}}, kNone},
      {"a tenth of the fastest is not slow", {false, {Idle(10000), Busy(1000)}}, kNone},
      {"just under a tenth", {false, {Idle(10000), Busy(999)}}, 1},
      {"the fastest may be busy", {false, {Busy(8000000), Idle(0), Busy(2)}}, 2},
      {"nothing moves anywhere", {false, {Idle(0), Busy(0)}}, kNone},
      {"the slowest of two slow ones", {false, {Busy(300), Idle(9000000), Busy(20), Busy(4000000)}}, 2},
      {"no sources", {false, {}}, kNone},
      {"speeds near the top of the range", {false, {Idle(4000000000u), Busy(399999999)}}, 1},
  };
  for (const Case& c : cases) {
    // Names the row in any failure message.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SlowSourceRule::Pick(c.state), c.expected);
  }
}

}  // namespace
