#pragma once
// Speed of one source: bytes counted between samples, and the mean of up to the last ten
// one-second rates. Main thread only.

#include <cstddef>
#include <cstdint>
#include <deque>

class SpeedMeter {
 public:
  SpeedMeter();

  void AddBytes(uint32_t count) { m_bytesSinceSample += count; }
  // Takes one sample and returns the new average speed in bytes per second.
  uint32_t Sample();
  uint32_t AverageSpeed() const { return m_averageSpeed; }

 private:
  static constexpr size_t kMaxSamples = 10;

  uint32_t m_bytesSinceSample = 0;
  uint32_t m_lastSampleTick = 0;
  uint32_t m_averageSpeed = 0;
  std::deque<double> m_samples;
};
