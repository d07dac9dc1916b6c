#include "commonlib/thread/PreciseClock.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace {

constexpr int64_t kDayMs = 86400000;
// Values are seconds with millisecond steps; a tenth of a millisecond tells them apart.
constexpr double kTolerance = 0.0001;

class PreciseClockTest : public ::testing::Test {
 protected:
  // The clock keeps its state for the whole process. A step far below everything it returned
  // before is always followed, so every test starts anchored at a known wall time.
  void SetUp() override {
    const int64_t fresh = static_cast<int64_t>(PreciseClockSeconds() * 1000) - kDayMs;
    m_clock.SetWall(fresh);
    PreciseClockSeconds();  // notices the step
    ASSERT_NEAR(PreciseClockSeconds(), static_cast<double>(fresh) / 1000.0, kTolerance);
  }

  static double WallSeconds() { return static_cast<double>(platform::WallClockMs()) / 1000.0; }

  platform::ManualClock m_clock;
};

TEST_F(PreciseClockTest, FollowsTheWallClockAsTimePasses) {
  const double start = PreciseClockSeconds();
  for (int i = 1; i <= 5; ++i) {
    m_clock.Advance(7);
    EXPECT_NEAR(PreciseClockSeconds(), start + 0.007 * i, kTolerance);
  }
  EXPECT_NEAR(PreciseClockSeconds(), WallSeconds(), kTolerance);
}

TEST_F(PreciseClockTest, SmallStepsBackAreHeldAndLargeOnesFollowed) {
  struct Case {
    int64_t backMs;  // negative: a step forward
    bool held;
  };
  const Case cases[] = {{1000, true}, {1999, true}, {2000, false}, {5000, false}, {-3000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backMs);
    const double before = PreciseClockSeconds();
    m_clock.SetWall(platform::WallClockMs() - c.backMs);
    // The call that notices the step still answers from the old anchor.
    EXPECT_NEAR(PreciseClockSeconds(), before, kTolerance);
    if (!c.held) {
      EXPECT_NEAR(PreciseClockSeconds(), WallSeconds(), kTolerance);
      continue;
    }
    EXPECT_NEAR(PreciseClockSeconds(), before, kTolerance);
    m_clock.Advance(c.backMs - 1);
    EXPECT_NEAR(PreciseClockSeconds(), before, kTolerance) << "just before real time catches up";
    m_clock.Advance(2);
    EXPECT_NEAR(PreciseClockSeconds(), before + 0.001, kTolerance);
    EXPECT_NEAR(PreciseClockSeconds(), WallSeconds(), kTolerance);
  }
}

TEST_F(PreciseClockTest, CounterLeapAgainstTheTickCountReanchorsAtOnce) {
  const double before = PreciseClockSeconds();
  // The performance counter leaps a second while neither ticks nor wall time move.
  m_clock.SetPerformanceCounter(platform::PerformanceCounterMs() + 1000);
  EXPECT_NEAR(PreciseClockSeconds(), before, kTolerance);
  m_clock.Advance(10);
  EXPECT_NEAR(PreciseClockSeconds(), before + 0.010, kTolerance);
}

TEST_F(PreciseClockTest, SmallCounterDriftIsToleratedLargerDriftReanchors) {
  const double start = PreciseClockSeconds();
  // 20 ms of drift between counter and wall clock stays within the tolerance.
  m_clock.SetPerformanceCounter(platform::PerformanceCounterMs() + 20);
  m_clock.SetTick(platform::TickCount() + 20);
  EXPECT_NEAR(PreciseClockSeconds(), start + 0.020, kTolerance);
  EXPECT_NEAR(PreciseClockSeconds(), start + 0.020, kTolerance);
  // 40 ms more is beyond it: answered once from the old anchor, then re-anchored to the wall.
  m_clock.SetPerformanceCounter(platform::PerformanceCounterMs() + 40);
  m_clock.SetTick(platform::TickCount() + 40);
  EXPECT_NEAR(PreciseClockSeconds(), start + 0.060, kTolerance);
  m_clock.Advance(100);
  EXPECT_NEAR(PreciseClockSeconds(), WallSeconds(), kTolerance);
}

}  // namespace
