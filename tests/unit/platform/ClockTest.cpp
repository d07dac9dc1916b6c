/*
 * Checks the three clocks the platform layer gives: a 32-bit tick count, wall time in
 * milliseconds, and a fractional performance counter. They are tested against std::chrono and
 * against each other. While a ManualClock lives, it replaces all three, for other threads too.
 * Advance moves all three together, while each setter moves one. Once the clock goes out of scope,
 * reads return to real time.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// One sample of all three clocks, taken back to back.
struct Reading {
  uint32_t tick;
  int64_t wall;
  double perf;
};

Reading Read() { return {platform::TickCount(), platform::WallClockMs(), platform::PerformanceCounterMs()}; }

TEST(ClockTest, RealClocksAgreeWithTheStandardLibrary) {
  const int64_t systemMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  EXPECT_NEAR(static_cast<double>(platform::WallClockMs()), static_cast<double>(systemMs), 1000.0);
  const double perf = platform::PerformanceCounterMs();
  const uint32_t tick = platform::TickCount();
  // The tick count is the same monotonic clock, cut to 32 bits.
  EXPECT_LE(static_cast<uint32_t>(tick - static_cast<uint32_t>(static_cast<uint64_t>(perf))), 1000u);
  EXPECT_GE(platform::PerformanceCounterMs(), perf);
}

TEST(ClockTest, ManualClockDrivesEveryThreadUntilItGoes) {
  Reading start{};
  {
    platform::ManualClock clock;
    start = Read();
    clock.Advance(1500);
    Reading seen{};
    std::thread([&] { seen = Read(); }).join();
    EXPECT_EQ(seen.tick, start.tick + 1500);
    EXPECT_EQ(seen.wall, start.wall + 1500);
    EXPECT_DOUBLE_EQ(seen.perf, start.perf + 1500);

    clock.SetWall(42);
    clock.SetPerformanceCounter(7.5);
    EXPECT_EQ(platform::WallClockMs(), 42);
    EXPECT_DOUBLE_EQ(platform::PerformanceCounterMs(), 7.5);
    EXPECT_EQ(platform::TickCount(), start.tick + 1500) << "each setter moves its own clock only";

    // 0xFFFFFFF0 + 0x20 is 0x100000010, and cut to 32 bits that leaves 0x10.
    clock.SetTick(0xFFFFFFF0u);
    clock.Advance(0x20);
    EXPECT_EQ(platform::TickCount(), 0x10u) << "the tick count wraps";
  }
  // Real time again: the wall clock is back near the real time, not at 42 + 32.
  EXPECT_GT(platform::WallClockMs(), start.wall - 1000);
}

}  // namespace
