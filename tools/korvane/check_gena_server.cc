// check_gena_server.cc - the NOTIFY receiver.
#include "check_gena_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace korvane_cli {
namespace check {
namespace {

constexpr size_t kMaxRequest = 4 * 1024 * 1024;

}  // namespace

bool TakeNotification(std::string &buffer, Notification *n, bool *close) {
  const size_t end = buffer.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const std::string head = buffer.substr(0, end);
  HeaderList headers;
  size_t start = 0;
  std::string first;
  while (start <= head.size()) {
    size_t e = head.find("\r\n", start);
    if (e == std::string::npos) e = head.size();
    const std::string line = head.substr(start, e - start);
    if (first.empty() && start == 0) {
      first = line;
    } else {
      const size_t colon = line.find(':');
      if (colon != std::string::npos)
        headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    start = e + 2;
  }
  long long length = 0;
  for (const auto &h : headers)
    if (EqualsNoCase(h.first, "CONTENT-LENGTH")) length = std::atoll(h.second.c_str());
  if (length < 0) length = 0;
  if (buffer.size() < end + 4 + static_cast<size_t>(length)) return false;
  n->request_line = first;
  const size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  if (sp1 != std::string::npos && sp2 > sp1) n->path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  n->headers = headers;
  n->body = buffer.substr(end + 4, static_cast<size_t>(length));
  n->at = std::chrono::steady_clock::now();
  buffer.erase(0, end + 4 + static_cast<size_t>(length));
  *close = false;
  for (const auto &h : headers)
    if (EqualsNoCase(h.first, "CONNECTION") && Lower(h.second).find("close") != std::string::npos)
      *close = true;
  return true;
}

std::string Notification::Header(const std::string &name) const {
  for (const auto &h : headers)
    if (EqualsNoCase(h.first, name)) return h.second;
  return std::string();
}

bool Notification::HasHeader(const std::string &name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto &h) { return EqualsNoCase(h.first, name); });
}

NotifyServer::~NotifyServer() {
  if (wake_[1] >= 0) {
    const char c = 0;
    (void)!write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {fd_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
}

std::string NotifyServer::Start(const std::string &ip) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return std::string("socket: ") + std::strerror(errno);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 16) != 0)
    return std::string("cannot listen for events on ") + ip + ": " + std::strerror(errno);
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
  base_ = "http://" + ip + ":" + std::to_string(ntohs(a.sin_port));
  if (pipe2(wake_, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  thread_ = std::thread([this] { Run(); });
  return std::string();
}

void NotifyServer::Run() {
  std::map<int, std::string> conns;
  while (true) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    for (const auto &c : conns) fds.push_back(pollfd{c.first, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) conns[c];
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const int c = fds[i].fd;
      char chunk[16384];
      const ssize_t n = recv(c, chunk, sizeof chunk, 0);
      std::string &buffer = conns[c];
      bool drop = n <= 0;
      if (n > 0) buffer.append(chunk, static_cast<size_t>(n));
      Notification note;
      bool closeAfter = false;
      while (!drop && TakeNotification(buffer, &note, &closeAfter)) {
        static const char ok[] = "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 0\r\n\r\n";
        (void)!send(c, ok, sizeof ok - 1, MSG_NOSIGNAL);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          received_.push_back(note);
        }
        cv_.notify_all();
        if (closeAfter) drop = true;
      }
      if (buffer.size() > kMaxRequest) drop = true;
      if (drop) {
        close(c);
        conns.erase(c);
      }
    }
  }
  for (const auto &c : conns) close(c.first);
}

bool NotifyServer::WaitUntil(const std::function<bool(const std::vector<Notification> &)> &done,
                             std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return done(received_); });
}

std::vector<Notification> NotifyServer::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

}  // namespace check
}  // namespace korvane_cli
