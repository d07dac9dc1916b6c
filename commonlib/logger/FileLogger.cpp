#include "commonlib/logger/FileLogger.h"

#include <string>

#include "commonlib/util/StringUtils.h"

template <>
FileLogger& CSingleton<FileLogger>::Instance() {
  // Never destroyed: destructors of other objects at exit, and threads still running then, log.
  static FileLogger* const instance = new FileLogger;
  return *instance;
}

FileLogger::FileLogger() { SetSettings(new LoggerSettings); }

FileLogger::~FileLogger() = default;

void FileLogger::AttachStream(FILE* stream) { stream_.store(stream); }

bool FileLogger::IsEnabled() { return HasSettings() && stream_.load() != nullptr; }

void FileLogger::Write(const std::wstring& line) {
  if (!IsEnabled()) return;
  const std::u16string units = WideToUtf16(line);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  FILE* stream = stream_.load();
  fwrite(bytes.data(), 1, bytes.size(), stream);
  fflush(stream);
}
