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

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/Errors.h"

namespace platform {

namespace {

constexpr size_t kHostNameBufferSize = 256;
constexpr int kHardwareAddressBytes = 6;

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  return sa;
}

}  // namespace

uint32_t Ipv4FromText(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return kIpv4None;
  return address.s_addr;
}

std::string Ipv4ToText(uint32_t address) {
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

bool UdpSocket::Bind(uint32_t address, uint16_t port) {
  sockaddr_in sa = MakeAddress(address, port);
  if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    SetLastSystemErrorFromErrno(m_fd < 0 ? EBADF : errno);
    return false;
  }
  return true;
}

uint16_t UdpSocket::LocalPort() const {
  sockaddr_in sa{};
  socklen_t length = sizeof(sa);
  if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
  return ntohs(sa.sin_port);
}

int UdpSocket::SendTo(const void* data, size_t size, uint32_t address, uint16_t port) {
  if (m_fd < 0) {
    SetLastSystemError(kErrorInvalidHandle);
    return -1;
  }
  sockaddr_in sa = MakeAddress(address, port);
  ssize_t sent;
  do {
    sent = sendto(m_fd, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    SetLastSystemErrorFromErrno(errno);
    return -1;
  }
  return static_cast<int>(sent);
}

bool UdpSocket::WaitReadable(uint32_t timeoutMs) {
  if (m_fd < 0) return false;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Rounded up: the host may end a poll a little before its time-out.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd item{m_fd, POLLIN, 0};
    int ready = poll(&item, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready > 0) return (item.revents & POLLIN) != 0;
    if (ready < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
  }
}

int UdpSocket::ReceiveFrom(void* buffer, size_t capacity, uint32_t* fromAddress, uint16_t* fromPort) {
  if (m_fd < 0) {
    SetLastSystemError(kErrorInvalidHandle);
    return -1;
  }
  sockaddr_in sa{};
  socklen_t length = sizeof(sa);
  ssize_t received;
  do {
    received = recvfrom(m_fd, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &length);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    SetLastSystemErrorFromErrno(errno);
    return -1;
  }
  if (static_cast<size_t>(received) > capacity) {
    SetLastSystemError(kErrorMessageTooLong);
    return -1;
  }
  if (fromAddress != nullptr) *fromAddress = sa.sin_addr.s_addr;
  if (fromPort != nullptr) *fromPort = ntohs(sa.sin_port);
  return static_cast<int>(received);
}

std::string HostName() {
  char buffer[kHostNameBufferSize] = {};
  if (gethostname(buffer, sizeof(buffer) - 1) != 0) return std::string();
  return buffer;
}

std::string LocalIpv4() {
  std::string name = HostName();
  if (name.empty()) return std::string();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* answer = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr) return std::string();
  std::string text;
  if (answer->ai_family == AF_INET) {
    text = Ipv4ToText(reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr.s_addr);
  }
  freeaddrinfo(answer);
  return text;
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
    static const wchar_t kDigits[] = L"0123456789abcdef";
    for (int i = 0; i < kHardwareAddressBytes; ++i) {
      uint8_t byte = i < link->sll_halen ? link->sll_addr[i] : 0;
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0xF];
    }
  }
  freeifaddrs(list);
  return text;
}

bool QuerySnmpHardwareAddress(std::wstring* address) {
  address->clear();
  return false;
}

}  // namespace platform
