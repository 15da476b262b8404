// loopback_peer.h - HTTP peers on 127.0.0.1 for the transfer and client
// tests: a connected TCP pair and a one-thread server on an ephemeral port.
#ifndef KORVANE_TESTS_HTTPXFER_LOOPBACK_PEER_H
#define KORVANE_TESTS_HTTPXFER_LOOPBACK_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane_test {

inline bool SendAll(int fd, const std::string &bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads until the peer closes (or an error).
inline std::string ReadToClose(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Reads until terminator has arrived (or the peer closes); returns all bytes.
inline std::string ReadUntil(int fd, const std::string &terminator) {
  std::string out;
  char c;
  while (out.size() < terminator.size() ||
         out.compare(out.size() - terminator.size(), terminator.size(), terminator) != 0) {
    ssize_t n = recv(fd, &c, 1, 0);
    if (n <= 0) break;
    out.push_back(c);
  }
  return out;
}

inline std::string ReadExactly(int fd, size_t count) {
  std::string out;
  char buf[4096];
  while (out.size() < count) {
    size_t want = count - out.size() < sizeof buf ? count - out.size() : sizeof buf;
    ssize_t n = recv(fd, buf, want, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Two connected TCP sockets on 127.0.0.1.
struct TcpPair {
  int ours = -1;
  int theirs = -1;
  TcpPair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
      close(listener);
      return;
    }
    ours = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(ours, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      close(ours);
      ours = -1;
    } else {
      theirs = accept(listener, nullptr, nullptr);
    }
    close(listener);
  }
  ~TcpPair() {
    if (ours >= 0) close(ours);
    if (theirs >= 0) close(theirs);
  }
  void CloseTheirs() {
    if (theirs >= 0) close(theirs);
    theirs = -1;
  }
  TcpPair(const TcpPair &) = delete;
  TcpPair &operator=(const TcpPair &) = delete;
};

// A server on 127.0.0.1 with an ephemeral port.  Each accepted connection is
// handed to the handler on the server's thread, one after the other; the
// connection is closed when the handler returns.
class LoopbackServer {
 public:
  using Handler = std::function<void(int fd)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        listen(listener_, 8) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
    thread_ = std::thread([this] { Run(); });
  }

  ~LoopbackServer() {
    stop_.store(true);
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }

  int port() const { return port_; }

  std::string Url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void Run() {
    while (!stop_.load()) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      handler_(fd);
      close(fd);
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Records what a handler saw, for the test thread to check after the
// exchange.
class Recorder {
 public:
  void Add(std::string s) {
    std::lock_guard<std::mutex> lock(mu_);
    items_.push_back(std::move(s));
  }
  std::vector<std::string> items() {
    std::lock_guard<std::mutex> lock(mu_);
    return items_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> items_;
};

}  // namespace korvane_test

#endif  // KORVANE_TESTS_HTTPXFER_LOOPBACK_PEER_H
