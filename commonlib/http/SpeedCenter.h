#pragma once
// Download-speed limiter of a workshop. It starts switched off and nothing switches it on, so
// AddDownloadSize returns at once and never delays a transfer.

#include <cstdint>
#include <mutex>

class CSpeedCenter {
 public:
  // Transfer thread: the size of one received chunk.
  void AddDownloadSize(uint64_t size);

  void SetEnabled(bool enabled);
  bool IsEnabled() const;
  // Bytes counted while the limiter was switched on.
  uint64_t CountedBytes() const;

 private:
  mutable std::mutex m_lock;
  bool m_enabled = false;
  uint64_t m_counted = 0;
};
