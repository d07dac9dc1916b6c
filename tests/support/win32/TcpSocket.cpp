/*
 * Thin Winsock wrappers for IPv4 TCP tests. Listen creates a non-blocking listening socket that
 * child processes do not inherit, and Accept yields sockets with the same modes. WaitReadable and
 * WaitWritable poll with a timeout, and Receive and Send translate return codes into Transfer
 * statuses. The socket is held as a uintptr_t handle that is set to kNoHandle once closed.
 */
#include "tests/support/TcpSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform/Network.h"

namespace kvtest {

namespace {

constexpr int kBacklog = 64;

SOCKET Socket(uintptr_t handle) { return static_cast<SOCKET>(handle); }

// Winsock is started once for the process and never stopped: servers may outlive main's locals.
bool StartWinsock() {
  // A function-local static is initialized once, even across threads. A failed start is
  // remembered, so later calls do not retry it.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Accepted sockets take the listening socket's modes; set here all the same, so neither depends
// on it.
bool MakeNonBlockingAndPrivate(SOCKET socket) {
  u_long nonBlocking = 1;
  return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0 &&
         ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

// An interrupted poll counts as a timeout, so the caller simply waits again.
TcpSocket::Wait WaitFor(SOCKET socket, SHORT events, int timeoutMs) {
  WSAPOLLFD pfd{socket, events, 0};
  int ready = ::WSAPoll(&pfd, 1, timeoutMs);
  if (ready > 0) return TcpSocket::Wait::kReady;
  if (ready == 0 || ::WSAGetLastError() == WSAEINTR) return TcpSocket::Wait::kTimedOut;
  return TcpSocket::Wait::kFailed;
}

// A positive count is the number of bytes moved, and zero means the peer closed in order.
// Would-block and interrupted calls become kWouldBlock so the caller can wait and retry.
TcpSocket::Transfer Moved(int n) {
  if (n > 0) return {TcpSocket::Status::kMoved, static_cast<size_t>(n)};
  if (n == 0) return {TcpSocket::Status::kClosed, 0};
  int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK || error == WSAEINTR) return {TcpSocket::Status::kWouldBlock, 0};
  return {TcpSocket::Status::kFailed, 0};
}

// send and recv take an int count.
int Slice(size_t size) { return static_cast<int>(size > 0x40000000u ? 0x40000000u : size); }

// On failure the address is zeroed, so LocalAddress gives an empty string and LocalPort gives 0.
sockaddr_in LocalName(SOCKET socket) {
  sockaddr_in local{};
  int length = sizeof(local);
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) local = sockaddr_in{};
  return local;
}

}  // namespace

// Any failure returns a closed socket. Passing port 0 lets the system pick a port, which can be
// read back with LocalPort.
TcpSocket TcpSocket::Listen(const std::string& address, uint16_t port) {
  if (!StartWinsock()) return TcpSocket();
  TcpSocket socket(static_cast<uintptr_t>(
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
  if (!socket.IsOpen()) return socket;
  SOCKET handle = Socket(socket.m_handle);
  // Windows' SO_REUSEADDR would let this bind take over a pair another socket listens on; the
  // exclusive use keeps the pair this server's. Windows binds a port in TIME_WAIT without help.
  BOOL one = TRUE;
  ::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof(one));
  sockaddr_in name{};
  name.sin_family = AF_INET;
  name.sin_port = htons(port);
  // Text that cannot be parsed yields kIpv4None, which the next check rejects.
  name.sin_addr.s_addr = platform::Ipv4FromText(address);
  u_long nonBlocking = 1;
  if (name.sin_addr.s_addr == platform::kIpv4None ||
      ::bind(handle, reinterpret_cast<sockaddr*>(&name), sizeof(name)) != 0 ||
      ::listen(handle, kBacklog) != 0 || ::ioctlsocket(handle, FIONBIO, &nonBlocking) != 0) {
    socket.Close();
  }
  return socket;
}

TcpSocket TcpSocket::Accept() {
  // The peer's address is not asked for.
  TcpSocket accepted(static_cast<uintptr_t>(::accept(Socket(m_handle), nullptr, nullptr)));
  if (accepted.IsOpen() && !MakeNonBlockingAndPrivate(Socket(accepted.m_handle))) accepted.Close();
  return accepted;
}

TcpSocket::Wait TcpSocket::WaitReadable(int timeoutMs) { return WaitFor(Socket(m_handle), POLLRDNORM, timeoutMs); }

TcpSocket::Wait TcpSocket::WaitWritable(int timeoutMs) { return WaitFor(Socket(m_handle), POLLWRNORM, timeoutMs); }

TcpSocket::Transfer TcpSocket::Receive(char* buffer, size_t capacity) {
  return Moved(::recv(Socket(m_handle), buffer, Slice(capacity), 0));
}

TcpSocket::Transfer TcpSocket::Send(const char* data, size_t size) {
  int n = ::send(Socket(m_handle), data, Slice(size), 0);
  // A zero return from send is not a closure, so it is reported as zero bytes moved instead of
  // kClosed.
  return n == 0 ? Transfer{Status::kMoved, 0} : Moved(n);
}

std::string TcpSocket::LocalAddress() const {
  sockaddr_in local = LocalName(Socket(m_handle));
  return local.sin_family == AF_INET ? platform::Ipv4ToText(local.sin_addr.s_addr) : std::string();
}

uint16_t TcpSocket::LocalPort() const { return ntohs(LocalName(Socket(m_handle)).sin_port); }

// Lingering with a zero timeout makes closesocket drop unsent data and reset the connection
// instead of closing it in order.
void TcpSocket::Reset() {
  if (!IsOpen()) return;
  linger hard{1, 0};
  ::setsockopt(Socket(m_handle), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof(hard));
  Close();
}

void TcpSocket::Close() {
  if (!IsOpen()) return;
  ::closesocket(Socket(m_handle));
  // Marking the handle closed makes later Close and Reset calls do nothing.
  m_handle = kNoHandle;
}

}  // namespace kvtest
