#pragma once
// The texts of the install information's section "Install" as the profile reader reads them:
// blanks around values trimmed, each value cut to kValueBufferSize - 1 characters, an absent key
// empty. The job converts them; the signature covers them as they stand.

#include <cstdint>
#include <string>

struct InstallInfoValues {
  static constexpr uint32_t kValueBufferSize = 2048;

  std::wstring url;          // "Url"
  std::wstring size;         // "Size"
  std::wstring md5;          // "Md5"
  std::wstring version;      // "Version"
  std::wstring cdnHost;      // "ThirdCDNHost"
  std::wstring cdnMinSpeed;  // "ThirdCDNMinSpeed"
  std::wstring sslUrl;       // "SSLUrl"
  std::wstring sig;          // "Sig"

  // Reads the keys from the profile file (a Windows-style path).
  static InstallInfoValues Read(const std::wstring& iniPath);
};
