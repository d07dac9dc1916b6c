/*
 * Fills InstallInfoValues from the "Install" section of a profile file, one read per key with an
 * empty default.
 */
#include "Updater/InstallInfoValues.h"

#include "platform/Ini.h"

namespace {

constexpr wchar_t kSection[] = L"Install";

// Reads one key into a buffer of kValueBufferSize characters; an absent key yields the empty
// default.
std::wstring ReadValue(const wchar_t* key, const std::wstring& iniPath) {
  std::wstring value;
  platform::ReadProfileString(kSection, key, L"", value, InstallInfoValues::kValueBufferSize, iniPath);
  return value;
}

}  // namespace

InstallInfoValues InstallInfoValues::Read(const std::wstring& iniPath) {
  InstallInfoValues values;
  values.url = ReadValue(L"Url", iniPath);
  values.size = ReadValue(L"Size", iniPath);
  values.md5 = ReadValue(L"Md5", iniPath);
  values.version = ReadValue(L"Version", iniPath);
  values.cdnHost = ReadValue(L"ThirdCDNHost", iniPath);
  values.cdnMinSpeed = ReadValue(L"ThirdCDNMinSpeed", iniPath);
  values.sslUrl = ReadValue(L"SSLUrl", iniPath);
  values.sig = ReadValue(L"Sig", iniPath);
  return values;
}
