#include "commonlib/core/FileEx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "commonlib/core/ProtoValueException.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDrives.h"
#include "tests/support/OpenDescriptors.h"

namespace fs = std::filesystem;
using platform::FileAccess;
using platform::FileCreation;
using platform::FileShare;

namespace {

// Flag words passed to Open; the table below pins the open options each one yields.
constexpr uint32_t kInstallInfoFlags = 0x90A1;
constexpr uint32_t kDownloadFlags = 0xB0C2;
constexpr uint32_t kMetaWriteFlags = 0xB0A2;
constexpr uint32_t kMetaReadFlags = 0x80A0;

// Where every thrown CFileExException says it was thrown: the wrapper's header and the line of
// its common throw routine.
const std::wstring kThrowFile = L"commonlib\\core\\FileEx";
constexpr int32_t kThrowLine = 28;

class FileExTest : public ::testing::Test {
 protected:
  // The path as the code under test names it on this host's drive table.
  std::wstring P(const wchar_t* path) { return m_drives.Path(path); }
  // Host path of a file under the directory that stands for drive C, used to seed and inspect
  // files directly.
  std::string Host(const std::string& relative) const { return m_drives.HostRoot(L'C') + "/" + relative; }
  void Put(const std::string& relative, const std::string& content) const {
    std::ofstream(Host(relative), std::ios::binary) << content;
  }
  std::string Get(const std::string& relative) const { return ReadWholeFile(Host(relative)); }

  TempDrives m_drives;
};

// The four named words give handles that are not inherited, while the bare words below them give
// inheritable ones.
TEST(FileExFlagsTest, FlagWordsMapToOpenOptions) {
  struct Case {
    uint32_t flags;
    FileAccess access;
    FileShare share;
    FileCreation creation;
    bool inheritable;
  };
  const Case cases[] = {
      {kInstallInfoFlags, FileAccess::kWrite, FileShare::kRead, FileCreation::kCreateAlways, false},
      {kDownloadFlags, FileAccess::kReadWrite, FileShare::kReadWrite, FileCreation::kOpenAlways, false},
      {kMetaWriteFlags, FileAccess::kReadWrite, FileShare::kRead, FileCreation::kOpenAlways, false},
      {kMetaReadFlags, FileAccess::kRead, FileShare::kRead, FileCreation::kOpenExisting, false},
      {0x0003, FileAccess::kNone, FileShare::kNone, FileCreation::kOpenExisting, true},
      {0x0010, FileAccess::kRead, FileShare::kNone, FileCreation::kOpenExisting, true},
      {0x0030, FileAccess::kRead, FileShare::kWrite, FileCreation::kOpenExisting, true},
      {0x0050, FileAccess::kRead, FileShare::kNone, FileCreation::kOpenExisting, true},
      {0x0070, FileAccess::kRead, FileShare::kNone, FileCreation::kOpenExisting, true},
      {0x2000, FileAccess::kRead, FileShare::kNone, FileCreation::kOpenExisting, true},
  };
  for (const auto& c : cases) {
    const auto options = CFileEx::OptionsFromFlags(c.flags);
    EXPECT_EQ(c.access, options.access) << std::hex << c.flags;
    EXPECT_EQ(c.share, options.share) << std::hex << c.flags;
    EXPECT_EQ(c.creation, options.creation) << std::hex << c.flags;
    EXPECT_EQ(c.inheritable, options.inheritable) << std::hex << c.flags;
  }
}

// The error record gets the failure code and the text INVALID_HANDLE_VALUE. A missing file, a
// missing directory and a directory opened for reading each give their own code, and a null record
// is accepted.
TEST_F(FileExTest, FailedOpenFillsTheErrorRecordAndNeverThrows) {
  struct Case {
    std::wstring path;
    uint32_t flags;
    int32_t code;
  };
  const Case cases[] = {
      {P(L"C:\\missing"), kMetaReadFlags, 2},
      {P(L"C:\\no\\dir"), kInstallInfoFlags, 3},
      {P(L"C:\\"), kMetaReadFlags, 5},
  };
  for (const auto& c : cases) {
    CFileEx file;
    CFileExException error;
    EXPECT_FALSE(file.Open(c.path, c.flags, &error));
    EXPECT_EQ(c.code, error.Code());
    EXPECT_EQ(L"INVALID_HANDLE_VALUE", error.Message());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Open(c.path, c.flags, nullptr));
  }
}

// Once Open has failed, every data call throws code 6 from the common routine. Describe builds the
// text [Exception]file(line): code:N errMsg:message.
TEST_F(FileExTest, CallsAfterAFailedOpenThrowFromTheWrappersThrowRoutine) {
  CFileEx file;
  CFileExException error;
  ASSERT_FALSE(file.Open(P(L"C:\\missing"), kMetaReadFlags, &error));
  EXPECT_EQ(2, error.Code());
  char buffer[4];
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"read", [&] { file.Read(buffer, sizeof(buffer)); }},
      {"write", [&] { file.Write("x", 1); }},
      {"length", [&] { file.GetLength(); }},
      {"set length", [&] { file.SetLength(1); }},
      {"position", [&] { file.GetPosition(); }},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const CFileExException& e) {
      EXPECT_EQ(6, e.Code()) << c.name;  // invalid handle
      EXPECT_EQ(kThrowFile, e.File()) << c.name;
      EXPECT_EQ(kThrowLine, e.Line()) << c.name;
      std::wstring text;
      EXPECT_EQ(L"[Exception]commonlib\\core\\FileEx(28): code:6 errMsg:" + e.Message(), e.Describe(text))
          << c.name;
    }
  }
}

// kDownloadFlags keeps the existing 7 bytes, while kInstallInfoFlags empties the file on open.
TEST_F(FileExTest, CreateTruncatesUnlessNoTruncationIsAsked) {
  Put("f", "content");
  CFileEx file;
  ASSERT_TRUE(file.Open(P(L"C:\\f"), kDownloadFlags, nullptr));
  EXPECT_EQ(7, file.GetLength());
  file.Close();
  EXPECT_EQ("content", Get("f"));
  ASSERT_TRUE(file.Open(P(L"C:\\f"), kInstallInfoFlags, nullptr));
  EXPECT_EQ(0, file.GetLength());
  file.Close();
  EXPECT_EQ("", Get("f"));
}

// Seek origins are 0 for the start, 1 for the current position and 2 for the end. After
// SetLength(3) the position is 3, -2 from the current position gives 1, and -1 from the end gives
// 2. SetLength also moves the position to the new length. Zero-byte reads and writes change
// nothing.
TEST_F(FileExTest, ReadsWritesAndLengths) {
  CFileEx file;
  ASSERT_TRUE(file.Open(P(L"C:\\f"), kDownloadFlags, nullptr));
  EXPECT_EQ(P(L"C:\\f"), file.GetPath());
  file.Write("abcdef", 6);
  file.Write("ignored", 0);
  EXPECT_EQ(6, file.GetPosition());
  EXPECT_EQ(2, file.Seek(2, 0));
  char buffer[16] = {};
  EXPECT_EQ(0u, file.Read(buffer, 0));
  EXPECT_EQ(2, file.GetPosition());
  EXPECT_EQ(3u, file.Read(buffer, 3));
  EXPECT_EQ("cde", std::string(buffer, 3));
  EXPECT_EQ(6, file.GetLength());
  EXPECT_EQ(6, file.GetPosition());  // GetLength leaves the position at the end
  EXPECT_EQ(0u, file.Read(buffer, sizeof(buffer)));

  EXPECT_NE(0, file.SetLength(1000));
  EXPECT_EQ(1000, file.GetPosition());
  EXPECT_EQ(1000, file.GetLength());
  file.SetLength(3);
  EXPECT_EQ(3, file.GetPosition());
  EXPECT_EQ(1, file.Seek(-2, 1));
  EXPECT_EQ(2, file.Seek(-1, 2));
  file.Flush();
  file.Close();
  EXPECT_EQ("abc", Get("f"));
}

// Only the write failure carries the path as its message; the other failures carry an empty one. A
// negative seek and an unknown origin each give their own code, not the read-handle code.
TEST_F(FileExTest, FailingCallsThrowWithTheirCode) {
  Put("f", "data");
  CFileEx file;
  ASSERT_TRUE(file.Open(P(L"C:\\f"), kMetaReadFlags, nullptr));
  struct Case {
    const char* name;
    std::function<void()> call;
    int32_t code;
    std::wstring message;
  };
  const Case cases[] = {
      {"write on a read handle", [&] { file.Write("x", 1); }, 5, P(L"C:\\f")},
      {"set length on a read handle", [&] { file.SetLength(1); }, 5, L""},
      {"seek before the start", [&] { file.Seek(-1, 0); }, 131, L""},
      {"seek with an unknown origin", [&] { file.Seek(0, 3); }, 87, L""},
      {"flush on a read handle", [&] { file.Flush(); }, 5, L""},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const CFileExException& e) {
      EXPECT_EQ(c.code, e.Code()) << c.name;
      EXPECT_EQ(c.message, e.Message()) << c.name;
      EXPECT_EQ(kThrowFile, e.File()) << c.name;
      EXPECT_EQ(kThrowLine, e.Line()) << c.name;
    }
  }
  // After Close, reads and position queries throw just as after a failed open.
  file.Close();
  char buffer[4];
  EXPECT_THROW(file.Read(buffer, 4), CFileExException);
  EXPECT_THROW(file.GetPosition(), CFileExException);
  EXPECT_NO_THROW(file.Flush());  // nothing open: nothing to do
}

// Close and Abort both clear the path and may be called again, and no descriptor on the file
// remains afterwards.
TEST_F(FileExTest, CloseTwiceAndAbortDoNothingMore) {
  CFileEx file;
  ASSERT_TRUE(file.Open(P(L"C:\\f"), kInstallInfoFlags, nullptr));
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.GetPath().empty());
  EXPECT_NO_THROW(file.Close());
  ASSERT_TRUE(file.Open(P(L"C:\\f"), kInstallInfoFlags, nullptr));
  file.Abort();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.GetPath().empty());
  EXPECT_NO_THROW(file.Abort());
  EXPECT_EQ(0u, DescriptorsOn(Host("f")));
}

// Open first releases any handle already held, even when the new open fails, and destruction
// releases the last one.
TEST_F(FileExTest, HandlesAreReleasedOnReopenAndDestruction) {
  Put("a", "");
  Put("b", "");
  {
    CFileEx file;
    ASSERT_TRUE(file.Open(P(L"C:\\a"), kMetaReadFlags, nullptr));
    ASSERT_TRUE(file.Open(P(L"C:\\b"), kMetaReadFlags, nullptr));
    EXPECT_EQ(0u, DescriptorsOn(Host("a")));  // the first handle is not left behind
    EXPECT_EQ(1u, DescriptorsOn(Host("b")));
    EXPECT_FALSE(file.Open(P(L"C:\\missing"), kMetaReadFlags, nullptr));
    EXPECT_EQ(0u, DescriptorsOn(Host("b")));
    ASSERT_TRUE(file.Open(P(L"C:\\b"), kMetaReadFlags, nullptr));
  }
  EXPECT_EQ(0u, DescriptorsOn(Host("b")));
}

// Two handles opened with kDownloadFlags share read and write, so each can write its own range.
// The first extends the file to 8 bytes before either of them writes.
TEST_F(FileExTest, SharedOpenAllowsWritersOfDisjointRanges) {
  CFileEx first;
  CFileEx second;
  ASSERT_TRUE(first.Open(P(L"C:\\f"), kDownloadFlags, nullptr));
  ASSERT_TRUE(second.Open(P(L"C:\\f"), kDownloadFlags, nullptr));
  first.SetLength(8);
  second.Seek(4, 0);
  second.Write("WXYZ", 4);
  first.Seek(0, 0);
  first.Write("abcd", 4);
  first.Close();
  second.Close();
  EXPECT_EQ("abcdWXYZ", Get("f"));
}

// IException whose OnReport keeps the text it is given and reports success, so a test can see what
// Report produced.
class RecordingException : public IException {
 public:
  using IException::IException;
  bool OnReport(const std::wstring& text) override {
    reported = text;
    return true;
  }
  std::wstring reported;
};

// Describe overwrites its argument, old content included, and returns that same string. Report
// hands the same text to OnReport and returns its result. The message is copied as is, so a %s in
// it is not expanded.
TEST(ExceptionTest, DescribeAndReport) {
  struct Case {
    int32_t code;
    std::wstring message;
    std::wstring file;
    int32_t line;
    std::wstring text;
  };
  const Case cases[] = {
      {5, L"x", L"f", 9, L"[Exception]f(9): code:5 errMsg:x"},
      {-12, L"C:\\a b\\%s.kvdt", L"commonlib/core/FileEx.cpp", 40,
       L"[Exception]commonlib/core/FileEx.cpp(40): code:-12 errMsg:C:\\a b\\%s.kvdt"},
      {0, L"", L"", 0, L"[Exception](0): code:0 errMsg:"},
  };
  for (const auto& c : cases) {
    RecordingException e(c.code, c.message, c.file, c.line);
    std::wstring text = L"old";
    EXPECT_EQ(&text, &e.Describe(text));
    EXPECT_EQ(c.text, text);
    EXPECT_TRUE(e.Report());
    EXPECT_EQ(c.text, e.reported);
  }
}

// A ProtoValueException is caught as IException with its code and message intact. A default
// IException given an error through SetError has no file.
TEST(ExceptionTest, FamilyIsCaughtThroughTheBase) {
  try {
    throw ProtoValueException(3, L"ProtoValue::integer wrong type", L"f", 1);
  } catch (const IException& e) {
    EXPECT_EQ(3, e.Code());
    EXPECT_EQ(L"ProtoValue::integer wrong type", e.Message());
  }
  IException record;
  record.SetError(2, L"INVALID_HANDLE_VALUE");
  EXPECT_EQ(2, record.Code());
  EXPECT_TRUE(record.File().empty());
}

}  // namespace
