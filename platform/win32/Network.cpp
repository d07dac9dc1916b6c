/*
 * Wraps IPv4 UDP sockets in Winsock and also looks up the host name, resolves names and finds
 * adapter hardware addresses. UdpSocket::Open starts Winsock and makes a nonblocking socket, whose
 * int m_fd the Host* socket calls turn back into a SOCKET. Those calls do not start Winsock
 * themselves, so they need a socket from Open. Receiving is meant to follow HostPollReadable,
 * because a nonblocking receive with nothing waiting fails at once. Socket failures record the
 * Winsock error as the last system error.
 */
#include "platform/Network.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mswsock.h>
#include <windows.h>

#include <vector>

#include "platform/Errors.h"
#include "platform/HostNetwork.h"

namespace platform {

namespace {

constexpr size_t kHostNameBufferSize = 256;
constexpr ULONG kHardwareAddressBytes = 6;

// Going through intptr_t keeps -1 as INVALID_SOCKET.
SOCKET ToSocket(int value) { return static_cast<SOCKET>(static_cast<intptr_t>(value)); }

// Winsock is started once for the process and never stopped: sockets may live in static objects.
bool StartWinsock() {
  // The static is initialized once, even with many threads. A failed start is remembered and never
  // tried again.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Returns -1. Callers that return bool write FailSocket() == 0, which is always false once the
// error is set.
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

}  // namespace

bool UdpSocket::Open() {
  Close();
  if (!StartWinsock()) {
    SetLastSystemError(kErrorNotReady);
    return false;
  }
  const SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return FailSocket() == 0;
  u_long nonBlocking = 1;
  // In nonblocking mode, a receive with no datagram waiting fails with WSAEWOULDBLOCK instead of
  // waiting.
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

// Gives 0 when the socket is closed or its local address cannot be read.
uint16_t UdpSocket::LocalPort() const {
  sockaddr_in sa{};
  int length = sizeof(sa);
  if (m_fd < 0 || getsockname(ToSocket(m_fd), reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
  return ntohs(sa.sin_port);
}

// The address is used as given, in network byte order, while the port is converted from host
// order.
bool HostBind(int socket, uint32_t address, uint16_t port) {
  sockaddr_in sa = MakeAddress(address, port);
  if (bind(ToSocket(socket), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) return FailSocket() == 0;
  return true;
}

int HostSendTo(int socket, const void* data, size_t size, uint32_t address, uint16_t port) {
  sockaddr_in sa = MakeAddress(address, port);
  const int sent = sendto(ToSocket(socket), static_cast<const char*>(data), static_cast<int>(size), 0,
                          reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  if (sent == SOCKET_ERROR) return FailSocket();
  return sent;
}

int HostPollReadable(int socket, int timeoutMs) {
  WSAPOLLFD item{ToSocket(socket), POLLRDNORM, 0};
  const int ready = WSAPoll(&item, 1, static_cast<INT>(timeoutMs));
  // Returns 1 when data waits or an error is pending, so the receive reports the error. Returns -1
  // when only other events come back or the poll fails, and 0 on timeout.
  if (ready > 0) return (item.revents & (POLLRDNORM | POLLERR)) != 0 ? 1 : -1;
  return ready < 0 ? -1 : 0;
}

int HostReceiveFrom(int socket, void* buffer, size_t capacity, uint32_t* fromAddress, uint16_t* fromPort) {
  sockaddr_in sa{};
  int length = sizeof(sa);
  // A longer datagram is consumed and reported as too long (10040), never taken in part.
  const int received = recvfrom(ToSocket(socket), static_cast<char*>(buffer), static_cast<int>(capacity), 0,
                                reinterpret_cast<sockaddr*>(&sa), &length);
  if (received == SOCKET_ERROR) return FailSocket();
  *fromAddress = sa.sin_addr.s_addr;
  *fromPort = ntohs(sa.sin_port);
  return received;
}

std::string HostName() {
  if (!StartWinsock()) return std::string();
  char buffer[kHostNameBufferSize] = {};
  // One byte is held back from gethostname, so the zeroed buffer always stays terminated.
  if (gethostname(buffer, sizeof(buffer) - 1) != 0) return std::string();
  return buffer;
}

bool HostResolveIpv4(const std::string& name, uint32_t* address) {
  if (!StartWinsock()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return true;
}

std::wstring FirstAdapterHardwareAddress() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // Up to three tries. On overflow the call updates size to what it needs, and the buffer grows to
  // match.
  for (int round = 0; round < 3 && result == ERROR_BUFFER_OVERFLOW; ++round) {
    buffer.resize(size);
    result = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return std::wstring();
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    // The first adapter that is up, is not loopback and has a 6-byte address wins. If none
    // qualifies, the result is empty.
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    if (adapter->PhysicalAddressLength != kHardwareAddressBytes) continue;
    return HardwareAddressText(adapter->PhysicalAddress, adapter->PhysicalAddressLength);
  }
  return std::wstring();
}

bool QuerySnmpHardwareAddress(std::wstring* address) {
  // The agent library must be there, as the query goes through it on this system; its interface
  // table is the one the helper library reads.
  const HMODULE agent = LoadLibraryW(L"inetmib1.dll");
  // false means only that the library could not be loaded. Every later outcome returns true, with
  // *address written only when a row matches.
  if (agent == nullptr) return false;
  FreeLibrary(agent);
  ULONG size = 0;
  // The first call, with no table, only asks for the size needed.
  if (GetIfTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return true;
  std::vector<unsigned char> buffer(size);
  auto* table = reinterpret_cast<MIB_IFTABLE*>(buffer.data());
  if (GetIfTable(table, &size, TRUE) != NO_ERROR) return true;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IFROW& row = table->table[i];
    // The first Ethernet row with a 6-byte address is taken, in the sorted order asked for above.
    if (row.dwType != IF_TYPE_ETHERNET_CSMACD || row.dwPhysAddrLen != kHardwareAddressBytes) continue;
    *address = HardwareAddressText(row.bPhysAddr, row.dwPhysAddrLen);
    return true;
  }
  return true;
}

}  // namespace platform
