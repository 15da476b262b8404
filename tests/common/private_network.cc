#include "common/private_network.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane_test {
namespace {

thread_local bool g_in_private = false;
bool g_private_mounts = false;

std::string Errno(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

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

// Writes text to the file at path (a /proc map file); empty or why not.
std::string WriteProcFile(const char *path, const std::string &text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Errno(path);
  const ssize_t n = ::write(fd, text.data(), text.size());
  std::string why;
  if (n != static_cast<ssize_t>(text.size())) why = Errno(path);
  ::close(fd);
  return why;
}

// The number of threads of this process, or -1 when it cannot be read.
int ThreadCount() {
  FILE *status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  int threads = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
  }
  std::fclose(status);
  return threads;
}

// Without the privilege for a network namespace of its own, the process
// becomes root of a user namespace of its own (its one user and group
// mapped to 0), which may make one.  Needs unprivileged user namespaces and
// a process with a single thread.
std::string EnterUserNamespace(int flags) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (ThreadCount() > 1) return "a user namespace needs a single-threaded process";
  // A process that changed its user (setuid, su, runuser) is not dumpable,
  // and its /proc files then stay closed to its own maps.
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  if (::unshare(CLONE_NEWUSER | flags) != 0) return Errno("unshare(CLONE_NEWUSER|CLONE_NEWNET)");
  std::string why = WriteProcFile("/proc/self/setgroups", "deny");
  if (why.empty()) why = WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  if (why.empty()) why = WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  return why;
}

}  // namespace

std::string EnterPrivateNetwork() {
  if (g_in_private) return std::string();
  // A mount namespace comes along, so that peer hosts can keep their names
  // in a directory private to the process (PrivateNetnsNames).
  const int flags = CLONE_NEWNET | CLONE_NEWNS;
  if (::unshare(flags) != 0) {
    const int error = errno;
    const std::string privileged = Errno("unshare(CLONE_NEWNET)");
    if (error != EPERM) return privileged;
    const std::string why = EnterUserNamespace(flags);
    if (!why.empty()) return privileged + "; " + why;
  }
  // Nothing mounted later may reach the rest of the machine.
  g_private_mounts = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  std::string why = LoopbackUp();
  if (!why.empty()) return why;
  g_in_private = true;
  return std::string();
}

bool InPrivateNetwork() { return g_in_private; }

std::string PrivateNetnsNames() {
  static std::string result = [] {
    if (!g_in_private) return std::string("not in a private network namespace");
    if (!g_private_mounts) return std::string("the mount namespace is not private");
    // Root may make the directory; a user namespace's root usually may not.
    if (::mkdir("/run/netns", 0755) != 0 && errno != EEXIST)
      return Errno("mkdir /run/netns (without it \"ip netns\" has nowhere to name a peer)");
    if (::mount("korvane-netns", "/run/netns", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                "mode=0755") != 0)
      return Errno("mount tmpfs on /run/netns");
    return std::string();
  }();
  return result;
}

}  // namespace korvane_test
