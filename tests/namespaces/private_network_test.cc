// The test harness's private networks without root: a user that is not root
// still gets a private network namespace (through a user namespace of its
// own) and a peer host beside it, so a contributor's plain "ctest" runs the
// network tests instead of skipping them.  Each case runs the harness in a
// child process as uid and gid 65534 (when the test runs as root) or as the
// test's own user.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/peer_host.h"
#include "common/private_network.h"

namespace {

// Why this machine gives no user a user namespace, or "".
std::string NoUserNamespaces() {
#if defined(__SANITIZE_THREAD__)
  // The sanitizer runs a thread of its own in every process, and a user
  // namespace is only given to a process with one thread.
  return "a ThreadSanitizer build has no single-threaded process";
#endif
  std::ifstream max("/proc/sys/user/max_user_namespaces");
  long n = -1;
  if (max >> n && n == 0) return "user.max_user_namespaces is 0";
  std::ifstream clone("/proc/sys/kernel/unprivileged_userns_clone");
  long allowed = 1;
  if (clone >> allowed && allowed == 0) return "kernel.unprivileged_userns_clone is 0";
  return "";
}

// Runs body in a child process that is not root; body returns "" for
// success or what went wrong.  Returns the child's text: "" on success.
std::string AsUnprivilegedChild(const std::function<std::string()> &body) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    std::string why;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0)) {
      why = std::string("cannot become uid 65534: ") + std::strerror(errno);
    } else if (geteuid() == 0) {
      why = "still root";
    } else {
      why = body();
    }
    if (write(out[1], why.data(), why.size()) < 0) _exit(2);
    _exit(why.empty() ? 0 : 1);
  }
  close(out[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "the child died: " + text;
  return WEXITSTATUS(status) == 0 ? std::string() : (text.empty() ? "child failed" : text);
}

// A socket on the SSDP port joined to the group on loopback, as the network
// tests use one: "" when that works.
std::string SsdpSocketWorks() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(1900);
  std::string why;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    why = std::string("bind 1900: ") + std::strerror(errno);
  } else {
    ip_mreq mreq{};
    inet_pton(AF_INET, "239.255.255.250", &mreq.imr_multiaddr);
    mreq.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0)
      why = std::string("join the SSDP group: ") + std::strerror(errno);
  }
  close(fd);
  return why;
}

TEST(PrivateNetwork, UserWhoIsNotRootGetsOne) {
  const std::string none = NoUserNamespaces();
  if (!none.empty()) GTEST_SKIP() << "no user namespaces here: " << none;
  EXPECT_EQ("", AsUnprivilegedChild([] {
              const std::string why = korvane_test::EnterPrivateNetwork();
              if (!why.empty()) return "no private network: " + why;
              if (!korvane_test::InPrivateNetwork()) return std::string("not marked private");
              return SsdpSocketWorks();
            }));
}

TEST(PrivateNetwork, UserWhoIsNotRootGetsAPeerHost) {
  const std::string none = NoUserNamespaces();
  if (!none.empty()) GTEST_SKIP() << "no user namespaces here: " << none;
  if (access("/run/netns", F_OK) != 0)
    GTEST_SKIP() << "no /run/netns on this machine for a user namespace to mount over";
  EXPECT_EQ("", AsUnprivilegedChild([] {
              const std::string why = korvane_test::EnterPrivateNetwork();
              if (!why.empty()) return "no private network: " + why;
              korvane_test::PeerHost peer("userns", "10.79.1.1/24", {"10.79.1.2/24"});
              if (!peer.error().empty()) return "no peer host: " + peer.error();
              const std::string shown = peer.Exec("ip -4 addr show");
              if (shown.find("10.79.1.2/24") == std::string::npos)
                return "peer has no address: " + shown;
              // The peer's name is private to this process.
              if (korvane_test::RunShell("ip netns list").find(peer.name()) == std::string::npos)
                return std::string("the peer is not listed");
              return std::string();
            }));
}

// The names of peers live in the process's own directory: the machine's
// /run/netns (as seen through a descriptor opened before the private mount
// namespace was made) never holds them.
TEST(PrivateNetwork, PeerNamesArePrivateToTheProcess) {
  const int machine = open("/run/netns", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (machine < 0) GTEST_SKIP() << "no /run/netns on this machine";
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  {
    korvane_test::PeerHost peer("names", "10.79.2.1/24", {"10.79.2.2/24"});
    if (!peer.error().empty()) {
      close(machine);
      GTEST_SKIP() << "no peer host: " << peer.error();
    }
    EXPECT_NE(std::string::npos, korvane_test::RunShell("ip netns list").find(peer.name()));
    DIR *dir = fdopendir(dup(machine));
    ASSERT_NE(nullptr, dir);
    while (const dirent *entry = readdir(dir))
      EXPECT_NE(peer.name(), entry->d_name) << "the peer is named in the machine's /run/netns";
    closedir(dir);
  }
  close(machine);
}

}  // namespace
