#pragma once
// An IPv4 TCP socket of the test servers, on the host's own socket calls (support/posix/ or
// support/win32/). Sockets are non-blocking, so a server thread waits in slices and can look at its
// stop flag between them, and no child process a test starts inherits them.
//
// Both hosts give a server the same meaning:
// - Listen fails while another socket is bound to the same address and port (Windows' SO_REUSEADDR
//   would let a second server take it over); a port whose last connections are still closing can
//   be bound again at once.
// - Reset ends a connection with a reset (RST), where Close ends it in order (FIN).

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvtest {

class TcpSocket {
 public:
  enum class Wait {
    kReady,     // the awaited direction is ready (or the connection ended: the next call says so)
    kTimedOut,  // nothing within the time (or the wait was interrupted)
    kFailed,
  };
  enum class Status {
    kMoved,       // bytes moved: Transfer::bytes of them
    kWouldBlock,  // nothing can move now
    kClosed,      // the peer ended the connection in order (Receive only)
    kFailed,      // reset by the peer or another error
  };
  struct Transfer {
    Status status = Status::kFailed;
    size_t bytes = 0;
  };

  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // A socket listening on address:port (port 0: any free port); closed when the pair cannot be
  // bound.
  static TcpSocket Listen(const std::string& address, uint16_t port);

  bool IsOpen() const;
  // The next waiting connection; closed when none is waiting.
  TcpSocket Accept();

  Wait WaitReadable(int timeoutMs);
  Wait WaitWritable(int timeoutMs);
  Transfer Receive(char* buffer, size_t capacity);
  Transfer Send(const char* data, size_t size);

  // The address and port the socket is bound to ("127.0.0.3"); for an accepted connection, the
  // ones the client reached. Empty and 0 when unknown.
  std::string LocalAddress() const;
  uint16_t LocalPort() const;

  // Ends the connection at once with a reset instead of the orderly end.
  void Reset();
  void Close();

 private:
  explicit TcpSocket(uintptr_t handle) : m_handle(handle) {}

  static constexpr uintptr_t kNoHandle = ~uintptr_t{0};  // -1 as a descriptor, INVALID_SOCKET
  uintptr_t m_handle = kNoHandle;
};

}  // namespace kvtest
