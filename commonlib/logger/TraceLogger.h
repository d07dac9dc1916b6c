#pragma once
// Writes each line to the debugger output (standard error here), enabled from construction.

#include "commonlib/logger/BaseLogger.h"
#include "commonlib/logger/CSingleton.h"

class TraceLogger : public BaseLogger, public CSingleton<TraceLogger> {
 public:
  TraceLogger();

  bool IsEnabled() override;

 protected:
  void Write(const std::wstring& line) override;

 private:
  bool m_enabled = true;
};

template <>
TraceLogger& CSingleton<TraceLogger>::Instance();
