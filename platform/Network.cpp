/*
 * Converts IPv4 addresses between dotted text and a uint32_t that holds the four bytes in network
 * order, and wraps a host UDP socket descriptor in a move-only UdpSocket. Each socket method
 * checks for a negative descriptor before calling its host function, setting kErrorInvalidHandle
 * where it reports an error. WaitReadable repeats host polls until its deadline passes, and
 * LocalIpv4 resolves the host name and formats the first address found.
 */
#include "platform/Network.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/Errors.h"
#include "platform/HostNetwork.h"

namespace platform {

namespace {

// One part of dotted text: 0 to 255 in decimal, without a leading zero, as inet_pton reads it.
bool ParseOctet(const std::string& text, size_t& pos, uint8_t& octet) {
  const size_t start = pos;
  unsigned value = 0;
  // At most three digits are taken, so for "1234" the loop stops after 123 and the caller then
  // fails on the leftover 4.
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    ++pos;
  }
  const size_t digits = pos - start;
  // A leading zero followed by more digits, as in "01", is refused, as is a part with no digits.
  if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
  octet = static_cast<uint8_t>(value);
  return true;
}

}  // namespace

uint32_t Ipv4FromText(const std::string& text) {
  uint8_t bytes[4] = {};
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    // Exactly one '.' must come before each of the last three parts.
    if (i > 0 && (pos >= text.size() || text[pos++] != '.')) return kIpv4None;
    if (!ParseOctet(text, pos, bytes[i])) return kIpv4None;
  }
  if (pos != text.size()) return kIpv4None;
  uint32_t address = 0;
  std::memcpy(&address, bytes, sizeof(address));  // network byte order: as the bytes stand
  return address;
}

std::string Ipv4ToText(uint32_t address) {
  uint8_t bytes[4];
  // The bytes are read back in the same memory order they were stored in, so this reverses
  // Ipv4FromText on any host byte order.
  std::memcpy(bytes, &address, sizeof(bytes));
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(bytes[i]);
  }
  return text;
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

bool UdpSocket::Bind(uint32_t address, uint16_t port) {
  if (m_fd < 0) {
    SetLastSystemError(kErrorInvalidHandle);
    return false;
  }
  return HostBind(m_fd, address, port);
}

int UdpSocket::SendTo(const void* data, size_t size, uint32_t address, uint16_t port) {
  if (m_fd < 0) {
    SetLastSystemError(kErrorInvalidHandle);
    return -1;
  }
  return HostSendTo(m_fd, data, size, address, port);
}

bool UdpSocket::WaitReadable(uint32_t timeoutMs) {
  // An invalid socket returns false here without setting the last error.
  if (m_fd < 0) return false;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Rounded up: the host may end a poll a little before its time-out.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Each poll asks for the time left, clamped at zero, and a poll that comes back empty before
    // the deadline, for example because of a signal, is simply repeated.
    const int ready = HostPollReadable(m_fd, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    // Any nonzero result ends the wait: 1 means readable, and -1 means an error and returns false.
    if (ready != 0) return ready > 0;
    if (Clock::now() >= deadline) return false;
  }
}

int UdpSocket::ReceiveFrom(void* buffer, size_t capacity, uint32_t* fromAddress, uint16_t* fromPort) {
  if (m_fd < 0) {
    SetLastSystemError(kErrorInvalidHandle);
    return -1;
  }
  uint32_t address = 0;
  uint16_t port = 0;
  const int received = HostReceiveFrom(m_fd, buffer, capacity, &address, &port);
  // On failure both out parameters are left untouched; either of them may be null to skip the
  // sender's details.
  if (received < 0) return -1;
  if (fromAddress != nullptr) *fromAddress = address;
  if (fromPort != nullptr) *fromPort = port;
  return received;
}

std::string LocalIpv4() {
  const std::string name = HostName();
  // An empty string means either no host name or no IPv4 address for it.
  if (name.empty()) return std::string();
  uint32_t address = 0;
  if (!HostResolveIpv4(name, &address)) return std::string();
  return Ipv4ToText(address);
}

std::wstring HardwareAddressText(const uint8_t* bytes, size_t length) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text;
  for (size_t i = 0; i < length; ++i) {
    // The high nibble is written first, so the byte 0x1F gives "1f".
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace platform
