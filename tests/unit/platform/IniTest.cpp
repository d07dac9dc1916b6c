/*
 * Checks the profile reader and the file-backed machine registry against files written under a
 * temporary C drive. Each test writes raw bytes through Write, which places a relative path under
 * drive C's host root. It then reads through Read, which calls ReadProfileString with the Windows
 * path of C:\p.ini. Read seeds the output with a placeholder, so a call that never sets the value
 * cannot pass by accident. It also requires the returned count to equal the length of the value.
 * The last test uses the same drive to place the registry file at the Windows path that
 * MachineRegistryFile names.
 */
#include "platform/Ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Registry.h"
#include "platform/ShellFolders.h"
#include "platform/TextCodec.h"
#include "tests/support/TempDrives.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBuffer = 2048;

// Prepends the little-endian byte order mark FF FE so that the reader can tell the encoding.
std::string Utf16LeWithMark(const std::wstring& text) {
  std::string bytes;
  platform::EncodeUtf16Le(text, platform::InvalidText::kPreserve, bytes);
  return "\xFF\xFE" + bytes;
}

class IniTest : public ::testing::Test {
 protected:
  // Parent directories are created so that nested paths such as ProgramData/... can be written.
  // Binary mode keeps CR bytes and undecodable bytes exactly as given.
  void Write(const std::string& relative, const std::string& bytes) const {
    const std::string host = m_drives.HostRoot(L'C') + "/" + relative;
    fs::create_directories(fs::path(host).parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
  }

  std::wstring Read(const std::wstring& section, const std::wstring& key,
                    const std::wstring& defaultValue = L"dflt", uint32_t buffer = kBuffer) {
    std::wstring value = L"stale";
    const uint32_t count =
        platform::ReadProfileString(section, key, defaultValue, value, buffer, m_drives.Path(L"C:\\p.ini"));
    // The count must describe what was stored, including when the value was cut to fit the buffer.
    EXPECT_EQ(value.size(), count);
    return value;
  }

  TempDrives m_drives;
};

TEST_F(IniTest, ProfileRulesForSectionsKeysAndValues) {
  // Cases are included for a key before any section, a comment line, a line without '=', a
  // repeated key in lowercase and a repeated section name. The second url line must not replace
  // the first, so the first key of a name counts as well.
  Write("p.ini",
        "Url=before any section\r\n"
        "[Install]\r\n"
        "Url=http://a/x.exe\r\n"
        "  size   =  1234 \t\r\n"
        "Md5=\"ABC\"\r\n"
        "Version='1.0\r\n"
        ";ThirdCDNHost=cdn\r\n"
        "Empty=\r\n"
        "NoEquals\r\n"
        "url=second key of the name\r\n"
        "[ other ]\r\n"
        "Only=here\r\n"
        "[INSTALL]\r\n"
        "SSLUrl=second section of the name\r\n");
  struct Case {
    std::wstring section;
    std::wstring key;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"Install", L"Url", L"http://a/x.exe"},
      {L"INSTALL", L"URL", L"http://a/x.exe"},  // names compare case-insensitively
      {L"Install", L"Size", L"1234"},            // blanks around names and values go
      {L"Install", L"Md5", L"ABC"},              // a pair of quotes goes
      {L"Install", L"Version", L"'1.0"},         // a lone quote stays
      {L"Install", L"ThirdCDNHost", L"dflt"},    // a comment is no key
      {L"Install", L"Empty", L""},
      {L"Install", L"Only", L"dflt"},            // keys of other sections do not count
      {L"other", L"Only", L"here"},
      {L"Install", L"SSLUrl", L"dflt"},          // the first section of a name counts
      {L"Missing", L"Url", L"dflt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, Read(c.section, c.key)) << std::string(c.key.begin(), c.key.end());
  }
}

TEST_F(IniTest, ValuesAndDefaultsAreCutToTheBuffer) {
  const std::string longValue(3000, 'v');
  Write("p.ini", "[Install]\nUrl=" + longValue + "\n");
  EXPECT_EQ(std::wstring(2047, L'v'), Read(L"Install", L"Url"));
  EXPECT_EQ(L"vvv", Read(L"Install", L"Url", L"", 4));
  // The default is cut by the same rule: buffer 3 keeps 2 of the 7 characters of "default". Buffer
  // 0 keeps nothing.
  EXPECT_EQ(L"de", Read(L"Install", L"Nope", L"default", 3));
  EXPECT_EQ(L"", Read(L"Install", L"Url", L"", 0));
  EXPECT_EQ(L"0", Read(L"Install", L"Nope", L"0   "));  // trailing blanks of the default go
}

TEST_F(IniTest, EncodingsAndLineEnds) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The same profile is given in two encodings. The emoji lies outside the BMP, so UTF-16 stores
  // it as a surrogate pair and UTF-8 stores it as four bytes; both must read back as one code
  // point.
  const std::wstring utf16 = L"[Install]\r\nUrl=http://h/安装\r\nVersion=\U0001F600\r\n";
  const Case cases[] = {
      {"UTF-16LE with mark", Utf16LeWithMark(utf16)},
      {"UTF-8 with mark, CR only",
       "\xEF\xBB\xBF[Install]\rUrl=http://h/\xE5\xAE\x89\xE8\xA3\x85\rVersion=\xF0\x9F\x98\x80\r"},
  };
  for (const auto& c : cases) {
    Write("p.ini", c.bytes);
    EXPECT_EQ(L"http://h/安装", Read(L"Install", L"Url")) << c.name;
    EXPECT_EQ(L"\U0001F600", Read(L"Install", L"Version")) << c.name;
  }
}

TEST_F(IniTest, BytesThatDoNotDecodeReadAsReplacementCharacters) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string bytes;
    std::wstring url;
  };
  // Each undecodable unit becomes one U+FFFD. A cut two-byte prefix gives two, an encoded
  // surrogate gives three (one per byte), and a lone UTF-16 surrogate gives one.
  const std::wstring r(1, L'\uFFFD');
  const Case cases[] = {
      {"UTF-8: each byte of a cut sequence", "[Install]\nUrl=a\xE4\xB8" "b\n", L"a" + r + r + L"b"},
      {"UTF-8: stray and impossible bytes", "[Install]\nUrl=\x80\xFF\n", r + r},
      {"UTF-8: encoded surrogate", "[Install]\nUrl=\xED\xA0\x80\n", r + r + r},
      {"UTF-16LE: lone surrogate", Utf16LeWithMark(L"[Install]\nUrl=a") + "\x00\xD8"s + "b\0\n\0"s,
       L"a" + r + L"b"},
  };
  for (const auto& c : cases) {
    Write("p.ini", c.bytes);
    EXPECT_EQ(c.url, Read(L"Install", L"Url")) << c.what;
  }
}

TEST_F(IniTest, TextThatIsNoProfileGivesDefaults) {
  struct Case {
    std::string bytes;
    std::wstring url;
  };
  // HTML, an empty file and a file holding only a byte order mark have no sections, so every read
  // falls back to the default.
  const Case cases[] = {
      {"<html><body><h1>502 Bad Gateway</h1></body></html>", L"dflt"},
      {"", L"dflt"},
      {"\xFF\xFE", L"dflt"},
  };
  for (const auto& c : cases) {
    Write("p.ini", c.bytes);
    EXPECT_EQ(c.url, Read(L"Install", L"Url")) << c.bytes;
  }
  // A missing file also gives the default rather than an error.
  fs::remove(m_drives.HostRoot(L'C') + "/p.ini");
  EXPECT_EQ(L"dflt", Read(L"Install", L"Url"));
}

// Where the Windows build reads with the system's own profile function, the system decides these.
TEST_F(IniTest, TheReadersOwnRulesForTextWithoutAMarkAndIncompleteLines) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string bytes;
    std::wstring key;
    std::wstring expected;
  };
  const Case cases[] = {
      {"UTF-8 without a mark", "[Install]\nUrl=http://h/\xE5\xAE\x89\xE8\xA3\x85\n", L"Url", L"http://h/安装"},
      {"a key without '='", "[Install]\nNoEquals\n", L"NoEquals", L""},
      {"an unclosed section name still names a section", "[Install\nUrl=x\n", L"Url", L"x"},
      {"a half unit at the end is dropped", "\xFF\xFE[\0I\0n\0s\0t\0a\0l\0l\0]\0\n\0U\0r\0l\0=\0x"s, L"Url", L""},
  };
  for (const auto& c : cases) {
    Write("p.ini", c.bytes);
    EXPECT_EQ(c.expected, Read(L"Install", c.key)) << c.what;
  }
  EXPECT_EQ(L"0", Read(L"Install", L"Nope", L"0  \t"));  // a tab is a trailing blank of the default too
}

TEST_F(IniTest, MachineRegistryIsATextFileInTheCommonDataFolder) {
  EXPECT_EQ(platform::CommonAppDataFolder() + L"\\kavro-registry.ini", platform::MachineRegistryFile());
  platform::MachineRegistryKey key;
  // With no file yet, Open returns the same code as for key paths that name no section.
  EXPECT_EQ(2u, key.Open(L"SOFTWARE\\KavroLauncher"));  // no file yet
  Write("ProgramData/kavro-registry.ini",
        "[SOFTWARE\\Other]\nInstPath=wrong\n"
        "[SOFTWARE\\KavroLauncher]\nInstPath = D:\\Games\\Kavro \nShort=abcd\nWide=a\xF0\x9F\x98\x80\n");
  struct Case {
    std::wstring keyPath;
    uint32_t openResult;
  };
  // Key paths match regardless of letter case and of either separator, and leading and trailing
  // separators are ignored. A prefix of a section name or a parent path does not open.
  const Case keys[] = {
      {L"SOFTWARE\\KavroLauncher", 0},
      {L"software\\kavrolauncher", 0},
      {L"\\SOFTWARE//KavroLauncher\\", 0},
      {L"SOFTWARE\\Kavro", 2},
      {L"SOFTWARE", 2},
  };
  for (const auto& c : keys) EXPECT_EQ(c.openResult, key.Open(c.keyPath));

  ASSERT_EQ(0u, key.Open(L"SOFTWARE\\KavroLauncher"));
  std::wstring value;
  // The value name matches regardless of letter case, and the blanks around the stored value are
  // gone.
  EXPECT_EQ(0u, key.QueryString(L"instpath", 4096, value));
  EXPECT_EQ(L"D:\\Games\\Kavro", value);
  // The placeholder shows that a failed query leaves the output untouched.
  value = L"kept";
  EXPECT_EQ(2u, key.QueryString(L"Missing", 4096, value));
  EXPECT_EQ(234u, key.QueryString(L"Short", 9, value));  // 4 units + terminator = 10 bytes
  EXPECT_EQ(L"kept", value);
  EXPECT_EQ(0u, key.QueryString(L"Short", 10, value));
  EXPECT_EQ(L"abcd", value);
  EXPECT_EQ(234u, key.QueryString(L"Wide", 7, value));  // U+1F600 is two units: 3 + 1 = 8 bytes
  EXPECT_EQ(0u, key.QueryString(L"Wide", 8, value));
  EXPECT_EQ(L"a\U0001F600", value);
  key.Close();
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(2u, key.QueryString(L"Short", 10, value));
}

}  // namespace
