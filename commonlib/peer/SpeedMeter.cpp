/*
 * Counts bytes between samples and averages the per-second rates of the last ten samples.
 */
#include "commonlib/peer/SpeedMeter.h"

#include "platform/Clock.h"

SpeedMeter::SpeedMeter() : m_lastSampleTick(platform::TickCount()) {}

uint32_t SpeedMeter::Sample() {
  if (m_lastSampleTick == 0) return 0;
  const uint32_t now = platform::TickCount();
  const uint32_t dt = now - m_lastSampleTick;
  m_lastSampleTick = now;
  // This rate is in bytes per millisecond and is scaled to per second below: 5000 bytes over 500
  // ms gives 10, which is stored as 10000.
  const double rate = dt == 0 ? 0.0 : static_cast<double>(m_bytesSinceSample) / dt;
  m_bytesSinceSample = 0;
  m_samples.push_back(rate * 1000);
  if (m_samples.size() > kMaxSamples) m_samples.pop_front();
  double sum = 0;
  for (double sample : m_samples) sum += sample;
  m_averageSpeed = static_cast<uint32_t>(sum / static_cast<double>(m_samples.size()));
  return m_averageSpeed;
}
