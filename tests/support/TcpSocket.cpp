/*
 * Manages ownership of the socket handle. A move hands the handle over and leaves the source at
 * kNoHandle, and both destruction and move-assignment close the handle already held.
 */
#include "tests/support/TcpSocket.h"

#include <utility>

namespace kvtest {

TcpSocket::~TcpSocket() { Close(); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept
    : m_handle(std::exchange(other.m_handle, kNoHandle)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    m_handle = std::exchange(other.m_handle, kNoHandle);
  }
  return *this;
}

bool TcpSocket::IsOpen() const { return m_handle != kNoHandle; }

}  // namespace kvtest
