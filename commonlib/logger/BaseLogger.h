#pragma once
// A logger builds one line per statement (level, time and tick, process and thread id, source
// location, message, CR LF) and hands it to its output. All work of one logger, building and
// writing, runs under its lock, so its lines never interleave. Logging never fails or throws.

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>

#include "commonlib/logger/LoggerSettings.h"

class BaseLogger {
 public:
  BaseLogger() = default;
  virtual ~BaseLogger();
  BaseLogger(const BaseLogger&) = delete;
  BaseLogger& operator=(const BaseLogger&) = delete;

  // Formats follow FormatW ("%s" takes a const wchar_t*).
  virtual void Log(int level, const wchar_t* format, ...);
  virtual void LogAt(int level, int line, const wchar_t* file, const wchar_t* format, ...);
  // The text is the message as it stands (no format).
  virtual void Info(const wchar_t* text);
  virtual void Error(const wchar_t* text);

  virtual bool IsEnabled() = 0;

  // Takes ownership; frees the record it replaces.
  void SetSettings(LoggerSettings* settings);

 protected:
  virtual void Write(const std::wstring& line) = 0;

  bool HasSettings();

 private:
  struct Location {
    const wchar_t* file;
    int line;
  };

  // location is null for lines without a source location. Nothing is formatted unless the
  // logger is enabled: the file logger receives every statement and drops it.
  void LogLine(int level, const Location* location, const wchar_t* format, va_list args);
  void LogText(int level, const wchar_t* text);
  std::wstring BuildHeader(int level, const Location* location) const;

  std::unique_ptr<LoggerSettings> m_settings;
  std::recursive_mutex m_lock;
  int m_entryCount = 0;
};
