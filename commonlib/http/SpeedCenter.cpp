/*
 * A byte counter guarded by one mutex. It adds only while switched on.
 */
#include "commonlib/http/SpeedCenter.h"

void CSpeedCenter::AddDownloadSize(uint64_t size) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_enabled) return;
  // Bytes received while switched off are lost. They are not counted later.
  m_counted += size;
}

void CSpeedCenter::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_enabled = enabled;
}

bool CSpeedCenter::IsEnabled() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_enabled;
}

uint64_t CSpeedCenter::CountedBytes() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_counted;
}
