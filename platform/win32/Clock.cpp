#include <windows.h>

#include <cstdint>

#include "platform/HostClock.h"

namespace platform {

namespace {

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;  // 1970-01-01 in 100-ns since 1601

}  // namespace

int64_t HostWallClockMs() {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  const uint64_t units = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>(units - kUnixEpochAsFileTime) / 10000;
}

double HostPerformanceCounterMs() {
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
uint32_t HostTickCount() { return static_cast<uint32_t>(static_cast<uint64_t>(HostPerformanceCounterMs())); }

}  // namespace platform
