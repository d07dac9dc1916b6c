/*
 * Implements the file logger as a singleton that is never destroyed; the stream pointer is atomic,
 * so AttachStream on one thread and Write on another always see a whole pointer.
 */
#include "commonlib/logger/FileLogger.h"

#include <string>

#include "platform/TextCodec.h"

template <>
FileLogger& CSingleton<FileLogger>::Instance() {
  // Never destroyed: destructors of other objects at exit, and threads still running then, log.
  static FileLogger* const instance = new FileLogger;
  return *instance;
}

FileLogger::FileLogger() { SetSettings(new LoggerSettings); }

FileLogger::~FileLogger() = default;

void FileLogger::AttachStream(FILE* stream) { m_stream.store(stream); }

// Disabled until a stream is attached and after it is detached with null.
bool FileLogger::IsEnabled() { return HasSettings() && m_stream.load() != nullptr; }

void FileLogger::Write(const std::wstring& line) {
  if (!IsEnabled()) return;
  std::string bytes;
  platform::EncodeUtf16Le(line, platform::InvalidText::kPreserve, bytes);
  FILE* stream = m_stream.load();
  fwrite(bytes.data(), 1, bytes.size(), stream);
  // Each line is flushed, so it is in the file even if the process ends right after.
  fflush(stream);
}
