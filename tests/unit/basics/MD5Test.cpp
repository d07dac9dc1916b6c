/*
 * Checks the MD5 class against known digests, around block and padding boundaries, and for
 * piecewise, file and wide-character input. It also checks the rules for using it out of order.
 * The constructors taking a buffer or a FILE* produce a finished digest directly. A
 * default-constructed MD5 needs update calls and then finalize before hex_digest returns anything;
 * misuse is reported on standard error and leaves the digest unchanged.
 */
#include "commonlib/util/MD5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/TempStream.h"

namespace {

std::string Digest(const std::string& bytes) {
  // The buffer constructor finalizes, so hex_digest can be read right away.
  MD5 md5(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return md5.hex_digest();
}

// A byte pattern that is not periodic within a block, so misplaced bytes change the digest.
std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  // 7 is odd and so coprime to 256, which makes the pattern repeat only every 256 bytes. For
  // example, the first bytes are 3, 10, 17 and so on, and no two positions within a 64-byte block
  // hold the same byte.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);
  return bytes;
}

FILE* TempFileWith(const std::string& bytes) {
  FILE* file = kvtest::TempStream();
  if (file == nullptr) return nullptr;
  fwrite(bytes.data(), 1, bytes.size(), file);
  // The reader starts at the current position, so the stream is rewound to byte 0 after writing.
  rewind(file);
  return file;
}

TEST(MD5Test, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      // RFC 1321 test suite
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {std::string(80, '0').replace(0, 80,
                                    "1234567890123456789012345678901234567890"
                                    "1234567890123456789012345678901234567890"),
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Padding boundaries: 55 bytes fit one final block, 56 and 63 need a second, 64 fill one.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
      {std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
      {Pattern(1500), "10513c8174e25f7263bc48f820568b59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Digest(c.input), c.digest) << "length " << c.input.size();
  }
}

TEST(MD5Test, PiecewiseUpdatesEqualOneBlock) {
  const std::string bytes = Pattern(1000);
  const std::string whole = Digest(bytes);
  // The piece sizes straddle the 64-byte block and the 55- and 63-byte padding limits. For
  // example, 1000 bytes in pieces of 64 give 15 full pieces and a final one of 40, cut by
  // std::min.
  for (size_t piece : {1u, 7u, 55u, 63u, 64u, 65u, 999u}) {
    MD5 md5;
    for (size_t offset = 0; offset < bytes.size(); offset += piece) {
      const size_t n = std::min(piece, bytes.size() - offset);
      md5.update(reinterpret_cast<const unsigned char*>(bytes.data()) + offset, n);
    }
    md5.finalize();
    EXPECT_EQ(std::string(md5.hex_digest()), whole) << "pieces of " << piece;
  }
}

TEST(MD5Test, FileDigestEqualsBlockDigest) {
  struct Case {
    size_t length;
    const char* digest;
  };
  const Case cases[] = {
      {0, "d41d8cd98f00b204e9800998ecf8427e"},
      {1024, "a66351d9c8f941b70a02eaf9c41e69c3"},
      {3072, "d21bd88155c08600e17d806130f0d332"},
      {1500, "10513c8174e25f7263bc48f820568b59"},
  };
  for (const Case& c : cases) {
    const std::string bytes = Pattern(c.length);
    FILE* file = TempFileWith(bytes);
    ASSERT_NE(file, nullptr);
    MD5 fromFile(file);  // closes the stream
    EXPECT_EQ(std::string(fromFile.hex_digest()), c.digest) << "length " << c.length;
    EXPECT_EQ(std::string(fromFile.hex_digest()), Digest(bytes)) << "length " << c.length;
  }
}

TEST(MD5Test, NullStreamGivesNoDigest) {
  // A null stream gives an unfinished object, whose hex_digest prints an error captured here and
  // returns an empty string.
  MD5 md5(static_cast<FILE*>(nullptr));
  testing::internal::CaptureStderr();
  EXPECT_STREQ(md5.hex_digest(), "");
  testing::internal::GetCapturedStderr();
}

TEST(MD5Test, FinalizedDigestCannotChange) {
  MD5 md5(reinterpret_cast<const unsigned char*>("abc"), 3);
  testing::internal::CaptureStderr();
  // After the buffer constructor has finalized, update and a second finalize only print their
  // messages. The digest stays that of "abc".
  md5.update(reinterpret_cast<const unsigned char*>("def"), 3);
  md5.finalize();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(md5.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(errors,
            "MD5::update:  Can't update a finalized digest!\n"
            "MD5::finalize:  Already finalized this digest!\n");
}

TEST(MD5Test, DigestBeforeFinalizeIsEmpty) {
  MD5 md5;
  md5.update(reinterpret_cast<const unsigned char*>("abc"), 3);
  // The extra element holds the terminating NUL after the hex characters.
  wchar_t wide[MD5::kHexLength + 1] = L"untouched";
  testing::internal::CaptureStderr();
  EXPECT_STREQ(md5.hex_digest(), "");
  // Before finalize, the wide overload also prints an error and leaves the caller's buffer
  // untouched.
  md5.hex_digest(wide);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n");
  EXPECT_STREQ(wide, L"untouched");

  md5.finalize();
  EXPECT_STREQ(md5.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5Test, WideDigestMatchesNarrow) {
  MD5 md5(reinterpret_cast<const unsigned char*>("message digest"), 14);
  wchar_t wide[MD5::kHexLength + 1];
  md5.hex_digest(wide);
  EXPECT_STREQ(wide, L"f96b697d7cb7938d525a2f31aaf161d0");
}

}  // namespace
