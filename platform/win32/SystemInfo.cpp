/*
 * Reads the Windows version in two ways. GetReportedWindowsVersion uses GetVersionExW, which gives
 * the version as reported to this program. GetTrueWindowsVersion looks up ntdll's RtlGetVersion at
 * run time. Both pass the result through FillVersion, and IsServerProduct builds on the true
 * version.
 */
#include "platform/SystemInfo.h"

#include <windows.h>

namespace platform {

namespace {

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);

// Beyond the version fields, adds the native processor architecture and the Server R2 metric,
// which the version structure does not carry.
void FillVersion(const OSVERSIONINFOEXW& info, WindowsVersion* version) {
  SYSTEM_INFO system{};
  GetNativeSystemInfo(&system);
  version->major = info.dwMajorVersion;
  version->minor = info.dwMinorVersion;
  version->platformId = info.dwPlatformId;
  version->productType = info.wProductType;
  version->servicePackMajor = info.wServicePackMajor;
  version->processorArchitecture = system.wProcessorArchitecture;
  version->serverR2 = GetSystemMetrics(SM_SERVERR2) != 0;
}

}  // namespace

bool GetReportedWindowsVersion(WindowsVersion* version) {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // The version as capped for this program is the point here.
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return false;
#pragma GCC diagnostic pop
  FillVersion(info, version);
  return true;
}

bool GetTrueWindowsVersion(WindowsVersion* version) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  const auto query = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (query == nullptr) return false;
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  // RtlGetVersion returns a status code in which zero is success.
  if (query(&info) != 0) return false;
  FillVersion(info, version);
  return true;
}

bool IsServerProduct() {
  WindowsVersion version;
  // A version that cannot be read also gives false, so the system then counts as a workstation.
  return GetTrueWindowsVersion(&version) && version.productType != VER_NT_WORKSTATION;
}

// Windows reports a version; its name comes from the version table above this layer.
std::wstring HostOsName() { return std::wstring(); }

// Native information reports the system's architecture even to a 32-bit process.
bool Is64BitSystem() {
  SYSTEM_INFO system{};
  GetNativeSystemInfo(&system);
  return system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
         system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ||
         system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
}

}  // namespace platform
