/*
 * Provides IPv4 UDP sockets and host network queries on POSIX. UdpSocket owns one non-blocking,
 * close-on-exec descriptor in m_fd, which is -1 when closed. The Host functions take that
 * descriptor and convert between sockaddr_in and an address kept in network byte order plus a
 * host-order port. Failures record the system error before returning false or -1.
 */
#include "platform/Network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Errors.h"
#include "platform/HostNetwork.h"

namespace platform {

namespace {

constexpr size_t kHostNameBufferSize = 256;
constexpr int kHardwareAddressBytes = 6;

// The address goes into s_addr unchanged, so it must already be in network byte order; only the
// port passes through htons.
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
  m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_fd < 0) {
    SetLastSystemErrorFromErrno(errno);
    return false;
  }
  return true;
}

void UdpSocket::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

// Returns 0 when closed or when getsockname fails; after binding port 0 it reports the port the
// system picked.
uint16_t UdpSocket::LocalPort() const {
  sockaddr_in sa{};
  socklen_t length = sizeof(sa);
  if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
  return ntohs(sa.sin_port);
}

bool HostBind(int socket, uint32_t address, uint16_t port) {
  sockaddr_in sa = MakeAddress(address, port);
  if (bind(socket, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    SetLastSystemErrorFromErrno(errno);
    return false;
  }
  return true;
}

int HostSendTo(int socket, const void* data, size_t size, uint32_t address, uint16_t port) {
  sockaddr_in sa = MakeAddress(address, port);
  ssize_t sent;
  do {
    // MSG_NOSIGNAL makes a send on a broken socket fail with an error rather than raise SIGPIPE;
    // an interruption by a signal retries the send.
    sent = sendto(socket, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    SetLastSystemErrorFromErrno(errno);
    return -1;
  }
  return static_cast<int>(sent);
}

int HostPollReadable(int socket, int timeoutMs) {
  pollfd item{socket, POLLIN, 0};
  const int ready = poll(&item, 1, timeoutMs);
  // Readiness without POLLIN means an error or hang-up and is reported as -1; an interrupted poll
  // is treated like a timeout and returns 0.
  if (ready > 0) return (item.revents & POLLIN) != 0 ? 1 : -1;
  if (ready < 0 && errno != EINTR) return -1;
  return 0;
}

int HostReceiveFrom(int socket, void* buffer, size_t capacity, uint32_t* fromAddress, uint16_t* fromPort) {
  sockaddr_in sa{};
  socklen_t length = sizeof(sa);
  ssize_t received;
  do {
    // MSG_TRUNC makes recvfrom return the datagram's full length, so a datagram larger than
    // capacity is caught below as too long rather than returned cut short.
    received = recvfrom(socket, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &length);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    SetLastSystemErrorFromErrno(errno);
    return -1;
  }
  if (static_cast<size_t>(received) > capacity) {
    SetLastSystemError(kErrorMessageTooLong);
    return -1;
  }
  *fromAddress = sa.sin_addr.s_addr;
  *fromPort = ntohs(sa.sin_port);
  return static_cast<int>(received);
}

std::string HostName() {
  char buffer[kHostNameBufferSize] = {};
  // Passing one byte less than the buffer keeps the zeroed last byte as a terminator if the name
  // is cut short.
  if (gethostname(buffer, sizeof(buffer) - 1) != 0) return std::string();
  return buffer;
}

bool HostResolveIpv4(const std::string& name, uint32_t* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* answer = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr) return false;
  const bool found = answer->ai_family == AF_INET;
  if (found) *address = reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(answer);
  return found;
}

std::wstring FirstAdapterHardwareAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::wstring();
  std::wstring text;
  for (ifaddrs* item = list; item != nullptr && text.empty(); item = item->ifa_next) {
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_PACKET) continue;
    // Operationally up is both administratively up and with a carrier; loopback has no hardware.
    unsigned flags = item->ifa_flags;
    if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 || (flags & IFF_LOOPBACK) != 0) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(item->ifa_addr);
    if (link->sll_halen == 0) continue;
    uint8_t bytes[kHardwareAddressBytes] = {};
    // A shorter hardware address leaves trailing zero bytes, and no more than six bytes are ever
    // copied.
    for (int i = 0; i < kHardwareAddressBytes && i < link->sll_halen; ++i) bytes[i] = link->sll_addr[i];
    text = HardwareAddressText(bytes, kHardwareAddressBytes);
  }
  freeifaddrs(list);
  return text;
}

bool QuerySnmpHardwareAddress(std::wstring* address) {
  address->clear();
  return false;
}

}  // namespace platform
