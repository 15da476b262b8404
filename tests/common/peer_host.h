// peer_host.h - a second host for tests that need two.
//
// The peer is a named network namespace joined to the caller's private
// namespace by a veth pair, so that whatever the two hosts send each other
// stays inside namespaces the test made.  The names live in a directory
// private to the test process (PrivateNetnsNames in private_network.h) and
// also carry the process id, so test processes running side by side never
// share a peer and a crashed test leaves no name behind.  Works as root and
// as the root of the user namespace EnterPrivateNetwork makes for other
// users, where the machine lets that user's namespace mount over
// /run/netns; elsewhere error() says why, and the test skips.
#ifndef KORVANE_TESTS_COMMON_PEER_HOST_H
#define KORVANE_TESTS_COMMON_PEER_HOST_H

#include <string>
#include <vector>

namespace korvane_test {

// Keeps the calling thread in the network namespace bound at path for its
// lifetime and then returns it to the namespace it was in.  Sockets opened
// meanwhile stay in that namespace for good; so do threads started meanwhile.
class NamespaceScope {
 public:
  explicit NamespaceScope(const std::string &path);
  ~NamespaceScope();
  NamespaceScope(const NamespaceScope &) = delete;
  NamespaceScope &operator=(const NamespaceScope &) = delete;

  // Empty when the thread entered the namespace, else why it did not.
  const std::string &error() const { return error_; }

 private:
  int own_ = -1;
  bool entered_ = false;
  std::string error_;
};

// A peer host on a veth pair.  Make it only after
// KORVANE_REQUIRE_PRIVATE_NETWORK(): the local end of the pair is created in
// the caller's namespace, which must be a private one.
class PeerHost {
 public:
  // Makes the namespace "korvane-<tag>-<pid>-<n>" and a veth pair whose local
  // end carries localAddress and whose peer end carries every entry of
  // peerAddresses (IPv4 with prefix length, e.g. "10.1.0.1/24"), both ends
  // up, the peer's loopback up.  Each side gets an on-link route over the
  // pair to every subnet of the other side that it does not carry itself, so
  // the two hosts reach each other from any of their addresses.
  PeerHost(const std::string &tag, const std::string &localAddress,
           const std::vector<std::string> &peerAddresses);
  // Deletes the namespace, and with it both ends of the veth pair.
  ~PeerHost();
  PeerHost(const PeerHost &) = delete;
  PeerHost &operator=(const PeerHost &) = delete;

  // Empty when the peer is ready, else why it could not be made (no "ip"
  // program, not permitted, not in a private namespace...).
  const std::string &error() const { return error_; }
  const std::string &name() const { return name_; }

  // Runs a shell command inside the peer and returns its standard output and
  // standard error.
  std::string Exec(const std::string &command) const;

  // Runs f with the calling thread inside the peer and returns true, or
  // returns false without running f when the thread cannot enter it.
  // Sockets f opens belong to the peer; keep f to opening them (a thread f
  // starts stays in the peer too).
  template <typename F>
  bool Run(F f) const {
    NamespaceScope scope("/run/netns/" + name_);
    if (!scope.error().empty()) return false;
    f();
    return true;
  }

 private:
  std::string name_;
  std::string error_;
  bool made_ = false;
};

// Runs a shell command and returns its standard output and standard error;
// *status (when not null) receives its exit status, -1 when it did not run.
std::string RunShell(const std::string &command, int *status = nullptr);

}  // namespace korvane_test

#endif  // KORVANE_TESTS_COMMON_PEER_HOST_H
