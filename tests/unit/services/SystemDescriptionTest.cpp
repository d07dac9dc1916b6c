// The machine's description in the statistics: the Windows version names, and on this host the
// os-release name, the first up adapter's address and the host name's IPv4 address.

#include "commonlib/logger/SystemDescription.h"

#include <gtest/gtest.h>

#include <regex>

#include "commonlib/util/StringUtils.h"
#include "platform/Network.h"

namespace {

using platform::WindowsVersion;

WindowsVersion Version(uint32_t major, uint32_t minor, uint32_t productType = 1, uint32_t platformId = 2,
                       uint32_t architecture = 0, bool serverR2 = false, uint32_t servicePack = 0) {
  WindowsVersion v;
  v.major = major;
  v.minor = minor;
  v.productType = productType;
  v.platformId = platformId;
  v.processorArchitecture = architecture;
  v.serverR2 = serverR2;
  v.servicePackMajor = servicePack;
  return v;
}

TEST(SystemDescriptionTest, WindowsVersionNames) {
  struct Case {
    WindowsVersion reported;
    bool hasTrue;
    WindowsVersion trueVersion;
    bool server;
    const wchar_t* expected;
  };
  const WindowsVersion none;
  const Case cases[] = {
      // Capped at 6.2 without a manifest: the true version decides, with its service pack.
      {Version(6, 2), true, Version(10, 0), false, L"Microsoft Windows 10 SP0"},
      {Version(6, 2), true, Version(10, 0, 1, 2, 0, false, 0), true, L"Microsoft Windows Server Technical Preview SP0"},
      {Version(6, 2), true, Version(6, 3, 1, 2, 0, false, 1), false, L"Microsoft Windows 8.1 SP1"},
      {Version(6, 2), true, Version(6, 2), true, L"Microsoft Windows Server 2012 SP0"},
      // A true version without a row, or none at all: the reported one names the system.
      {Version(6, 2), true, Version(11, 0), false, L"Microsoft Windows 8"},
      {Version(6, 3, 3), false, none, true, L"Microsoft Windows Server 2012 R2"},
      {Version(6, 1), true, Version(10, 0), false, L"Microsoft Windows 7"},
      {Version(6, 1, 3), false, none, false, L"Microsoft Windows Server 2008 R2"},
      {Version(6, 0), false, none, false, L"Microsoft Windows Vista"},
      {Version(6, 0, 2), false, none, false, L"Microsoft Windows Server 2008"},
      {Version(5, 2, 1, 2, 9), false, none, false, L"Microsoft Windows XP Professional x64 Edition"},
      {Version(5, 2, 3), false, none, false, L"Microsoft Windows Server 2003"},
      {Version(5, 2, 3, 2, 0, true), false, none, false, L"Microsoft Windows Server 2003 R2"},
      {Version(5, 1), false, none, false, L"Microsoft Windows XP"},
      {Version(5, 0), false, none, false, L"Microsoft Windows 2000"},
      {Version(4, 90), false, none, false, L"Microsoft Windows Me"},
      {Version(4, 10), false, none, false, L"Microsoft Windows 98"},
      {Version(4, 0, 1, 1), false, none, false, L"Microsoft Windows 95"},
      {Version(4, 0, 1, 2), false, none, false, L"Microsoft Windows NT 4.0"},
      {Version(7, 0), false, none, false, L"未知操作系统"},
      {Version(3, 51), false, none, false, L"未知操作系统"},
      {Version(6, 4), false, none, false, L""},
      {Version(5, 3), false, none, false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.expected));
    EXPECT_EQ(WindowsOsName(c.reported, c.hasTrue ? &c.trueVersion : nullptr, c.server), c.expected);
  }
}

// This host reports no Windows version: its own name stands in, and the adapter and address come
// from the host layer as they are.
TEST(SystemDescriptionTest, HostDescription) {
  EXPECT_EQ(GetOsName(), platform::HostOsName());
  const std::wstring mac = GetMacAddress();
  EXPECT_TRUE(mac.empty() || std::regex_match(WideToUtf8(mac), std::regex("[0-9a-f]{12}"))) << WideToUtf8(mac);
  EXPECT_EQ(mac, platform::FirstAdapterHardwareAddress());
  EXPECT_EQ(GetMacAddress(), mac);
  const std::string ip = GetLocalIp();
  EXPECT_EQ(ip, platform::LocalIpv4());
  EXPECT_TRUE(ip.empty() || platform::Ipv4FromText(ip) != platform::kIpv4None) << ip;
}

}  // namespace
