#pragma once
// Writes each line to the process's standard output when enabled; it never is in the installer.

#include "commonlib/logger/BaseLogger.h"
#include "commonlib/logger/CSingleton.h"

class ConsoleLogger : public BaseLogger, public CSingleton<ConsoleLogger> {
 public:
  ConsoleLogger();

  bool IsEnabled() override;

 protected:
  void Write(const std::wstring& line) override;

 private:
  bool m_enabled = false;
};

template <>
ConsoleLogger& CSingleton<ConsoleLogger>::Instance();
