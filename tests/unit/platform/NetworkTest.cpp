// The host's network as the DNS client and the system description use it: UDP on loopback with
// a bounded readiness wait, the host's name and address, the adapter's hardware address.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/Network.h"

namespace {

const uint32_t kLoopback = platform::Ipv4FromText("127.0.0.1");

TEST(NetworkTest, Ipv4TextForms) {
  struct Case {
    const char* text;
    std::array<uint8_t, 4> bytes;  // as they stand on the wire
    bool valid;
  };
  const Case cases[] = {
      {"127.0.0.1", {127, 0, 0, 1}, true},
      {"10.20.30.40", {10, 20, 30, 40}, true},
      {"0.0.0.0", {0, 0, 0, 0}, true},
      {"255.255.255.255", {255, 255, 255, 255}, true},  // the same value as kIpv4None
      {"256.1.1.1", {}, false},
      {"1.2.3.1000", {}, false},
      {"1.2.3", {}, false},
      {"1.2.3.4.5", {}, false},
      {"1.2.3.4.", {}, false},
      {"1..2.3", {}, false},
      {"01.2.3.4", {}, false},  // a leading zero would read as octal elsewhere
      {" 1.2.3.4", {}, false},
      {"1.2.3.4x", {}, false},
      {"1.2.3.-4", {}, false},
      {"", {}, false},
      {"localhost", {}, false},
  };
  for (const Case& c : cases) {
    uint32_t address = platform::Ipv4FromText(c.text);
    if (!c.valid) {
      EXPECT_EQ(address, platform::kIpv4None) << c.text;
      continue;
    }
    std::array<uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &address, sizeof(address));
    EXPECT_EQ(bytes, c.bytes) << c.text;
    EXPECT_EQ(platform::Ipv4ToText(address), c.text);
  }
}

class UdpLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.Open());
    ASSERT_TRUE(m_server.Bind(kLoopback, 0));
    ASSERT_NE(m_server.LocalPort(), 0);
    ASSERT_TRUE(m_client.Open());
  }
  platform::UdpSocket m_server;
  platform::UdpSocket m_client;
};

TEST_F(UdpLoopbackTest, RoundTripNamesBothEnds) {
  const std::string query = "query";
  ASSERT_EQ(m_client.SendTo(query.data(), query.size(), kLoopback, m_server.LocalPort()),
            static_cast<int>(query.size()));
  ASSERT_TRUE(m_server.WaitReadable(5000));
  char buffer[64] = {};
  uint32_t from = 0;
  uint16_t fromPort = 0;
  ASSERT_EQ(m_server.ReceiveFrom(buffer, sizeof(buffer), &from, &fromPort), static_cast<int>(query.size()));
  EXPECT_EQ(std::string(buffer, query.size()), query);
  EXPECT_EQ(from, kLoopback);
  // The client was bound to an ephemeral port by its first send.
  EXPECT_EQ(fromPort, m_client.LocalPort());
  EXPECT_NE(fromPort, 0);

  const std::string answer = "answer!";
  ASSERT_EQ(m_server.SendTo(answer.data(), answer.size(), from, fromPort), static_cast<int>(answer.size()));
  ASSERT_TRUE(m_client.WaitReadable(5000));
  ASSERT_EQ(m_client.ReceiveFrom(buffer, sizeof(buffer), &from, &fromPort), static_cast<int>(answer.size()));
  EXPECT_EQ(std::string(buffer, answer.size()), answer);
  EXPECT_EQ(from, kLoopback);
  EXPECT_EQ(fromPort, m_server.LocalPort());
  // Everything was read: nothing more is waiting, and receiving does not block.
  EXPECT_FALSE(m_client.WaitReadable(0));
  EXPECT_EQ(m_client.ReceiveFrom(buffer, sizeof(buffer), nullptr, nullptr), -1);
}

TEST_F(UdpLoopbackTest, WaitRunsToItsTimeOutWhenNothingArrives) {
  const std::string query = "q";
  ASSERT_GT(m_client.SendTo(query.data(), query.size(), kLoopback, m_server.LocalPort()), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(m_client.WaitReadable(120));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
}

TEST_F(UdpLoopbackTest, OversizedDatagramIsRefusedNotCut) {
  const std::string big(1500, 'x');
  const std::string small = "next";
  ASSERT_GT(m_client.SendTo(big.data(), big.size(), kLoopback, m_server.LocalPort()), 0);
  ASSERT_GT(m_client.SendTo(small.data(), small.size(), kLoopback, m_server.LocalPort()), 0);
  char buffer[1024];
  ASSERT_TRUE(m_server.WaitReadable(5000));
  EXPECT_EQ(m_server.ReceiveFrom(buffer, sizeof(buffer), nullptr, nullptr), -1);
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorMessageTooLong);
  // The long datagram is gone; the next one comes whole.
  ASSERT_TRUE(m_server.WaitReadable(5000));
  ASSERT_EQ(m_server.ReceiveFrom(buffer, sizeof(buffer), nullptr, nullptr), static_cast<int>(small.size()));
  EXPECT_EQ(std::string(buffer, small.size()), small);
}

TEST(NetworkTest, ClosedSocketFailsWithoutWaiting) {
  platform::UdpSocket socket;
  char byte = 0;
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_EQ(socket.SendTo(&byte, 1, kLoopback, 9), -1);
  EXPECT_FALSE(socket.WaitReadable(10));
  EXPECT_EQ(socket.ReceiveFrom(&byte, 1, nullptr, nullptr), -1);
  ASSERT_TRUE(socket.Open());
  platform::UdpSocket moved = std::move(socket);
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
}

// The local address is the host name's first IPv4 address. Checked where the hosts file names the
// host, so that the look-up stays on this machine.
TEST(NetworkTest, LocalAddressIsTheHostNamesFirstAddress) {
  const std::string host = platform::HostName();
  ASSERT_FALSE(host.empty());
  std::ifstream hosts("/etc/hosts");
  std::string expected;
  for (std::string line; expected.empty() && std::getline(hosts, line);) {
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string address;
    fields >> address;
    if (platform::Ipv4FromText(address) == platform::kIpv4None) continue;
    for (std::string name; fields >> name;) {
      if (name == host) expected = address;
    }
  }
  if (expected.empty()) GTEST_SKIP() << "the hosts file does not name " << host;
  EXPECT_EQ(platform::LocalIpv4(), expected);
}

std::string ReadFirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The adapter address against the kernel's own account in /sys: the adapter with the lowest index
// that is up (administratively, and operationally "up" or "unknown" as the kernel counts both as
// running), is not loopback and has a hardware address.
TEST(NetworkTest, HardwareAddressOfFirstUpAdapter) {
  constexpr unsigned kUp = 0x1, kLoopbackFlag = 0x8;
  struct Adapter {
    int index;
    std::wstring address;
  };
  std::vector<Adapter> up;
  for (const auto& item : std::filesystem::directory_iterator("/sys/class/net")) {
    unsigned flags = std::stoul(ReadFirstLine(item.path() / "flags"), nullptr, 16);
    std::string state = ReadFirstLine(item.path() / "operstate");
    std::string mac = ReadFirstLine(item.path() / "address");
    mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
    if ((flags & kUp) == 0 || (flags & kLoopbackFlag) != 0 || mac.size() < 12) continue;
    if (state != "up" && state != "unknown") continue;
    up.push_back({std::stoi(ReadFirstLine(item.path() / "ifindex")), std::wstring(mac.begin(), mac.begin() + 12)});
  }
  std::sort(up.begin(), up.end(), [](const Adapter& a, const Adapter& b) { return a.index < b.index; });
  std::wstring address = platform::FirstAdapterHardwareAddress();
  if (up.empty()) {
    EXPECT_EQ(address, L"");
  } else {
    EXPECT_EQ(address, up.front().address);
  }
  std::wstring snmp = L"stale";
  EXPECT_FALSE(platform::QuerySnmpHardwareAddress(&snmp));
  EXPECT_EQ(snmp, L"");
}

}  // namespace
