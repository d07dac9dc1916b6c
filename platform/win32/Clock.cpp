#include "platform/Clock.h"

#include <windows.h>

#include <atomic>
#include <mutex>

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

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;  // 1970-01-01 in 100-ns since 1601


int64_t RealWall() {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  const uint64_t units = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>(units - kUnixEpochAsFileTime) / 10000;
}

double RealPerf() {
  static const double frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / frequency;
}

// The tick count runs on the same counter, so the two agree as they do on every host.
uint32_t RealTick() { return static_cast<uint32_t>(static_cast<uint64_t>(RealPerf())); }

}  // namespace

uint32_t TickCount() {
  if (g_manualActive.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(g_manual.lock);
    return g_manual.tick;
  }
  return RealTick();
}

int64_t WallClockMs() {
  if (g_manualActive.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(g_manual.lock);
    return g_manual.wall;
  }
  return RealWall();
}

double PerformanceCounterMs() {
  if (g_manualActive.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(g_manual.lock);
    return g_manual.perf;
  }
  return RealPerf();
}

ManualClock::ManualClock() {
  {
    std::lock_guard<std::mutex> guard(g_manual.lock);
    g_manual.tick = RealTick();
    g_manual.wall = RealWall();
    g_manual.perf = RealPerf();
  }
  g_manualActive.store(true, std::memory_order_release);
}

ManualClock::~ManualClock() { g_manualActive.store(false, std::memory_order_release); }

void ManualClock::Advance(int64_t ms) {
  std::lock_guard<std::mutex> guard(g_manual.lock);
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
