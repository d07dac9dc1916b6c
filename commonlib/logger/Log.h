#pragma once
// How the system logs: every statement goes to the file logger with its source location and to
// the trace logger without it, with the same level, format and arguments. Formats are wide and
// follow FormatW's rules ("%s" takes a const wchar_t*).

#include "commonlib/logger/FileLogger.h"
#include "commonlib/logger/TraceLogger.h"

enum LogLevel { kLogInfo = 0, kLogWarn = 1, kLogErro = 2 };

// __FILE__ is relative to the source root (the build maps the prefix away).
#define KV_WIDEN2(x) L##x
#define KV_WIDEN(x) KV_WIDEN2(x)

#define KV_LOG(level, format, ...)                                                           \
  do {                                                                                       \
    CSingleton<FileLogger>::Instance().LogAt((level), __LINE__, KV_WIDEN(__FILE__), (format), \
                                             ##__VA_ARGS__);                                 \
    CSingleton<TraceLogger>::Instance().Log((level), (format), ##__VA_ARGS__);                \
  } while (0)

#define LOG_INFO(format, ...) KV_LOG(kLogInfo, format, ##__VA_ARGS__)
#define LOG_WARN(format, ...) KV_LOG(kLogWarn, format, ##__VA_ARGS__)
#define LOG_ERRO(format, ...) KV_LOG(kLogErro, format, ##__VA_ARGS__)
