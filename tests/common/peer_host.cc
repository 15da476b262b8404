/*
 * Builds a second network namespace by running one generated "ip" script, and moves threads in and
 * out of namespaces with setns. The PeerHost constructor checks its surroundings and the addresses
 * before that script runs, and a failure leaves its reason in error_. RunShell carries the setup,
 * Exec and the deletion, while NamespaceScope works on the calling thread alone.
 */
#include "common/peer_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/private_network.h"

namespace korvane_test {
namespace {

std::atomic<int> g_peers{0};

// The subnet of an address with prefix length ("10.1.0.7/24" gives
// "10.1.0.0/24"); empty when text is not of that form.
std::string SubnetOf(const std::string &text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return std::string();
  const int bits = std::atoi(text.c_str() + slash + 1);
  in_addr address;
  if (bits < 0 || bits > 32 || inet_pton(AF_INET, text.substr(0, slash).c_str(), &address) != 1)
    return std::string();
  const uint32_t mask = bits == 0 ? 0 : 0xffffffffu << (32 - bits);
  address.s_addr = htonl(ntohl(address.s_addr) & mask);
  char out[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address, out, sizeof out);
  return std::string(out) + "/" + std::to_string(bits);
}

}  // namespace

std::string RunShell(const std::string &command, int *status) {
  std::string out;
  // Set first, so that a failed popen or a shell ended by a signal leaves -1.
  if (status != nullptr) *status = -1;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int rc = pclose(pipe);
  if (status != nullptr && rc != -1 && WIFEXITED(rc)) *status = WEXITSTATUS(rc);
  return out;
}

NamespaceScope::NamespaceScope(const std::string &path) {
  // setns moves one thread, so the way back is opened through thread-self, and must be opened
  // before the move.
  own_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (own_ < 0 || target < 0) {
    error_ = "open " + path + ": " + std::strerror(errno);
  } else if (::setns(target, CLONE_NEWNET) != 0) {
    error_ = "setns " + path + ": " + std::strerror(errno);
  } else {
    entered_ = true;
  }
  if (target >= 0) ::close(target);
}

NamespaceScope::~NamespaceScope() {
  // Returning cannot fail for a namespace the thread was in; abort rather
  // than let the test go on in the wrong one.
  if (entered_ && ::setns(own_, CLONE_NEWNET) != 0) std::abort();
  if (own_ >= 0) ::close(own_);
}

PeerHost::PeerHost(const std::string &tag, const std::string &localAddress,
                   const std::vector<std::string> &peerAddresses) {
  // The counter is atomic, so hosts made at the same time in one process still get different
  // namespace and interface names.
  const int n = g_peers++;
  name_ = "korvane-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(n);
  if (!InPrivateNetwork()) {
    error_ = "the local end would be made outside a private network namespace";
    return;
  }
  const std::string names = PrivateNetnsNames();
  if (!names.empty()) {
    error_ = "no private directory for peer names: " + names;
    return;
  }
  int status = -1;
  RunShell("command -v ip", &status);
  if (status != 0) {
    error_ = "no \"ip\" program";
    return;
  }
  const std::string near = "kvp" + std::to_string(n) + "a";
  const std::string far = "kvp" + std::to_string(n) + "b";
  const std::string localSubnet = SubnetOf(localAddress);
  std::vector<std::string> peerSubnets;
  for (const std::string &a : peerAddresses) peerSubnets.push_back(SubnetOf(a));
  if (localSubnet.empty() ||
      std::find(peerSubnets.begin(), peerSubnets.end(), std::string()) != peerSubnets.end()) {
    error_ = "an address lacks its prefix length";
    return;
  }

  // set -e ends the script at the first failing command, whose message then ends up in error_.
  std::string script = "set -e; ip netns add " + name_ + "; ";
  script += "ip link add " + near + " type veth peer name " + far + "; ";
  script += "ip link set " + far + " netns " + name_ + "; ";
  script += "ip addr add " + localAddress + " dev " + near + "; ip link set " + near + " up; ";
  script += "ip -n " + name_ + " link set lo up; ";
  for (const std::string &a : peerAddresses)
    script += "ip -n " + name_ + " addr add " + a + " dev " + far + "; ";
  script += "ip -n " + name_ + " link set " + far + " up; ";
  bool peerCarriesLocal = false;
  std::vector<std::string> routed;
  for (const std::string &s : peerSubnets) {
    if (s == localSubnet) {
      peerCarriesLocal = true;
    } else if (std::find(routed.begin(), routed.end(), s) == routed.end()) {
      routed.push_back(s);
      script += "ip route add " + s + " dev " + near + "; ";
    }
  }
  if (!peerCarriesLocal)
    script += "ip -n " + name_ + " route add " + localSubnet + " dev " + far + "; ";
  script += "true";

  const std::string out = RunShell("sh -c '" + script + "'", &status);
  // Set even when the script failed, since it may have stopped after adding the namespace; the
  // destructor then still deletes it.
  made_ = true;
  if (status != 0) error_ = "setting up the peer failed: " + out;
}

PeerHost::~PeerHost() {
  if (made_) RunShell("ip netns del " + name_);
}

std::string PeerHost::Exec(const std::string &command) const {
  return RunShell("ip netns exec " + name_ + " " + command);
}

}  // namespace korvane_test
