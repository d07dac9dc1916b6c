/*
 * Wraps POSIX TCP sockets behind uintptr_t handles: each socket is non-blocking and close-on-exec,
 * so callers wait with WaitReadable or WaitWritable, then Receive or Send, reading the results as
 * Wait and Status values. The helpers below turn errno into those values.
 */
#include "tests/support/TcpSocket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Network.h"

namespace kvtest {

namespace {

constexpr int kBacklog = 64;

// Casting through intptr_t keeps -1 as -1 in both directions.
int Fd(uintptr_t handle) { return static_cast<int>(static_cast<intptr_t>(handle)); }

uintptr_t Handle(int fd) { return static_cast<uintptr_t>(static_cast<intptr_t>(fd)); }

TcpSocket::Wait WaitFor(int fd, short events, int timeoutMs) {
  pollfd pfd{fd, events, 0};
  int ready = ::poll(&pfd, 1, timeoutMs);
  if (ready > 0) return TcpSocket::Wait::kReady;
  // A poll interrupted by a signal counts as a time-out, so callers simply wait again.
  if (ready == 0 || errno == EINTR) return TcpSocket::Wait::kTimedOut;
  return TcpSocket::Wait::kFailed;
}

TcpSocket::Transfer Moved(ssize_t n) {
  if (n > 0) return {TcpSocket::Status::kMoved, static_cast<size_t>(n)};
  if (n == 0) return {TcpSocket::Status::kClosed, 0};
  // EINTR is reported like EAGAIN: the caller retries instead of treating it as a failure.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {TcpSocket::Status::kWouldBlock, 0};
  return {TcpSocket::Status::kFailed, 0};
}

sockaddr_in LocalName(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  // On failure the zeroed name has family 0 and port 0, so LocalAddress gives an empty string and
  // LocalPort gives 0.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) local = sockaddr_in{};
  return local;
}

}  // namespace

TcpSocket TcpSocket::Listen(const std::string& address, uint16_t port) {
  TcpSocket socket(Handle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)));
  if (!socket.IsOpen()) return socket;
  // Lets a port whose connections are still in TIME_WAIT be bound again; a listening socket on
  // the same pair still makes bind fail.
  int one = 1;
  ::setsockopt(Fd(socket.m_handle), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in name{};
  name.sin_family = AF_INET;
  name.sin_port = htons(port);
  name.sin_addr.s_addr = platform::Ipv4FromText(address);
  // An address that does not parse closes the socket, as does a failed bind or listen, and the
  // closed socket is returned.
  if (name.sin_addr.s_addr == platform::kIpv4None ||
      ::bind(Fd(socket.m_handle), reinterpret_cast<sockaddr*>(&name), sizeof(name)) != 0 ||
      ::listen(Fd(socket.m_handle), kBacklog) != 0) {
    socket.Close();
  }
  return socket;
}

TcpSocket TcpSocket::Accept() {
  return TcpSocket(Handle(::accept4(Fd(m_handle), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)));
}

TcpSocket::Wait TcpSocket::WaitReadable(int timeoutMs) { return WaitFor(Fd(m_handle), POLLIN, timeoutMs); }

TcpSocket::Wait TcpSocket::WaitWritable(int timeoutMs) { return WaitFor(Fd(m_handle), POLLOUT, timeoutMs); }

TcpSocket::Transfer TcpSocket::Receive(char* buffer, size_t capacity) {
  return Moved(::recv(Fd(m_handle), buffer, capacity, 0));
}

TcpSocket::Transfer TcpSocket::Send(const char* data, size_t size) {
  ssize_t n = ::send(Fd(m_handle), data, size, MSG_NOSIGNAL);
  // A zero-byte send is reported as moved, not as the peer closing, which is what a 0 from recv
  // means.
  return n == 0 ? Transfer{Status::kMoved, 0} : Moved(n);
}

std::string TcpSocket::LocalAddress() const {
  sockaddr_in local = LocalName(Fd(m_handle));
  return local.sin_family == AF_INET ? platform::Ipv4ToText(local.sin_addr.s_addr) : std::string();
}

uint16_t TcpSocket::LocalPort() const { return ntohs(LocalName(Fd(m_handle)).sin_port); }

void TcpSocket::Reset() {
  if (!IsOpen()) return;
  // A zero linger time makes close discard unsent data and send RST instead of FIN.
  linger hard{1, 0};
  ::setsockopt(Fd(m_handle), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  Close();
}

void TcpSocket::Close() {
  if (!IsOpen()) return;
  ::close(Fd(m_handle));
  m_handle = kNoHandle;
}

}  // namespace kvtest
