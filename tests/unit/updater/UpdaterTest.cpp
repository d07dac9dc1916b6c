// The install job without network: its construction, the install-information parsing through
// the temporary file (with and without a signing key), and its helper windows.

#include "Updater/Updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "BuildSettings.h"
#include "commonlib/http/ResultCode.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Errors.h"
#include "tests/support/InstallInfoSigner.h"
#include "tests/support/RecordingGameListener.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TempDrives.h"

namespace {

using kvtest::GameEvent;
using kvtest::InstallInfoFields;
using kvtest::InstallInfoSigner;


// The tests pass the helper window's handle as the callback context; this is how a reply finds the
// job that owns the window, and how a stale handle reaches no job.
void* ContextOf(platform::WindowHandle window) { return reinterpret_cast<void*>(static_cast<uintptr_t>(window)); }

// Every test runs on temporary drives with one job whose signature check is off (empty key) and
// whose helper window already exists, so replies can be delivered right away.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The setup directory must exist before parsing, since ParseInstallInfo writes the reply file
    // into it.
    std::filesystem::create_directories(m_drives.HostRoot(L'C') + "/Kavro/setup");
    m_job.SetInstallInfoSignature(InstallInfoSignature(L""));
    // CreateHelperWindow returns 0 on success.
    ASSERT_EQ(m_job.CreateHelperWindow(), 0u);
  }

  // The reply arrives as the command delivers it, then is parsed as the job's handler does.
  bool Parse(const std::string& body, int32_t& et, int32_t& ec) {
    CUpdater::OnInstallInfoReply(ContextOf(m_job.HelperWindow()), body, 0, 0);
    return m_job.ParseInstallInfo(m_drives.Path(L"C:\\Kavro\\setup\\qlinstall_1.ini"), et, ec);
  }

  // Binary mode returns the file's bytes unchanged, so the UTF-16 test can compare them exactly.
  std::string HostFile(const std::string& relative) const {
    std::ifstream in(m_drives.HostRoot(L'C') + "/" + relative, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // Members are built in declaration order: the drives first, then m_dir from them, then the job
  // from m_dir; reordering these lines would use an unbuilt member.
  TempDrives m_drives;
  const std::wstring m_dir = m_drives.Path(L"C:\\Kavro\\setup");
  kvtest::RecordingGameListener m_listener;
  CUpdater m_job{m_dir, &m_listener, 0};
};

// The addresses run https then http on the first update host, then http on the second; the index
// starts at the first one, and no helper window exists before CreateHelperWindow.
TEST_F(UpdaterTest, ConstructionSetsAddressesAndDownloadOptions) {
  CUpdater job(m_dir, &m_listener, 12345);
  const std::wstring host = BuildSettings::kUPDATE_HOST;
  const std::vector<std::wstring> expected = {L"https://" + host + L"/kvminiinstall.txt",
                                              L"http://" + host + L"/kvminiinstall.txt",
                                              L"http://" + std::wstring(BuildSettings::kUPDATE_HOST2) +
                                                  L"/kvminiinstall.txt"};
  EXPECT_EQ(job.Addresses(), expected);
  EXPECT_EQ(job.AddressCount(), 3u);
  EXPECT_EQ(job.AddressIndex(), 0);
  EXPECT_EQ(job.DownloadOptions(), "{\n   \"game\" : \"QL_zuzi_doraruvuru\",\n   \"type\" : 2\n}\n");
  EXPECT_FALSE(job.IsDownloading());
  EXPECT_EQ(job.HelperWindow(), platform::WindowHandle::kNone);
}

// All rows reuse m_job, so rows that expect empty values also show that a new reply clears what an
// earlier one set (the HTML page follows a row that set Url).
TEST_F(UpdaterTest, ParsedValuesFollowTheReply) {
  const std::wstring longValue(3000, L'v');
  struct Case {
    const char* name;
    std::string body;
    std::wstring url, size, md5, version, cdnHost;
    // A threshold that is not a number reads as 0.
    int64_t cdnSpeed;
  } cases[] = {
      {"only Url, Size, Md5", "[Install]\r\nUrl=http://a/kvinstaller.exe\r\nSize=10\r\nMd5=ABC\r\n",
       L"http://a/kvinstaller.exe", L"10", L"ABC", L"", L"", 0},
      {"every key", "[Install]\nUrl=http://a/p\nSize=7\nMd5=m\nVersion=1.0.0.1\nThirdCDNHost=cdn.test\n"
                    "ThirdCDNMinSpeed=1024\n",
       L"http://a/p", L"7", L"m", L"1.0.0.1", L"cdn.test", 1024},
      {"SSLUrl replaces Url", "[Install]\nUrl=http://a/p\nSSLUrl=https://a/p\n", L"https://a/p", L"", L"", L"", L"", 0},
      {"empty SSLUrl keeps Url", "[Install]\nUrl=http://a/p\nSSLUrl=\n", L"http://a/p", L"", L"", L"", L"", 0},
      {"HTML page", "<html><body><h1>404 Not Found</h1></body></html>", L"", L"", L"", L"", L"", 0},
      {"other section only", "[Other]\nUrl=http://a/p\n", L"", L"", L"", L"", L"", 0},
      {"case and blanks", "[install]\n  url =  http://a/p  \nMD5= x \n", L"http://a/p", L"", L"x", L"", L"", 0},
      {"threshold not a number", "[Install]\nThirdCDNMinSpeed=fast\n", L"", L"", L"", L"", L"", 0},
      {"3000-character value", "[Install]\nVersion=" + WideToUtf8(longValue) + "\n", L"", L"", L"", longValue.substr(0, 2047),
       L"", 0},
      {"text beyond the BMP", "[Install]\nVersion=版本\xF0\x9F\x98\x80\n", L"", L"", L"", L"版本\U0001F600", L"", 0},
  };
  for (const Case& c : cases) {
    // et and ec start at -1 and must stay -1, showing that a successful parse does not write them.
    int32_t et = -1;
    int32_t ec = -1;
    ASSERT_TRUE(Parse(c.body, et, ec)) << c.name;
    EXPECT_EQ(et, -1) << c.name;
    EXPECT_EQ(ec, -1) << c.name;
    EXPECT_EQ(m_job.Url(), c.url) << c.name;
    EXPECT_EQ(m_job.SizeText(), c.size) << c.name;
    EXPECT_EQ(m_job.Md5(), c.md5) << c.name;
    EXPECT_EQ(m_job.Version(), c.version) << c.name;
    EXPECT_EQ(m_job.CdnHost(), c.cdnHost) << c.name;
    EXPECT_EQ(m_job.CdnSpeedThreshold(), c.cdnSpeed) << c.name;
  }
}

TEST_F(UpdaterTest, ReplyFileIsUtf16LittleEndianWithByteOrderMark) {
  int32_t et = 0;
  int32_t ec = 0;
  // The body has no final newline; the file keeps the LF as one character and is not given a CR.
  ASSERT_TRUE(Parse("[Install]\nVersion=版\xF0\x9F\x98\x80", et, ec));
  // 38 bytes are the byte order mark FF FE plus 18 ASCII characters at two bytes each; 版 (U+7248)
  // is 48 72 and U+1F600 is the surrogate pair D83D DE00, written low byte first as 3D D8 00 DE.
  const std::string expected = std::string("\xFF\xFE[\0I\0n\0s\0t\0a\0l\0l\0]\0\n\0V\0e\0r\0s\0i\0o\0n\0=\0", 38) +
                               std::string("\x48\x72\x3D\xD8\x00\xDE", 6);
  EXPECT_EQ(HostFile("Kavro/setup/qlinstall_1.ini"), expected);
}

// The second reply must be written under a directory that does not exist; the parse fails with et
// 1 and the path-not-found code, and the first reply's values stay.
TEST_F(UpdaterTest, ReplyFileThatCannotBeWrittenLeavesEveryValue) {
  int32_t et = 0;
  int32_t ec = 0;
  ASSERT_TRUE(Parse("[Install]\nUrl=http://a/p\nMd5=m\nVersion=1\n", et, ec));
  CUpdater::OnInstallInfoReply(ContextOf(m_job.HelperWindow()), "[Install]\nUrl=http://b/q\n", 0, 0);
  EXPECT_FALSE(m_job.ParseInstallInfo(m_drives.Path(L"C:\\Kavro\\removed\\qlinstall_2.ini"), et, ec));
  EXPECT_EQ(et, 1);
  EXPECT_EQ(ec, static_cast<int32_t>(platform::kErrorPathNotFound));
  EXPECT_EQ(m_job.Url(), L"http://a/p");
  EXPECT_EQ(m_job.Md5(), L"m");
  EXPECT_EQ(m_job.Version(), L"1");
}

// With a key set, only a signed reply replaces the values; the refusal says why.
TEST_F(UpdaterTest, SignedRepliesOnlyWhenAKeyIsSet) {
  InstallInfoSigner signer;
  InstallInfoSigner other;
  InstallInfoFields earlier;
  earlier.url = "http://a/old";
  earlier.md5 = "old";
  InstallInfoFields fields;
  fields.url = "http://dl.test/kvinstaller.exe";
  fields.size = "99";
  fields.md5 = "new";
  fields.version = "2.0";
  // The tampered copy differs only in md5 and is sent with the signature made over fields.
  InstallInfoFields tampered = fields;
  tampered.md5 = "evil";
  struct Case {
    const char* name;
    std::wstring key;
    std::string body;
    bool accepted;
    const char* logged;
  } cases[] = {
      {"valid", signer.PublicKey(), signer.SignedText(fields), true, nullptr},
      {"missing", signer.PublicKey(), InstallInfoSigner::Text(fields), false, "signature missing"},
      {"one value changed", signer.PublicKey(), InstallInfoSigner::Text(tampered, signer.Signature(fields)), false,
       "signature invalid"},
      {"wrong key", other.PublicKey(), signer.SignedText(fields), false, "signature invalid"},
      {"malformed base64", signer.PublicKey(), InstallInfoSigner::Text(fields, "!!!!"), false, "signature invalid"},
      {"no key setting", L"", InstallInfoSigner::Text(fields), true, nullptr},
  };
  for (const Case& c : cases) {
    int32_t et = 0;
    int32_t ec = 0;
    m_job.SetInstallInfoSignature(InstallInfoSignature(L""));
    ASSERT_TRUE(Parse(InstallInfoSigner::Text(earlier), et, ec));
    m_job.SetInstallInfoSignature(InstallInfoSignature(c.key));
    // The capture starts after the setup parse, so only the row's own log lines are counted.
    kvtest::StderrCapture log;
    EXPECT_EQ(Parse(c.body, et, ec), c.accepted) << c.name;
    EXPECT_EQ(m_job.Md5(), c.accepted ? L"new" : L"old") << c.name;
    EXPECT_EQ(m_job.Url(), c.accepted ? L"http://dl.test/kvinstaller.exe" : L"http://a/old") << c.name;
    if (c.accepted) continue;
    // Every refusal reports the same et and ec; only the logged line tells a missing signature
    // from an invalid one.
    EXPECT_EQ(et, kErrorTypeUser) << c.name;
    EXPECT_EQ(ec, kUserInstallInfoUnauthenticated) << c.name;
    EXPECT_EQ(log.Count(c.logged), 1u) << c.name << "\n" << log.Text();
  }
}

// Class names share one prefix followed by a counter, so two live jobs never collide; after Stop
// the name is free again.
TEST_F(UpdaterTest, EachJobHasItsOwnHelperClassAndStopRemovesIt) {
  CUpdater second(m_dir, &m_listener, 0);
  ASSERT_EQ(second.CreateHelperWindow(), 0u);
  const std::wstring first = m_job.HelperClassName();
  ASSERT_EQ(first.rfind(L"_UPDATE_MODULE_HELPER_WINDOW_KAVRO", 0), 0u);
  // The prefix is 34 characters long, so substr(34) leaves only the number, such as "7" in the
  // prefix followed by 7.
  const int number = ToInt(first.substr(34));
  EXPECT_GE(number, 1);
  // The second job registered its class after m_job, so its number is one higher.
  EXPECT_EQ(second.HelperClassName(), FormatW(L"_UPDATE_MODULE_HELPER_WINDOW_KAVRO%d", number + 1));
  EXPECT_NE(second.HelperWindow(), m_job.HelperWindow());

  const platform::WindowHandle window = second.HelperWindow();
  second.Stop();
  EXPECT_EQ(second.HelperWindow(), platform::WindowHandle::kNone);
  EXPECT_FALSE(platform::IsWindowValid(window));
  // The class is gone: its name can be registered again.
  EXPECT_TRUE(platform::RegisterWindowClass(second.HelperClassName(), [](platform::WindowHandle, uint32_t, uintptr_t,
                                                                         intptr_t) -> intptr_t { return 0; }));
  // The test class is unregistered again so no registration outlives the test.
  EXPECT_TRUE(platform::UnregisterWindowClass(second.HelperClassName()));
  // Late callbacks find no job and deliver nothing.
  CUpdater::OnInstallInfoReply(ContextOf(window), "[Install]\nMd5=late\n", 0, 0);
  // The download callbacks take the window handle as an int32 rather than a context pointer.
  CUpdater::OnDownloadProgressCallback(static_cast<int32_t>(window), 10, 5, 1);
  CUpdater::OnDownloadDoneCallback(static_cast<int32_t>(window), 0, 0);
  // The stale handle leaves no queued message and no event for the listener, so nothing from the
  // stopped job surfaces later.
  EXPECT_EQ(platform::PendingMessageCount(window), 0u);
  EXPECT_TRUE(m_listener.events.empty());
}

}  // namespace
