// Fuzz target for the install information: the bytes are the body of the reply, delivered to the
// job as the HTTP command delivers it and parsed through the job's temporary UTF-16 file.
// Properties: without a key every reply is taken, and each value is the profile reader's value
// of the body's own text, cut to the value buffer; with a key a reply is taken only with the same
// values, and a refused one changes none of them.

#include <cstdint>
#include <string>

#include "Updater/Updater.h"
#include "commonlib/http/ResultCode.h"
#include "commonlib/util/StringUtils.h"
#include "platform/EventLoop.h"
#include "platform/IniDocument.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr char kName[] = "InstallInfo";
// The key the signed corpus entries were signed with (its private half is not kept).
constexpr wchar_t kPublicKey[] = L"wk0U/bJLlnuOcOjFpVd3zto6WIIEpqpYeZYlF4DCXZ0=";

struct Values {
  std::wstring url, size, md5, version, cdnHost;
  int64_t cdnSpeed = 0;
  bool operator==(const Values&) const = default;
};

Values ValuesOf(const CUpdater& job) {
  return {job.Url(), job.SizeText(), job.Md5(), job.Version(), job.CdnHost(), job.CdnSpeedThreshold()};
}

// What the job must read: the profile reader's values of the text it was given.
Values Expected(const std::wstring& text) {
  const platform::IniDocument document = platform::IniDocument::FromText(text);
  auto value = [&](const wchar_t* key) {
    std::wstring found;
    document.FindValue(L"Install", key, found);
    return found.substr(0, InstallInfoValues::kValueBufferSize - 1);
  };
  Values values{value(L"Url"), value(L"Size"), value(L"Md5"), value(L"Version"), value(L"ThirdCDNHost"), 0};
  const std::wstring speed = value(L"ThirdCDNMinSpeed");
  values.cdnSpeed = ToInt64(speed.empty() ? L"0" : speed);
  if (!value(L"SSLUrl").empty()) values.url = value(L"SSLUrl");
  return values;
}

// Delivers the body and parses it; the job's own message is dropped, so no download starts.
bool Parse(CUpdater& job, const std::string& body, int32_t& et, int32_t& ec) {
  if (job.CreateHelperWindow() != 0) fuzzsupport::Broken(kName, "no helper window");
  const platform::WindowHandle window = job.HelperWindow();
  CUpdater::OnInstallInfoReply(reinterpret_cast<void*>(static_cast<uintptr_t>(window)), body, 0, 0);
  const bool parsed = job.ParseInstallInfo(fuzzsupport::Scratch::Get().WindowsFile(L"qlinstall_1.ini"), et, ec);
  job.Stop();
  platform::RunNestedLoop([window] { return platform::PendingMessageCount(window) == 0; }, 1000);
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body = fuzzsupport::Bytes(data, size);
  const std::wstring directory = fuzzsupport::Scratch::Get().Windows();

  CUpdater open(directory, nullptr, 0);
  open.SetInstallInfoSignature(InstallInfoSignature(L""));
  int32_t et = 0;
  int32_t ec = 0;
  if (!Parse(open, body, et, ec) || et != 0 || ec != 0) fuzzsupport::Broken(kName, "a reply was refused without a key");
  const Values read = ValuesOf(open);
  if (!(read == Expected(Utf8ToWide(body)))) fuzzsupport::Broken(kName, "values differ from the reply's text");

  CUpdater keyed(directory, nullptr, 0);
  keyed.SetInstallInfoSignature(InstallInfoSignature(kPublicKey));
  if (Parse(keyed, body, et, ec)) {
    if (!(ValuesOf(keyed) == read)) fuzzsupport::Broken(kName, "a signed reply reads other values");
  } else {
    if (et != kErrorTypeUser || ec != kUserInstallInfoUnauthenticated) fuzzsupport::Broken(kName, "wrong refusal pair");
    if (!(ValuesOf(keyed) == Values{})) fuzzsupport::Broken(kName, "a refused reply changed values");
  }
  return 0;
}
