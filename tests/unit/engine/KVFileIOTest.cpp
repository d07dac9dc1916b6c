// The block writer: offsets, error pairs, and its bounds (a body never leaves its block).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commonlib/peer/KVFileIO.h"
#include "tests/support/TempDrives.h"

namespace {

// Drive C of TempDrives is backed by a host folder, so the helpers read and write the same file
// directly to set up and check its bytes.
class KVFileIOTest : public ::testing::Test {
 protected:
  std::string HostPath() const { return drives.HostRoot(L'C') + "/file.kvdt"; }
  void WriteHost(const std::string& content) { std::ofstream(HostPath(), std::ios::binary) << content; }
  std::string ReadHost() const {
    std::ifstream in(HostPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempDrives drives;
  // Declared after drives because members are built in declaration order and this initializer
  // calls drives.
  const std::wstring path = drives.Path(L"C:\\file.kvdt");
};

// open sets the start offset, and each Write continues where the last one ended: 4..5, then 6. Two
// writers on one file keep separate positions.
TEST_F(KVFileIOTest, WritesAtItsOffset) {
  WriteHost("0123456789");
  CKVDownloadFileIO io;
  ASSERT_TRUE(io.open(path, 4));
  EXPECT_EQ(io.Write("ab", 2), 2);
  EXPECT_EQ(io.Write("c", 1), 1);
  io.Close();
  EXPECT_EQ(ReadHost(), "0123abc789");

  CKVDownloadFileIO start, append;
  ASSERT_TRUE(start.open(path, 0));
  EXPECT_EQ(start.Write("X", 1), 1);
  ASSERT_TRUE(append.open(path, 10));  // at the end: appends
  EXPECT_EQ(append.Write("YZ", 2), 2);
  start.Close();
  append.Close();
  EXPECT_EQ(ReadHost(), "X123abc789YZ");
}

// Write without open gives kind 3, code 2001. A failed open gives kind 1 with the system code.
// Close resets both to 0.
TEST_F(KVFileIOTest, ErrorPairs) {
  CKVDownloadFileIO never;
  EXPECT_EQ(never.Write("a", 1), -1);
  EXPECT_EQ(never.ErrorKind(), 3);
  EXPECT_EQ(never.ErrorCode(), 2001);

  CKVDownloadFileIO failed;
  EXPECT_FALSE(failed.open(drives.Path(L"C:\\missing\\dir\\file.kvdt"), 0));
  EXPECT_EQ(failed.Write("a", 1), -1);
  EXPECT_EQ(failed.ErrorKind(), 1);
  EXPECT_EQ(failed.ErrorCode(), 3);  // path not found
  failed.Close();
  EXPECT_EQ(failed.ErrorKind(), 0);
  EXPECT_EQ(failed.ErrorCode(), 0);
}

// SetLimit(3) bounds the body to three bytes from offset 2. The Write that crosses the limit
// stores the part inside it, then returns -1 with kind 3, code 2009, and sets Mismatched.
TEST_F(KVFileIOTest, BodyBeyondTheBlockIsNotWritten) {
  WriteHost("..........");
  CKVDownloadFileIO io;
  ASSERT_TRUE(io.open(path, 2));
  io.SetLimit(3);
  EXPECT_EQ(io.Write("ab", 2), 2);
  EXPECT_FALSE(io.Mismatched());
  EXPECT_EQ(io.Write("cdef", 4), -1);  // only "c" belongs to the block
  EXPECT_TRUE(io.Mismatched());
  EXPECT_EQ(io.ErrorKind(), 3);
  EXPECT_EQ(io.ErrorCode(), 2009);
  EXPECT_EQ(io.Written(), 3);
  io.Close();
  EXPECT_EQ(ReadHost(), "..abc.....");
}

// After Finish, each Write is refused whole: nothing is stored and Written stays 0.
TEST_F(KVFileIOTest, BodyForAnotherRangeIsRefused) {
  WriteHost("..........");
  CKVDownloadFileIO io;
  ASSERT_TRUE(io.open(path, 5));
  io.Finish();  // the server ignored the range: its body starts at offset 0, not 5
  EXPECT_EQ(io.Write("0123", 4), -1);
  EXPECT_TRUE(io.Mismatched());
  EXPECT_EQ(io.Written(), 0);
  io.Close();
  EXPECT_EQ(ReadHost(), "..........");
}

}  // namespace
