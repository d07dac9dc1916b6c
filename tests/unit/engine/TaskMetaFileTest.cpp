// The resume file: saving through the side file, and reading outside input.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commonlib/TaskMetaFile.h"
#include "commonlib/core/ProtoValueBinary.h"
#include "tests/support/TempDrives.h"

namespace {

class TaskMetaFileTest : public ::testing::Test {
 protected:
  // Maps a file name to its place in the host folder behind drive C, so tests can plant or look
  // for files directly.
  std::string Host(const char* name) const { return drives.HostRoot(L'C') + "/" + name; }
  void WriteHost(const char* name, const std::string& bytes) { std::ofstream(Host(name), std::ios::binary) << bytes; }

  // Builds a map holding a single key.
  static ProtoValue With(const wchar_t* key, const ProtoValue& value) {
    ProtoValue data;
    data[key] = value;
    return data;
  }

  TempDrives drives;
  const std::wstring path = drives.Path(L"C:\\f.kvdt.kvmt");
};

// Save writes through a side file named with .mbk appended, which no longer exists after a
// successful save. The second save replaces the first.
TEST_F(TaskMetaFileTest, SavingTwiceLeavesOneFileAndNoSideFile) {
  CTaskMetaFile meta;
  EXPECT_FALSE(meta.LoadFile(path));  // missing: no data, but the path is kept
  meta.SetData(With(L"fs", 300));
  EXPECT_TRUE(meta.Save());
  meta.SetData(With(L"fs", 400));
  EXPECT_TRUE(meta.Save());
  EXPECT_TRUE(std::filesystem::exists(Host("f.kvdt.kvmt")));
  EXPECT_FALSE(std::filesystem::exists(Host("f.kvdt.kvmt.mbk")));

  CTaskMetaFile again;
  ASSERT_TRUE(again.LoadFile(path));
  EXPECT_EQ(again.Data().get(L"fs").integer(), 400);
}

// The leftover side file is longer than the new content, so the read after saving only succeeds if
// none of its extra bytes end up in the saved file.
TEST_F(TaskMetaFileTest, LeftoverLongerSideFileDoesNotSpoilTheSave) {
  WriteHost("f.kvdt.kvmt.mbk", std::string(4096, '\x05'));
  CTaskMetaFile meta;
  meta.LoadFile(path);
  meta.SetData(With(L"fh", L"abc"));
  ASSERT_TRUE(meta.Save());
  CTaskMetaFile again;
  ASSERT_TRUE(again.LoadFile(path));
  EXPECT_EQ(again.Data().get(L"fh").string(), L"abc");
}

// With no data set, Save returns false and writes no file.
TEST_F(TaskMetaFileTest, EmptyDataIsNotSaved) {
  CTaskMetaFile meta;
  meta.LoadFile(path);
  EXPECT_FALSE(meta.Save());
  EXPECT_FALSE(std::filesystem::exists(Host("f.kvdt.kvmt")));
}

TEST_F(TaskMetaFileTest, UnreadableContentMeansNoData) {
  const std::string cases[] = {
      "",                                  // empty file
      "\x07",                              // unknown type
      "\x04\x06\x61\x00",                  // string cut short
      std::string("\x05\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11),  // absurd list count
  };
  for (const std::string& bytes : cases) {
    WriteHost("f.kvdt.kvmt", bytes);
    CTaskMetaFile meta;
    // The failure message gives the byte count, since the content is not printable text.
    EXPECT_FALSE(meta.LoadFile(path)) << bytes.size();
  }
}

}  // namespace
