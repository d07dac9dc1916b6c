#pragma once
// The host's part of platform/Network.h: Network.cpp keeps the address text, the socket's
// checks, its readiness wait and the hardware address text once; each backend makes the socket
// calls.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Binds an open socket; false with the last error set.
bool HostBind(int socket, uint32_t address, uint16_t port);

// One datagram to address:port: the bytes sent, or -1 with the last error set.
int HostSendTo(int socket, const void* data, size_t size, uint32_t address, uint16_t port);

// One poll of an open socket for at most timeoutMs: 1 readable, 0 nothing yet (the time passed
// or a signal came), -1 it will not be (an error).
int HostPollReadable(int socket, int timeoutMs);

// One datagram without waiting: its length, or -1 with the last error set (kErrorMessageTooLong
// for one longer than capacity, which is consumed). The sender's address and port (host order).
int HostReceiveFrom(int socket, void* buffer, size_t capacity, uint32_t* fromAddress, uint16_t* fromPort);

// The first IPv4 address the name resolves to; false when it does not resolve.
bool HostResolveIpv4(const std::string& name, uint32_t* address);

// A hardware address as lower-case hexadecimal digits, two a byte.
std::wstring HardwareAddressText(const uint8_t* bytes, size_t length);

}  // namespace platform
