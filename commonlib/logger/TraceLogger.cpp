#include "commonlib/logger/TraceLogger.h"

#include "commonlib/util/StringUtils.h"
#include "platform/DebugOutput.h"

template <>
TraceLogger& CSingleton<TraceLogger>::Instance() {
  // Never destroyed: destructors of other objects at exit, and threads still running then, log.
  static TraceLogger* const instance = new TraceLogger;
  return *instance;
}

TraceLogger::TraceLogger() { SetSettings(new LoggerSettings); }

bool TraceLogger::IsEnabled() { return HasSettings() && m_enabled; }

void TraceLogger::Write(const std::wstring& line) {
  if (!IsEnabled()) return;
  platform::WriteDebugLine(WideToUtf8(line));
}
