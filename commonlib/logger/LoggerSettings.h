#pragma once
// Line-layout switches of one logger.

#include <cstdint>

struct LoggerSettings {
  static constexpr int32_t kTimestamp = 2;
  static constexpr int32_t kProcessId = 4;
  static constexpr int32_t kThreadId = 8;

  int32_t flags = -1;   // every element on
  bool lineEnd = true;  // CR LF after each line
};
