/*
 * Routes the three clocks through one process-wide switch: each reader checks an atomic flag and,
 * while it is set, returns values held in a mutex-guarded global instead of asking the host.
 * ManualClock copies the host's current values into that global before it raises the flag, and its
 * destructor lowers the flag. Advance and the setters change only the held values, which readers
 * see only while the flag is up.
 */
#include "platform/Clock.h"

#include <atomic>
#include <mutex>

#include "platform/HostClock.h"

namespace platform {

namespace {

struct ManualState {
  std::mutex lock;
  uint32_t tick = 0;
  int64_t wall = 0;
  double perf = 0.0;
};

// The flag is read on every clock call; the values behind it only while a ManualClock lives.
std::atomic<bool> g_manualActive{false};
ManualState g_manual;

}  // namespace

uint32_t TickCount() {
  if (g_manualActive.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(g_manual.lock);
    return g_manual.tick;
  }
  return HostTickCount();
}

int64_t WallClockMs() {
  if (g_manualActive.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(g_manual.lock);
    return g_manual.wall;
  }
  return HostWallClockMs();
}

double PerformanceCounterMs() {
  if (g_manualActive.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(g_manual.lock);
    return g_manual.perf;
  }
  return HostPerformanceCounterMs();
}

ManualClock::ManualClock() {
  {
    std::lock_guard<std::mutex> guard(g_manual.lock);
    g_manual.tick = HostTickCount();
    g_manual.wall = HostWallClockMs();
    g_manual.perf = HostPerformanceCounterMs();
  }
  // Raised only after the seeding, so a reader that sees true never returns the zeros the state
  // starts with.
  g_manualActive.store(true, std::memory_order_release);
}

ManualClock::~ManualClock() { g_manualActive.store(false, std::memory_order_release); }

void ManualClock::Advance(int64_t ms) {
  std::lock_guard<std::mutex> guard(g_manual.lock);
  // The tick wraps like the host counter: from 0xFFFFFFF0, Advance(32) gives 0x10, and a negative
  // ms moves it back modulo 2^32.
  g_manual.tick += static_cast<uint32_t>(ms);
  g_manual.wall += ms;
  g_manual.perf += static_cast<double>(ms);
}

void ManualClock::SetTick(uint32_t tick) {
  std::lock_guard<std::mutex> guard(g_manual.lock);
  g_manual.tick = tick;
}

void ManualClock::SetWall(int64_t wallMs) {
  std::lock_guard<std::mutex> guard(g_manual.lock);
  g_manual.wall = wallMs;
}

void ManualClock::SetPerformanceCounter(double ms) {
  std::lock_guard<std::mutex> guard(g_manual.lock);
  g_manual.perf = ms;
}

}  // namespace platform
