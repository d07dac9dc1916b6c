/*
 * Builds one log line from a level tag, optional timestamp, pid, tid and source location, then the
 * message, and passes it to the subclass's Write. Each entry point takes the recursive lock,
 * counts itself in m_entryCount for as long as it runs, asks IsEnabled, and formats only when
 * enabled. The settings flags choose the header elements, and lineEnd decides whether CR LF ends
 * the line.
 */
#include "commonlib/logger/BaseLogger.h"

#include "commonlib/util/StringUtils.h"
#include "platform/Clock.h"
#include "platform/LocalTime.h"
#include "platform/Process.h"
#include "platform/Thread.h"

namespace {

constexpr int kLevelInfo = 0;
constexpr int kLevelErro = 2;
// Location elements longer than this are cut to fit.
constexpr size_t kLocationLimit = 2047;  // a 2,048-character buffer with its NUL

const wchar_t* LevelTag(int level) {
  switch (level) {
    case 0: return L"INFO";
    case 1: return L"WARN";
    case 2: return L"ERRO";
    // An unknown level gets no tag element at all.
    default: return nullptr;
  }
}

std::wstring TimestampElement() {
  platform::LocalTimeParts now;
  std::wstring calendar;
  // If conversion to local time fails, the calendar part is left out. The tick part is always
  // written.
  if (platform::ToLocalTime(platform::WallClockMs(), &now)) {
    calendar = FormatW(L"[%04d-%02d-%02d %02d:%02d:%02d]", now.year, now.month, now.day, now.hour,
                       now.minute, now.second);
  }
  return FormatW(L"%s[tick:%u]", calendar.c_str(), platform::TickCount());
}

}  // namespace

BaseLogger::~BaseLogger() = default;

void BaseLogger::SetSettings(LoggerSettings* settings) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // reset frees the settings it replaces.
  m_settings.reset(settings);
}

bool BaseLogger::HasSettings() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_settings != nullptr;
}

void BaseLogger::Log(int level, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  LogLine(level, nullptr, format, args);
  va_end(args);
}

void BaseLogger::LogAt(int level, int line, const wchar_t* file, const wchar_t* format, ...) {
  // A null file becomes an empty name, so "%s" never receives null.
  const Location location{file ? file : L"", line};
  va_list args;
  va_start(args, format);
  LogLine(level, &location, format, args);
  va_end(args);
}

void BaseLogger::Info(const wchar_t* text) { LogText(kLevelInfo, text); }

void BaseLogger::Error(const wchar_t* text) { LogText(kLevelErro, text); }

void BaseLogger::LogLine(int level, const Location* location, const wchar_t* format,
                         va_list args) {
  // Recursive, so IsEnabled or Write may log again on the same thread without deadlocking.
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  ++m_entryCount;
  if (IsEnabled()) {
    std::wstring line = BuildHeader(level, location);
    line += FormatWV(format, args);
    if (m_settings->lineEnd) line += L"\r\n";
    Write(line);
  }
  --m_entryCount;
}

void BaseLogger::LogText(int level, const wchar_t* text) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  ++m_entryCount;
  if (IsEnabled()) {
    std::wstring line = BuildHeader(level, nullptr);
    // A null text gives a line with a header only.
    if (text) line += text;
    if (m_settings->lineEnd) line += L"\r\n";
    Write(line);
  }
  --m_entryCount;
}

std::wstring BaseLogger::BuildHeader(int level, const Location* location) const {
  std::wstring header;
  // "%4s" pads to width four, which every defined tag already has.
  if (const wchar_t* tag = LevelTag(level)) header += FormatW(L"[%4s]", tag);
  const int32_t flags = m_settings->flags;
  // Elements are added in a fixed order: tag, time and tick, pid, tid, location.
  if (flags & LoggerSettings::kTimestamp) header += TimestampElement();
  if (flags & LoggerSettings::kProcessId) {
    header += FormatW(L"[pid:%d]", static_cast<int>(platform::CurrentProcessId()));
  }
  if (flags & LoggerSettings::kThreadId) {
    header += FormatW(L"[tid:%d]", static_cast<int>(platform::CurrentThreadId()));
  }
  if (location) {
    std::wstring element = FormatW(L"[%s:%d]", location->file, location->line);
    if (element.size() > kLocationLimit) element.resize(kLocationLimit);
    header += element;
  }
  return header;
}
