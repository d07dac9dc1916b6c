#include "platform/Network.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/Errors.h"
#include "platform/TextCodec.h"

namespace platform {

namespace {

constexpr size_t kHostNameBufferSize = 256;
constexpr ULONG kHardwareAddressBytes = 6;

SOCKET ToSocket(int value) { return static_cast<SOCKET>(static_cast<intptr_t>(value)); }

// Winsock is started once for the process and never stopped: sockets may live in static objects.
bool StartWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

int FailSocket() {
  SetLastSystemError(static_cast<uint32_t>(WSAGetLastError()));
  return -1;
}

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  return sa;
}

std::wstring HexAddress(const BYTE* bytes, ULONG length) {
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring text;
  for (ULONG i = 0; i < length; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace

uint32_t Ipv4FromText(const std::string& text) {
  StartWinsock();
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return kIpv4None;
  return address.s_addr;
}

std::string Ipv4ToText(uint32_t address) {
  StartWinsock();
  char buffer[INET_ADDRSTRLEN] = {};
  in_addr value{};
  value.s_addr = address;
  inet_ntop(AF_INET, &value, buffer, sizeof(buffer));
  return buffer;
}

UdpSocket::~UdpSocket() { Close(); }

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this == &other) return *this;
  Close();
  m_fd = other.m_fd;
  other.m_fd = -1;
  return *this;
}

bool UdpSocket::Open() {
  Close();
  if (!StartWinsock()) {
    SetLastSystemError(kErrorNotReady);
    return false;
  }
  const SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return FailSocket() == 0;
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  // A port-unreachable answer to an earlier datagram would otherwise fail the next receive.
  BOOL reportReset = FALSE;
  DWORD returned = 0;
  WSAIoctl(s, SIO_UDP_CONNRESET, &reportReset, sizeof(reportReset), nullptr, 0, &returned, nullptr, nullptr);
  m_fd = static_cast<int>(s);
  return true;
}

void UdpSocket::Close() {
  if (m_fd >= 0) closesocket(ToSocket(m_fd));
  m_fd = -1;
}

bool UdpSocket::Bind(uint32_t address, uint16_t port) {
  if (m_fd < 0) {
    SetLastSystemError(kErrorInvalidHandle);
    return false;
  }
  sockaddr_in sa = MakeAddress(address, port);
  if (bind(ToSocket(m_fd), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) return FailSocket() == 0;
  return true;
}

uint16_t UdpSocket::LocalPort() const {
  sockaddr_in sa{};
  int length = sizeof(sa);
  if (m_fd < 0 || getsockname(ToSocket(m_fd), reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
  return ntohs(sa.sin_port);
}

int UdpSocket::SendTo(const void* data, size_t size, uint32_t address, uint16_t port) {
  if (m_fd < 0) {
    SetLastSystemError(kErrorInvalidHandle);
    return -1;
  }
  sockaddr_in sa = MakeAddress(address, port);
  const int sent = sendto(ToSocket(m_fd), static_cast<const char*>(data), static_cast<int>(size), 0,
                          reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  if (sent == SOCKET_ERROR) return FailSocket();
  return sent;
}

bool UdpSocket::WaitReadable(uint32_t timeoutMs) {
  if (m_fd < 0) return false;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Rounded up: the system may end a wait a little before its time-out.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    WSAPOLLFD item{ToSocket(m_fd), POLLRDNORM, 0};
    const int ready = WSAPoll(&item, 1, static_cast<INT>(std::max<int64_t>(left.count(), 0)));
    if (ready > 0) return (item.revents & (POLLRDNORM | POLLERR)) != 0;
    if (ready < 0) return false;
    if (Clock::now() >= deadline) return false;
  }
}

int UdpSocket::ReceiveFrom(void* buffer, size_t capacity, uint32_t* fromAddress, uint16_t* fromPort) {
  if (m_fd < 0) {
    SetLastSystemError(kErrorInvalidHandle);
    return -1;
  }
  sockaddr_in sa{};
  int length = sizeof(sa);
  // A longer datagram is consumed and reported as too long (10040), never taken in part.
  const int received = recvfrom(ToSocket(m_fd), static_cast<char*>(buffer), static_cast<int>(capacity), 0,
                                reinterpret_cast<sockaddr*>(&sa), &length);
  if (received == SOCKET_ERROR) return FailSocket();
  if (fromAddress != nullptr) *fromAddress = sa.sin_addr.s_addr;
  if (fromPort != nullptr) *fromPort = ntohs(sa.sin_port);
  return received;
}

std::string HostName() {
  if (!StartWinsock()) return std::string();
  char buffer[kHostNameBufferSize] = {};
  if (gethostname(buffer, sizeof(buffer) - 1) != 0) return std::string();
  return buffer;
}

std::string LocalIpv4() {
  const std::string name = HostName();
  if (name.empty()) return std::string();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::string();
  const auto* sa = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const std::string text = Ipv4ToText(sa->sin_addr.s_addr);
  freeaddrinfo(found);
  return text;
}

std::wstring FirstAdapterHardwareAddress() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int round = 0; round < 3 && result == ERROR_BUFFER_OVERFLOW; ++round) {
    buffer.resize(size);
    result = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return std::wstring();
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    if (adapter->PhysicalAddressLength != kHardwareAddressBytes) continue;
    return HexAddress(adapter->PhysicalAddress, adapter->PhysicalAddressLength);
  }
  return std::wstring();
}

bool QuerySnmpHardwareAddress(std::wstring* address) {
  // The agent library must be there, as the query goes through it on this system; its interface
  // table is the one the helper library reads.
  const HMODULE agent = LoadLibraryW(L"inetmib1.dll");
  if (agent == nullptr) return false;
  FreeLibrary(agent);
  ULONG size = 0;
  if (GetIfTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return true;
  std::vector<unsigned char> buffer(size);
  auto* table = reinterpret_cast<MIB_IFTABLE*>(buffer.data());
  if (GetIfTable(table, &size, TRUE) != NO_ERROR) return true;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IFROW& row = table->table[i];
    if (row.dwType != IF_TYPE_ETHERNET_CSMACD || row.dwPhysAddrLen != kHardwareAddressBytes) continue;
    *address = HexAddress(row.bPhysAddr, row.dwPhysAddrLen);
    return true;
  }
  return true;
}

}  // namespace platform
