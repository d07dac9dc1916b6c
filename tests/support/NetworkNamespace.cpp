/*
 * Moves the caller into a new network namespace with unshare, then sets IFF_UP on that namespace's
 * loopback interface through ioctl on a throwaway datagram socket. Fail turns errno into the
 * reason text.
 */
#include "tests/support/NetworkNamespace.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvtest {

namespace {

bool Fail(std::string* why, const char* what) {
  if (why) *why = std::string(what) + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool EnterPrivateNetworkNamespace(std::string* why) {
  if (geteuid() != 0) {
    errno = EPERM;
    return Fail(why, "a private network namespace needs root");
  }
  if (unshare(CLONE_NEWNET) != 0) return Fail(why, "unshare(CLONE_NEWNET)");
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(why, "socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  // close may change errno, so errno is saved and restored for Fail's message.
  int err = errno;
  close(fd);
  errno = err;
  return up ? true : Fail(why, "bringing the loopback interface up");
}

}  // namespace kvtest
