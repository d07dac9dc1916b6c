// The tests' capture of standard error takes both ways a line leaves this process: the C
// run-time's stream and the backend's debug output. Nested captures hand both back in turn.

#include "tests/support/StderrCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/DebugOutput.h"

namespace {

TEST(StderrCaptureTest, TakesTheRunTimeStreamAndTheDebugOutputInOrder) {
  kvtest::StderrCapture capture;
  std::fputs("run-time 1\n", stderr);
  platform::WriteDebugLine("debug 1\r\n");
  std::fputs("run-time 2\n", stderr);
  platform::WriteDebugLine("debug 2\r\n");
  EXPECT_EQ(capture.Text(), "run-time 1\ndebug 1\nrun-time 2\ndebug 2\n");
  EXPECT_EQ(capture.Count("run-time"), 2u);
  EXPECT_EQ(capture.Count("debug 2"), 1u);
  EXPECT_EQ(capture.Count("absent"), 0u);
}

TEST(StderrCaptureTest, AnEndedCaptureHandsBothWaysBackToTheOneBefore) {
  kvtest::StderrCapture outer;
  std::fputs("before\n", stderr);
  {
    kvtest::StderrCapture inner;
    std::fputs("inner run-time\n", stderr);
    platform::WriteDebugLine("inner debug\n");
    EXPECT_EQ(inner.Text(), "inner run-time\ninner debug\n");
  }
  std::fputs("after run-time\n", stderr);
  platform::WriteDebugLine("after debug\n");
  EXPECT_EQ(outer.Text(), "before\nafter run-time\nafter debug\n");
}

}  // namespace
