#include "common/private_network.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane_test {
namespace {

thread_local bool g_in_private = false;

std::string Errno(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Brings "lo" up with IFF_MULTICAST in the current namespace.
std::string LoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errno("socket");
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::string why;
  if (::ioctl(fd, SIOCGIFFLAGS, &ifr) < 0) {
    why = Errno("SIOCGIFFLAGS lo");
  } else {
    ifr.ifr_flags |= IFF_UP | IFF_MULTICAST;
    if (::ioctl(fd, SIOCSIFFLAGS, &ifr) < 0) why = Errno("SIOCSIFFLAGS lo");
  }
  ::close(fd);
  return why;
}

}  // namespace

std::string EnterPrivateNetwork() {
  if (g_in_private) return std::string();
  if (::unshare(CLONE_NEWNET) != 0) return Errno("unshare(CLONE_NEWNET)");
  std::string why = LoopbackUp();
  if (!why.empty()) return why;
  g_in_private = true;
  return std::string();
}

bool InPrivateNetwork() { return g_in_private; }

}  // namespace korvane_test
