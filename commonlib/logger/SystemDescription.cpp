/*
 * Describes the machine for the statistics records. GetOsName reads the version Windows reports
 * and, where that may be capped, also the kernel's true version and the server flag. WindowsOsName
 * then picks a name from the true version's table or from the reported version's switch.
 * GetMacAddress chooses between the adapter list and the SNMP query by the true major version and
 * keeps the first successful answer under a mutex. GetLocalIp forwards to the platform.
 */
#include "commonlib/logger/SystemDescription.h"

#include <mutex>
#include <optional>

#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Network.h"

namespace {

constexpr uint32_t kPlatformWin9x = 1;
constexpr uint32_t kPlatformNt = 2;
constexpr uint32_t kWorkstation = 1;
constexpr uint32_t kArchitectureX64 = 9;
// This is the default major when no version can be read, and also the lowest major that tries the
// adapter list before SNMP.
constexpr uint32_t kMajorWithoutVersion = 6;
constexpr wchar_t kUnknownSystem[] = L"未知操作系统";

// 6.2 and later report at most 6.2 to programs without a compatibility manifest.
bool MayBeCapped(uint32_t major, uint32_t minor) { return major > 6 || (major == 6 && minor > 1); }

// The true version's name with its service pack; empty for a version without a row.
std::wstring CappedVersionName(const platform::WindowsVersion& version, bool server) {
  struct Row {
    uint32_t major;
    uint32_t minor;
    const wchar_t* workstation;
    const wchar_t* server;
  };
  // The rows are keyed by the true major.minor, e.g. true 6.3 on a workstation with no service
  // pack gives "Microsoft Windows 8.1 SP0".
  static const Row kRows[] = {
      {6, 2, L"Microsoft Windows 8 SP%d", L"Microsoft Windows Server 2012 SP%d"},
      {6, 3, L"Microsoft Windows 8.1 SP%d", L"Microsoft Windows Server 2012 R2 SP%d"},
      {10, 0, L"Microsoft Windows 10 SP%d", L"Microsoft Windows Server Technical Preview SP%d"},
  };
  for (const Row& row : kRows) {
    if (row.major != version.major || row.minor != version.minor) continue;
    // FormatW fills the %d with the service pack's major number.
    return FormatW(server ? row.server : row.workstation, static_cast<int>(version.servicePackMajor));
  }
  return std::wstring();
}

std::wstring ReportedVersionName(const platform::WindowsVersion& v) {
  const bool workstation = v.productType == kWorkstation;
  // Reported majors outside 4..6 get the fixed unknown-system text.
  if (v.major < 4 || v.major > 6) return kUnknownSystem;
  // major*100+minor gives one key for each pair: 6.1 gives 601 and 4.90 gives 490.
  switch (v.major * 100 + v.minor) {
    case 400:
      if (v.platformId == kPlatformNt) return L"Microsoft Windows NT 4.0";
      // A 4.0 version with neither platform id gets an empty name.
      return v.platformId == kPlatformWin9x ? L"Microsoft Windows 95" : L"";
    case 410: return L"Microsoft Windows 98";
    case 490: return L"Microsoft Windows Me";
    case 500: return L"Microsoft Windows 2000";
    case 501: return L"Microsoft Windows XP";
    case 502:
      // On 5.2, only a workstation on x64 is XP x64; everything else is Server 2003, with or
      // without R2 according to serverR2.
      if (workstation && v.processorArchitecture == kArchitectureX64) return L"Microsoft Windows XP Professional x64 Edition";
      return v.serverR2 ? L"Microsoft Windows Server 2003 R2" : L"Microsoft Windows Server 2003";
    case 600: return workstation ? L"Microsoft Windows Vista" : L"Microsoft Windows Server 2008";
    case 601: return workstation ? L"Microsoft Windows 7" : L"Microsoft Windows Server 2008 R2";
    case 602: return workstation ? L"Microsoft Windows 8" : L"Microsoft Windows Server 2012";
    case 603: return workstation ? L"Microsoft Windows 8.1" : L"Microsoft Windows Server 2012 R2";
    // Pairs with no case, e.g. 5.3 or 6.4, give an empty name.
    default: return std::wstring();
  }
}

}  // namespace

std::wstring WindowsOsName(const platform::WindowsVersion& reported, const platform::WindowsVersion* trueVersion,
                           bool server) {
  // Example: reported 6.2 with true 10.0 on a workstation gives "Microsoft Windows 10 SP0", while
  // true 11.0 has no row and falls back to "Microsoft Windows 8".
  if (MayBeCapped(reported.major, reported.minor) && trueVersion != nullptr) {
    std::wstring name = CappedVersionName(*trueVersion, server);
    if (!name.empty()) return name;
  }
  return ReportedVersionName(reported);
}

std::wstring GetOsName() {
  platform::WindowsVersion reported;
  // A host that reports no Windows version is named by the platform itself.
  if (!platform::GetReportedWindowsVersion(&reported)) return platform::HostOsName();
  // Up to 6.1 the reported version is exact, and the switch takes the server distinction from
  // productType.
  if (!MayBeCapped(reported.major, reported.minor)) return WindowsOsName(reported, nullptr, false);
  const bool server = IsServerOs();
  platform::WindowsVersion real;
  // If the true version cannot be read, the reported name is used, with no capped-table lookup.
  if (!GetOsVersion(&real.major, &real.minor, &real.servicePackMajor)) return WindowsOsName(reported, nullptr, server);
  return WindowsOsName(reported, &real, server);
}

std::wstring GetMacAddress() {
  static std::mutex mutex;
  static std::optional<std::wstring> remembered;
  std::lock_guard<std::mutex> lock(mutex);
  // Callers are serialized on the mutex, so the answer is looked up only until one is kept.
  if (remembered) return *remembered;
  uint32_t major = kMajorWithoutVersion;
  platform::WindowsVersion reported;
  if (platform::GetReportedWindowsVersion(&reported)) {
    major = reported.major;
    uint32_t trueMajor = 0;
    // When the reported version may be capped, the true major replaces the reported one.
    if (MayBeCapped(reported.major, reported.minor) && GetOsVersion(&trueMajor, nullptr, nullptr)) major = trueMajor;
  }
  std::wstring text;
  // Below major 6 (e.g. 5.1) the adapter list is skipped and only SNMP is asked.
  if (major >= kMajorWithoutVersion) text = platform::FirstAdapterHardwareAddress();
  // Without the agent library nothing is kept, so a later call asks again.
  if (text.empty() && !platform::QuerySnmpHardwareAddress(&text)) return std::wstring();
  remembered = text;
  return text;
}

std::string GetLocalIp() { return platform::LocalIpv4(); }
