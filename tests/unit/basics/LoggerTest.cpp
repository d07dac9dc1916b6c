/*
 * Tests the logger family. FileLogger writes UTF-16LE lines into a temporary stream, which the
 * fixture reads back and decodes. TraceLogger writes UTF-8 lines to standard error, ConsoleLogger
 * stays disabled, and the LOG_ macros reach the TraceLogger singleton. Each expected line is built
 * from the same pieces the logger emits: a level tag, a local timestamp with a tick count, process
 * and thread ids, an optional source location, and the message, ended by CR LF. A ManualClock pins
 * wall time and tick so that stamps can be compared exactly, and LoggerSettings flags switch
 * elements off.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/logger/ConsoleLogger.h"
#include "commonlib/logger/FileLogger.h"
#include "commonlib/logger/Log.h"
#include "commonlib/logger/TraceLogger.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Clock.h"
#include "platform/LocalTime.h"
#include "platform/Process.h"
#include "platform/TextCodec.h"
#include "platform/Thread.h"
#include "tests/support/TempStream.h"

namespace {

// A file logger writing into a temporary file, read back as the raw bytes it wrote.
class FileLoggerFixture : public testing::Test {
 protected:
  // Each test gets a fresh temporary stream attached before it runs, so Text() only ever holds
  // that test's lines.
  void SetUp() override {
    m_file = kvtest::TempStream();
    ASSERT_NE(m_file, nullptr);
    m_logger.AttachStream(m_file);
  }
  void TearDown() override {
    // The logger is detached before the stream is closed, so it never keeps a pointer to a closed
    // FILE.
    m_logger.AttachStream(nullptr);
    if (m_file) fclose(m_file);
  }

  std::string Bytes() {
    std::string bytes;
    // Rewinds to read from byte 0, so the result is everything written since SetUp, not just what
    // follows the last read.
    rewind(m_file);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), m_file)) > 0) bytes.append(chunk, n);
    return bytes;
  }

  // Everything written so far, decoded from UTF-16LE.
  std::wstring Text() {
    std::wstring text;
    platform::DecodeUtf16Le(Bytes(), platform::InvalidText::kPreserve, text);
    return text;
  }

  FILE* m_file = nullptr;
  FileLogger m_logger;
};

// Builds the pid and tid element the way the logger prints it, so it can be spliced into expected
// lines.
std::wstring Ids() {
  return FormatW(L"[pid:%d][tid:%d]", static_cast<int>(platform::CurrentProcessId()),
                 static_cast<int>(platform::CurrentThreadId()));
}

// Converts the pinned wall time to local fields and formats them like the logger's stamp. It
// returns an empty string when conversion fails, which callers assert against.
std::wstring TimestampAt(int64_t wallMs, uint32_t tick) {
  platform::LocalTimeParts t;
  if (!platform::ToLocalTime(wallMs, &t)) return L"";
  return FormatW(L"[%04d-%02d-%02d %02d:%02d:%02d][tick:%u]", t.year, t.month, t.day, t.hour,
                 t.minute, t.second, tick);
}

TEST_F(FileLoggerFixture, LineLayoutWithTimeAndLocation) {
  // While this clock is set, the expected output shows the logger taking its wall time and tick
  // from it. Both lines share one stamp because the clock is not advanced between them.
  platform::ManualClock clock;
  const int64_t wall = 1493716443000;  // 2017-05-02 09:14:03 UTC
  clock.SetWall(wall);
  clock.SetTick(81234567);
  // Level 2 prints [ERRO], and LogAt adds a [file:line] element after the ids. The second call,
  // with level 0, gets [INFO] and no location.
  m_logger.LogAt(2, 77, L"commonlib/http/HttpBase.cpp", L"Open %s failed: %d", L"a.txt", 5);
  m_logger.Log(0, L"OpenProcess Error!");

  const std::wstring stamp = TimestampAt(wall, 81234567);
  ASSERT_FALSE(stamp.empty());
  EXPECT_EQ(Text(), L"[ERRO]" + stamp + Ids() + L"[commonlib/http/HttpBase.cpp:77]Open a.txt failed: 5\r\n"
                    L"[INFO]" + stamp + Ids() + L"OpenProcess Error!\r\n");
  // Checks the shape of the stamp independently of TimestampAt, in case both were built the same
  // wrong way.
  EXPECT_TRUE(std::regex_match(WideToUtf8(stamp),
                               std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[tick:81234567\])")));
}

TEST_F(FileLoggerFixture, TickIsUnsigned32BitAndWraps) {
  platform::ManualClock clock;
  // The tick is an unsigned 32-bit value, so 4294967295 + 1 wraps to 0 and both numbers must
  // appear verbatim.
  clock.SetTick(0xFFFFFFFFu);
  m_logger.Log(0, L"before");
  clock.Advance(1);
  m_logger.Log(0, L"after");
  const std::wstring text = Text();
  EXPECT_NE(text.find(L"[tick:4294967295]"), std::wstring::npos) << WideToUtf8(text);
  EXPECT_NE(text.find(L"[tick:0]"), std::wstring::npos) << WideToUtf8(text);
}

TEST_F(FileLoggerFixture, LevelElement) {
  struct Case {
    int level;
    const wchar_t* prefix;  // empty: the line starts with the timestamp
  };
  // Levels outside 0 to 2, such as 3 and -1, get no level tag at all, so the line begins directly
  // with the timestamp.
  const Case cases[] = {{0, L"[INFO]"}, {1, L"[WARN]"}, {2, L"[ERRO]"}, {3, L""}, {-1, L""}};
  // [\s\S]* matches any characters including CR and LF, so the whole rest of the line after
  // "[dddd-" is accepted.
  const std::wregex startsWithStamp(LR"(\[\d{4}-[\s\S]*)");
  for (const Case& c : cases) {
    // The text length before the call marks where the new line starts, since the stream keeps
    // every earlier line.
    const size_t before = Text().size();
    m_logger.Log(c.level, L"m");
    const std::wstring line = Text().substr(before);
    const std::wstring rest = line.substr(wcslen(c.prefix));
    EXPECT_EQ(line.substr(0, wcslen(c.prefix)), c.prefix) << "level " << c.level;
    EXPECT_TRUE(std::regex_match(rest, startsWithStamp)) << WideToUtf8(line);
    EXPECT_EQ(line.substr(line.size() - 3), L"m\r\n") << "level " << c.level;
  }
}

TEST_F(FileLoggerFixture, SettingsChooseElements) {
  struct Case {
    int32_t flags;
    bool lineEnd;
    std::wstring expected;
  };
  const std::wstring pid = FormatW(L"[pid:%d]", static_cast<int>(platform::CurrentProcessId()));
  const std::wstring tid = FormatW(L"[tid:%d]", static_cast<int>(platform::CurrentThreadId()));
  // With flags 0, the timestamp and ids disappear and only the level tag and message remain.
  // lineEnd alone decides whether CR LF follows. When both ids are on, pid comes before tid.
  const Case cases[] = {
      {0, false, L"[WARN]msg"},
      {0, true, L"[WARN]msg\r\n"},
      {LoggerSettings::kProcessId, true, L"[WARN]" + pid + L"msg\r\n"},
      {LoggerSettings::kThreadId, false, L"[WARN]" + tid + L"msg"},
      {LoggerSettings::kProcessId | LoggerSettings::kThreadId, false, L"[WARN]" + pid + tid + L"msg"},
  };
  for (const Case& c : cases) {
    auto* settings = new LoggerSettings;
    settings->flags = c.flags;
    settings->lineEnd = c.lineEnd;
    m_logger.SetSettings(settings);
    const size_t before = Text().size();
    m_logger.Log(1, L"%s", L"msg");
    EXPECT_EQ(Text().substr(before), c.expected) << "flags " << c.flags;
  }
}

TEST_F(FileLoggerFixture, MessageEdgeCases) {
  // Flags 0 keeps the expected strings down to the level tag and message. The CR LF in every
  // expected value shows lineEnd stays on by default.
  auto* settings = new LoggerSettings;
  settings->flags = 0;
  m_logger.SetSettings(settings);
  const std::wstring longText(5000, L'z');
  const std::wstring longFile(3000, L'f');
  struct Case {
    const char* what;
    std::function<void()> log;
    std::wstring expected;
  };
  // The cut case is traced as follows: the location element "[" plus 3000 characters is cut to
  // 2047 characters, that is "[" plus 2046 of them. The ":12]" is lost, and the message follows
  // directly. Info and Error print their argument verbatim, so format specifiers in it stay
  // unexpanded.
  const Case cases[] = {
      {"%% prints one percent", [&] { m_logger.Log(0, L"100%% done"); }, L"[INFO]100% done\r\n"},
      {"long message is whole", [&] { m_logger.Log(0, L"%s", longText.c_str()); },
       L"[INFO]" + longText + L"\r\n"},
      {"CR LF in the message gets a second one", [&] { m_logger.Log(0, L"end\r\n"); },
       L"[INFO]end\r\n\r\n"},
      {"empty message", [&] { m_logger.Log(2, L""); }, L"[ERRO]\r\n"},
      {"Info takes the text as it is", [&] { m_logger.Info(L"50%d"); }, L"[INFO]50%d\r\n"},
      {"Error takes the text as it is", [&] { m_logger.Error(L"%s"); }, L"[ERRO]%s\r\n"},
      {"location is cut at 2047 characters",
       [&] { m_logger.LogAt(0, 12, longFile.c_str(), L"m"); },
       L"[INFO][" + longFile.substr(0, 2046) + L"m\r\n"},
      {"64-bit and narrow arguments",
       [&] { m_logger.Log(0, L"%I64d %S", int64_t{-12345678901}, "n"); },
       L"[INFO]-12345678901 n\r\n"},
  };
  for (const Case& c : cases) {
    const size_t before = Text().size();
    c.log();
    EXPECT_EQ(Text().substr(before), c.expected) << c.what;
  }
}

TEST_F(FileLoggerFixture, WritesUtf16LittleEndianWithoutMark) {
  auto* settings = new LoggerSettings;
  settings->flags = 0;
  m_logger.SetSettings(settings);
  m_logger.Log(0, L"\u4E2D\U0001F600");
  // The expected value is 11 UTF-16 code units, low byte first: 6 for [INFO], 1 for the first
  // character, 2 for the surrogate pair of the character above U+FFFF, and 2 for CR LF. That makes
  // 22 bytes, and no byte-order mark comes first.
  const std::string expected("[\0I\0N\0F\0O\0]\0\x2D\x4E\x3D\xD8\x00\xDE\r\0\n\0", 22);
  EXPECT_EQ(Bytes(), expected);
}

TEST(LoggerTest, FileLoggerWithoutStreamDropsLines) {
  FileLogger logger;
  // IsEnabled follows whether a stream is attached: it is false before AttachStream, true after
  // it, and false again after detaching with nullptr.
  EXPECT_FALSE(logger.IsEnabled());
  logger.Log(0, L"dropped");  // nothing to write to; must simply do nothing
  FILE* file = kvtest::TempStream();
  ASSERT_NE(file, nullptr);
  logger.AttachStream(file);
  EXPECT_TRUE(logger.IsEnabled());
  logger.AttachStream(nullptr);
  EXPECT_FALSE(logger.IsEnabled());
  fclose(file);
}

// The loggers build their lines with CR LF; on standard error a line ends with LF alone.
TEST(LoggerTest, TraceLoggerWritesUtf8LinesToStandardError) {
  TraceLogger logger;
  EXPECT_TRUE(logger.IsEnabled());
  testing::internal::CaptureStderr();
  logger.Log(2, L"\u4E0B\u8F7D %s", L"ok");
  const std::string out = testing::internal::GetCapturedStderr();
  const std::string ids = WideToUtf8(Ids());
  // The ids contain brackets, so each [ or ] is prefixed with a backslash ($& is the whole match)
  // to make the regex match them literally.
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\[ERRO\]\[[-0-9 :]+\]\[tick:\d+\])" +
                                               std::regex_replace(ids, std::regex(R"([\[\]])"), R"(\$&)") +
                                               "\xE4\xB8\x8B\xE8\xBD\xBD ok\n")))
      << out;
}

TEST(LoggerTest, ConsoleLoggerStaysSilent) {
  ConsoleLogger logger;
  // Output is captured anyway, to show that a disabled ConsoleLogger writes nothing to standard
  // output.
  EXPECT_FALSE(logger.IsEnabled());
  testing::internal::CaptureStdout();
  logger.Log(0, L"never shown");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(LoggerTest, LogMacrosReachTheTraceLogger) {
  // Instance returns one shared object, so repeated calls compare equal.
  EXPECT_EQ(&CSingleton<TraceLogger>::Instance(), &CSingleton<TraceLogger>::Instance());
  // The FileLogger singleton has no stream attached here, so the macro output is checked on
  // standard error only.
  EXPECT_FALSE(CSingleton<FileLogger>::Instance().IsEnabled());
  testing::internal::CaptureStderr();
  LOG_INFO(L"first %d", 1);
  LOG_WARN(L"second %s", L"two");
  LOG_ERRO(L"third");
  const std::string out = testing::internal::GetCapturedStderr();
  const std::regex line(R"(\[(INFO|WARN|ERRO)\]\[[-0-9 :]+\]\[tick:\d+\]\[pid:\d+\]\[tid:\d+\]([^\r\n]*)\n)");
  std::vector<std::string> messages;
  // Collects level and message from each line in order, so both order and content of the three
  // macro calls are compared at once.
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    messages.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"INFO first 1", "WARN second two", "ERRO third"})) << out;
}

TEST(LoggerTest, LinesFromManyThreadsNeverInterleave) {
  TraceLogger logger;
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::wstring filler(3000, L'#');  // beyond a pipe's atomic size
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread logs numbered lines with a long filler, so any interleaving of two writes would
    // break a line's shape.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) logger.Log(0, L"thread %d line %d %s", t, i, filler.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::string out = testing::internal::GetCapturedStderr();

  // A line passes only if it matches whole, with exactly 3000 fill characters, so a line cut or
  // mixed with another fails.
  const std::regex whole(R"(\[INFO\]\[[-0-9 :]+\]\[tick:\d+\]\[pid:\d+\]\[tid:\d+\]thread (\d+) line (\d+) #{3000})");
  std::map<int, int> nextLine;
  std::istringstream lines(out);
  std::string text;
  int count = 0;
  while (std::getline(lines, text)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, whole)) << "broken line: " << text.substr(0, 120);
    const int t = std::stoi(match[1]);
    // nextLine starts each thread at 0 on first use, so every thread's line numbers must arrive as
    // 0, 1, 2 and so on without gaps.
    EXPECT_EQ(std::stoi(match[2]), nextLine[t]++) << "thread " << t;
    ++count;
  }
  // Every one of the 8 × 200 = 1600 lines must be present.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
