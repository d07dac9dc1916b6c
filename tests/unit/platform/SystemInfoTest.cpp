// The host's description of itself: the operating system's name from os-release.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/TextCodec.h"
#include "platform/SystemInfo.h"

namespace {

// The table sets the parsing rules. Double-quoted values undo only the escapes \", \\, \$ and \`,
// while single-quoted and bare values are taken as written. A trailing carriage return is dropped,
// comment lines and keys that only end in PRETTY_NAME do not count, and the first of two
// PRETTY_NAME lines wins.
TEST(SystemInfoTest, PrettyNameFromOsRelease) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single Quoted \"x\"'\n", "Single Quoted \"x\""},
      {"PRETTY_NAME=Bare\n", "Bare"},
      {"PRETTY_NAME=\"Esc \\\"q\\\" \\\\ \\$HOME \\`x\\`\"\n", "Esc \"q\" \\ $HOME `x`"},
      {"PRETTY_NAME=\"Keeps \\n other backslashes\"\n", "Keeps \\n other backslashes"},
      {"PRETTY_NAME=\"Windows line\"\r\n", "Windows line"},
      {"# PRETTY_NAME=\"comment\"\nNAME=x\n", ""},
      {"XPRETTY_NAME=\"other key\"\n", ""},
      {"PRETTY_NAME=\"first\"\nPRETTY_NAME=\"second\"\n", "first"},
      {"PRETTY_NAME=\"\"\n", ""},
      {"", ""},
      {"PRETTY_NAME=\"Ünïcode 名前\"\n", "Ünïcode 名前"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::PrettyNameFromOsRelease(c.text), c.expected) << c.text;
  }
}

TEST(SystemInfoTest, HostOsNameIsPrettyNameAndBitnessIsTheHosts) {
  std::ifstream in("/etc/os-release");
  if (!in) GTEST_SKIP() << "no /etc/os-release on this host";
  std::ostringstream text;
  text << in.rdbuf();
  const std::string pretty = platform::PrettyNameFromOsRelease(text.str());
  // Without this check an empty parse would still equal an empty host name and prove nothing.
  ASSERT_FALSE(pretty.empty());
  // HostOsName must be the same parsed name, widened by the host's own text conversion.
  EXPECT_EQ(platform::HostOsName(), platform::HostToWide(pretty));
  // This build is 64-bit, so the system runs 64-bit programs.
  EXPECT_EQ(platform::Is64BitSystem(), sizeof(void*) == 8);
}

}  // namespace
