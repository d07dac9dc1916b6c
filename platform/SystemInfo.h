#pragma once
// What the host says about itself: its operating system's name and whether it reports a Windows
// version at all.

#include <cstdint>
#include <string>

namespace platform {

// The Windows version record as the version query reports it. Hosts other than Windows report
// none.
struct WindowsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t platformId = 0;
  uint32_t productType = 0;  // 1 workstation, anything else a server
  uint32_t servicePackMajor = 0;
  uint32_t processorArchitecture = 0;
  bool serverR2 = false;  // the system metric that tells Server 2003 R2 from Server 2003
};

// The version the system reports to the program (it may be capped by compatibility rules).
bool GetReportedWindowsVersion(WindowsVersion* version);
// The true version, from the kernel's own query.
bool GetTrueWindowsVersion(WindowsVersion* version);
// Whether the product type is a server. False where no Windows version exists.
bool IsServerProduct();

// The host's own name for its operating system where it reports no Windows version: on Linux
// PRETTY_NAME of os-release; empty when it cannot be read.
std::wstring HostOsName();

// Whether the system runs 64-bit programs (the bitness suffix of the statistics' OS text).
bool Is64BitSystem();

// The PRETTY_NAME value of an os-release text (shell-style quoting undone); empty when absent.
std::string PrettyNameFromOsRelease(const std::string& text);

}  // namespace platform
