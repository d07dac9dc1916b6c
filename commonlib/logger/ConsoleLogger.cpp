#include "commonlib/logger/ConsoleLogger.h"

#include "commonlib/util/StringUtils.h"
#include "platform/DebugOutput.h"

template <>
ConsoleLogger& CSingleton<ConsoleLogger>::Instance() {
  // Never destroyed: destructors of other objects at exit, and threads still running then, log.
  static ConsoleLogger* const instance = new ConsoleLogger;
  return *instance;
}

ConsoleLogger::ConsoleLogger() { SetSettings(new LoggerSettings); }

bool ConsoleLogger::IsEnabled() { return HasSettings() && m_enabled; }

void ConsoleLogger::Write(const std::wstring& line) {
  if (!IsEnabled()) return;
  platform::WriteConsoleLine(WideToUtf8(line));
}
