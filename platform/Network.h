#pragma once
// The network as the system sees it: an IPv4 UDP socket with a readiness wait (the DNS client),
// the host name, the local IPv4 address and one adapter's hardware address.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// IPv4 addresses are 32-bit values in network byte order, as inet_addr gives them.
constexpr uint32_t kIpv4None = 0xFFFFFFFFu;

// The socket error of a datagram longer than the receive buffer.
constexpr uint32_t kErrorMessageTooLong = 10040;

// Dotted text ("127.0.0.1") to an address; kIpv4None when the text is not one.
uint32_t Ipv4FromText(const std::string& text);
// An address as dotted text.
std::string Ipv4ToText(uint32_t address);

// A move-only IPv4 UDP socket. It is not bound to a particular port unless Bind is called; the
// first SendTo binds it to an ephemeral one.
class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Creates the socket. False (and the last error set) when it cannot be created.
  bool Open();
  bool IsOpen() const { return m_fd >= 0; }
  void Close();

  // Binds to address:port (port 0: any free port). For servers on loopback in tests.
  bool Bind(uint32_t address, uint16_t port);
  // The bound port in host byte order; 0 when not bound.
  uint16_t LocalPort() const;

  // Sends one datagram. The number of bytes sent, or -1 (last error set).
  int SendTo(const void* data, size_t size, uint32_t address, uint16_t port);

  // Waits up to timeoutMs for a datagram to be readable. True when one is.
  bool WaitReadable(uint32_t timeoutMs);

  // Receives one datagram without waiting: its length, or -1 when none is waiting or on an error.
  // A datagram longer than capacity is consumed and fails with kErrorMessageTooLong, as Windows
  // sockets do, so a cut datagram is never taken for a whole one. fromAddress/fromPort (may be
  // null) get the sender, the port in host byte order.
  int ReceiveFrom(void* buffer, size_t capacity, uint32_t* fromAddress, uint16_t* fromPort);

 private:
  int m_fd = -1;
};

// The host's name; empty when it cannot be read.
std::string HostName();

// The first IPv4 address the host name resolves to, dotted; empty when it does not resolve.
std::string LocalIpv4();

// The hardware address of the first adapter that is up and has one (loopback has none), as 12
// lower-case hexadecimal digits; empty when there is none.
std::wstring FirstAdapterHardwareAddress();

// The SNMP interface table. No SNMP agent exists on this host, so it never finds an address;
// false means the agent library could not be loaded.
bool QuerySnmpHardwareAddress(std::wstring* address);

}  // namespace platform
