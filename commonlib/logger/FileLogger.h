#pragma once
// Writes lines to a C file stream as UTF-16LE code units (no byte-order mark), flushing after each
// line. Without a stream it is disabled and drops every line; nothing in the installer attaches
// one.

#include <atomic>
#include <cstdio>

#include "commonlib/logger/BaseLogger.h"
#include "commonlib/logger/CSingleton.h"

class FileLogger : public BaseLogger, public CSingleton<FileLogger> {
 public:
  FileLogger();
  ~FileLogger() override;  // leaves the stream open: it belongs to whoever attached it

  // The stream receives every later line; null detaches.
  void AttachStream(FILE* stream);

  bool IsEnabled() override;

 protected:
  void Write(const std::wstring& line) override;

 private:
  std::atomic<FILE*> m_stream{nullptr};
};

template <>
FileLogger& CSingleton<FileLogger>::Instance();
