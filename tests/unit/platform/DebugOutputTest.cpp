/*
 * Checks that WriteDebugLine sends a line to standard error with one final CR LF turned into LF
 * and everything else left byte for byte. WriteConsoleLine, by contrast, sends its line to
 * standard output unchanged.
 */
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/StderrCapture.h"

namespace {

TEST(DebugOutputTest, LinesReachStandardErrorEndingWithLineFeedOnly) {
  struct Case {
    const char* what;
    std::string line;
    std::string arrives;
  };
  // Only a CR LF at the very end is touched. "\r\n\r\n" keeps its first pair, and a lone trailing
  // CR or a line without an end passes as is. Multi-byte text is not re-encoded.
  const Case cases[] = {
      {"CR LF becomes LF", "[INFO]ok\r\n", "[INFO]ok\n"},
      {"only the last CR LF", "[INFO]end\r\n\r\n", "[INFO]end\r\n\n"},
      {"a bare CR LF", "\r\n", "\n"},
      {"LF stays", "[INFO]ok\n", "[INFO]ok\n"},
      {"no line end", "partial", "partial"},
      {"a trailing CR alone stays", "x\r", "x\r"},
      {"UTF-8 is written as it is", "\xE4\xB8\x8B\xE8\xBD\xBD\r\n", "\xE4\xB8\x8B\xE8\xBD\xBD\n"},
  };
  for (const Case& c : cases) {
    // A new capture per case makes each captured text hold exactly one write.
    kvtest::StderrCapture capture;
    platform::WriteDebugLine(c.line);
    EXPECT_EQ(capture.Text(), c.arrives) << c.what;
  }
}

TEST(DebugOutputTest, ConsoleLinesAreWrittenAsTheyAre) {
  testing::internal::CaptureStdout();
  platform::WriteConsoleLine("[INFO]ok\r\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[INFO]ok\r\n");
}

}  // namespace
