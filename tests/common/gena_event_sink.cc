/*
 * Plays event subscribers for tests: one background thread accepts connections through epoll,
 * gathers a request until its declared length is in, files it by SID and answers. Calling threads
 * see the results as locked copies or by polling a predicate; one mutex guards the per-SID state
 * and both counters. The constructor opens the sockets before it starts the thread, and the
 * destructor wakes and joins that thread before it closes them. The other helpers stand alone: a
 * listener that stays silent, a port without a listener, a raw SUBSCRIBE and a raise of the
 * descriptor limit.
 */
#include "common/gena_event_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace korvane_test {
namespace {

// Longest request the sink reads; anything longer counts as malformed.
constexpr size_t kMaxRequest = 1 << 20;

// Value of header name (any case) in the head text, or empty; found says
// whether the header was there.
std::string HeaderValue(const std::string &head, const char *name, bool *found = nullptr) {
  const size_t length = std::strlen(name);
  if (found != nullptr) *found = false;
  // Starting at the first CRLF skips the start line, so a request line cannot pass for a header.
  for (size_t line = head.find("\r\n"); line != std::string::npos;
       line = head.find("\r\n", line + 2)) {
    const size_t start = line + 2;
    if (head.size() - start > length && head[start + length] == ':' &&
        strncasecmp(head.c_str() + start, name, length) == 0) {
      size_t v = start + length + 1;
      while (v < head.size() && (head[v] == ' ' || head[v] == '\t')) ++v;
      const size_t end = head.find("\r\n", v);
      // Set even when the value is empty, which is how a caller tells "SEQ:" from no SEQ at all.
      if (found != nullptr) *found = true;
      return head.substr(v, end == std::string::npos ? std::string::npos : end - v);
    }
  }
  return std::string();
}

// The name of the tag starting at body[lt] ("<name ...>" or "<name>"), and
// in *end the offset after its ">"; empty for a closing tag or none.
std::string TagAt(const std::string &body, size_t lt, size_t *end) {
  const size_t gt = body.find('>', lt);
  // *end stays untouched on this path, so callers preset it to lt + 1 to keep their scan moving
  // forward.
  if (gt == std::string::npos || lt + 1 >= body.size() || body[lt + 1] == '/') return std::string();
  std::string name = body.substr(lt + 1, gt - lt - 1);
  const size_t cut = name.find_first_of(" \t\r\n/");
  if (cut != std::string::npos) name.erase(cut);
  *end = gt + 1;
  return name;
}

// The variables of a property set: the element inside each "property"
// element (any prefix), name and raw text, in body order.
std::vector<std::pair<std::string, std::string>> Variables(const std::string &body) {
  std::vector<std::pair<std::string, std::string>> vars;
  size_t at = 0;
  for (;;) {
    const size_t lt = body.find('<', at);
    if (lt == std::string::npos) break;
    size_t after = lt + 1;
    const std::string tag = TagAt(body, lt, &after);
    at = after;
    // ":property" is 9 characters, so "e:property" matches while "e:propertyset" does not.
    const bool property =
        tag == "property" || (tag.size() > 9 && tag.compare(tag.size() - 9, 9, ":property") == 0);
    if (!property) continue;
    const size_t inner = body.find('<', at);
    if (inner == std::string::npos) break;
    size_t value_start = inner + 1;
    const std::string name = TagAt(body, inner, &value_start);
    if (name.empty()) continue;
    // value_start is one past ">", so two back is the character before it: in "<A/>" value_start
    // is 4 and body[2] is the slash.
    if (body[value_start - 2] == '/') {  // <Name/>
      vars.emplace_back(name, std::string());
      at = value_start;
      continue;
    }
    const std::string close = "</" + name + ">";
    const size_t end = body.find(close, value_start);
    // Without a closing tag the scan ends, and the variables found before it are still returned.
    if (end == std::string::npos) break;
    vars.emplace_back(name, body.substr(value_start, end - value_start));
    // Resuming after the closing tag keeps markup inside the value from being scanned as further
    // properties.
    at = end + close.size();
  }
  return vars;
}

}  // namespace

// State of one accepted socket. epoll holds its raw address, so it lives on the heap and must not
// move while registered. Destroying it does not close fd; Run does that itself.
struct GenaEventSink::Connection {
  int fd = -1;
  std::string text;
  size_t need = std::string::npos;  // whole request length once the head is in
};

GenaEventSink::GenaEventSink(const std::string &address, int status, bool record, uint16_t port)
    : address_(address), status_(status), record_(record) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listen_fd_ < 0 || inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      listen(listen_fd_, 4096) != 0) {
    error_ = std::string("listen on ") + address + ": " + std::strerror(errno);
    return;
  }
  // Reads the address back because port 0 lets the kernel choose, and port_ must hold the real
  // number.
  socklen_t len = sizeof a;
  getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len);
  port_ = ntohs(a.sin_port);
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd_ < 0 || wake_fd_ < 0) {
    error_ = std::string("epoll: ") + std::strerror(errno);
    return;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  // The pointer tells Run what woke it: null is the listening socket, &wake_fd_ the stop signal,
  // anything else a Connection.
  ev.data.ptr = nullptr;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
  ev.data.ptr = &wake_fd_;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  // Started last, when every member Run uses is set. error_ and port_ do not change afterwards, so
  // their accessors need no lock.
  thread_ = std::thread([this] { Run(); });
}

GenaEventSink::~GenaEventSink() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // Run waits without a timeout, so if this write failed the join below would hang.
    if (write(wake_fd_, &one, sizeof one) < 0) std::abort();
    thread_.join();
  }
  // Closed only after the join, since Run uses all three. After a failed constructor some are
  // still -1.
  for (int fd : {listen_fd_, epoll_fd_, wake_fd_})
    if (fd >= 0) close(fd);
}

std::string GenaEventSink::Url(const std::string &path) const {
  return "http://" + address_ + ":" + std::to_string(port_) + path;
}

SinkState GenaEventSink::State() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

// Includes the requests Malformed counts. The two calls lock separately, so a request may arrive
// between them.
size_t GenaEventSink::Notifies() {
  std::lock_guard<std::mutex> lock(mutex_);
  return notifies_;
}

size_t GenaEventSink::Malformed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return malformed_;
}

// pred runs with mutex_ held, so it must not call State, Notifies or Malformed, which would lock
// it again. The state is checked before the deadline, so even a zero limit gets one look; with 50
// ms the looks come at about 0, 20, 40 and 60 ms.
bool GenaEventSink::WaitUntil(const std::function<bool(const SinkState &)> &pred,
                              std::chrono::milliseconds limit) {
  const auto deadline = SinkClock::now() + limit;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pred(state_)) return true;
    }
    if (SinkClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Run calls this only for a complete request, so the blank line is there to find. Parsing the
// headers before locking keeps them out of the critical section.
void GenaEventSink::Record(const std::string &request) {
  const size_t end = request.find("\r\n\r\n");
  const std::string head = request.substr(0, end + 2);
  bool has_sid = false;
  bool has_seq = false;
  const std::string sid = HeaderValue(head, "SID", &has_sid);
  const std::string seq_text = HeaderValue(head, "SEQ", &has_seq);
  char *seq_end = nullptr;
  const long seq = std::strtol(seq_text.c_str(), &seq_end, 10);
  std::lock_guard<std::mutex> lock(mutex_);
  ++notifies_;
  // The empty check is needed because strtol stops at once on an empty text, leaving *seq_end at
  // the terminator and seq at 0, which would pass as a valid first event.
  if (request.compare(0, 7, "NOTIFY ") != 0 || !has_sid || !has_seq || seq_text.empty() ||
      *seq_end != '\0' || seq < 0) {
    ++malformed_;
    return;
  }
  SinkSubscriber &s = state_[sid];
  ++s.notifies;
  if (seq != s.nextSeq) ++s.seqBreaks;
  // Resumes from the number received, so one gap counts once: 0, 1, 3, 4 gives a single break, at
  // 3.
  s.nextSeq = static_cast<int>(seq) + 1;
  SinkEvent event;
  event.seq = static_cast<int>(seq);
  event.at = SinkClock::now();
  event.vars = Variables(request.substr(end + 4));
  // Merges into the earlier values: a variable this event lacks keeps its old one. Must come
  // before the move below empties event.vars.
  for (const auto &v : event.vars) s.last[v.first] = v.second;
  if (record_) s.events.push_back(std::move(event));
}

void GenaEventSink::Run() {
  std::unordered_map<int, std::unique_ptr<Connection>> connections;
  const std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                             " X\r\nCONTENT-LENGTH: 0\r\nCONNECTION: close\r\n\r\n";
  // Frees c, so the caller must not touch it afterwards. epoll reports a descriptor at most once
  // per wait, so no later entry of the batch still points at it.
  auto drop = [&](Connection *c) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c->fd, nullptr);
    close(c->fd);
    connections.erase(c->fd);
  };
  epoll_event events[256];
  for (;;) {
    const int n = epoll_wait(epoll_fd_, events, 256, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.ptr == &wake_fd_) {
        // Requests still unfinished at shutdown are closed without being counted.
        for (auto &entry : connections) close(entry.first);
        return;
      }
      if (events[i].data.ptr == nullptr) {
        // The listening socket is non-blocking, so this takes every waiting connection and ends
        // when accept4 fails.
        for (;;) {
          const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (fd < 0) break;
          auto c = std::make_unique<Connection>();
          c->fd = fd;
          epoll_event ev{};
          ev.events = EPOLLIN | EPOLLRDHUP;
          ev.data.ptr = c.get();
          epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
          connections[fd] = std::move(c);
        }
        continue;
      }
      auto *c = static_cast<Connection *>(events[i].data.ptr);
      char buf[8192];
      bool closed = false;
      for (;;) {
        const ssize_t got = recv(c->fd, buf, sizeof buf, 0);
        if (got > 0) {
          c->text.append(buf, static_cast<size_t>(got));
          continue;
        }
        // errno means something only when got is negative; 0 is the peer's orderly end of sending.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed = true;
        if (got < 0 && errno == EINTR) continue;
        break;
      }
      if (c->need == std::string::npos) {
        const size_t end = c->text.find("\r\n\r\n");
        if (end != std::string::npos) {
          const std::string length = HeaderValue(c->text.substr(0, end + 2), "CONTENT-LENGTH");
          // A blank line at offset 200 with CONTENT-LENGTH 50 gives 200 + 4 + 50 = 254 bytes.
          // Without the header the length is 0 and the request ends with its head.
          c->need = end + 4 + static_cast<size_t>(std::strtoul(length.c_str(), nullptr, 10));
        }
      }
      // Tested before closed, so a sender that finishes its request and then shuts down its side
      // is still recorded.
      const bool complete = c->need != std::string::npos && c->text.size() >= c->need;
      if (complete) {
        // Recorded before the answer goes out, so once the sender has the answer the state already
        // shows the event.
        Record(c->text);
        if (send(c->fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
          // The device went away first; it has the event all the same.
        }
        drop(c);
      } else if (closed || c->text.size() > kMaxRequest) {
        // A connection that sent nothing is dropped uncounted; a partial or oversized request
        // raises both counters.
        if (!c->text.empty()) {
          std::lock_guard<std::mutex> lock(mutex_);
          ++notifies_;
          ++malformed_;
        }
        drop(c);
      }
    }
  }
}

GenaSilentListener::GenaSilentListener(const std::string &address) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (fd_ < 0 || inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 64) != 0) {
    error_ = std::string("listen on ") + address + ": " + std::strerror(errno);
    return;
  }
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] {
    // Only this thread touches held_ until the destructor has joined it, so no lock is needed.
    for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0;) held_.push_back(c);
  });
}

GenaSilentListener::~GenaSilentListener() {
  // The descriptor is closed only after the join, so its number cannot be reused while accept
  // still runs on it.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);  // ends the accept
  if (thread_.joinable()) thread_.join();
  for (int c : held_) close(c);
  if (fd_ >= 0) close(fd_);
}

// Binding to port 0 makes the kernel pick a free port, and closing without listen leaves nobody
// there. Nothing reserves the port after the return.
uint16_t GenaClosedPort(const std::string &address) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  uint16_t port = 0;
  socklen_t len = sizeof a;
  if (fd >= 0 && inet_pton(AF_INET, address.c_str(), &a.sin_addr) == 1 &&
      bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

SubscribeAnswer GenaSubscribe(const std::string &serverIp, uint16_t port, const std::string &path,
                              const std::string &callback, const std::string &timeout,
                              const std::string &source) {
  SubscribeAnswer result;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (!source.empty() && (inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
                          bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)) {
    close(fd);
    return result;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, serverIp.c_str(), &a.sin_addr);
  const std::string request = "SUBSCRIBE " + path + " HTTP/1.1\r\nHOST: " + serverIp + ":" +
                              std::to_string(port) + "\r\nCALLBACK: " + callback +
                              "\r\nNT: upnp:event\r\nTIMEOUT: " + timeout + "\r\n\r\n";
  std::string text;
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Each wait gets its own 20000 ms. On a timeout or error, whatever has arrived is still
      // parsed below.
      if (poll(&p, 1, 20000) <= 0) break;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  // In "HTTP/1.1 200 OK" the code starts at offset 9, and atoi stops at the blank after it.
  if (text.compare(0, 5, "HTTP/") == 0 && text.size() > 12)
    result.status = std::atoi(text.c_str() + 9);
  const size_t end = text.find("\r\n\r\n");
  const std::string head = text.substr(0, end == std::string::npos ? text.size() : end + 2);
  result.sid = HeaderValue(head, "SID");
  result.timeout = HeaderValue(head, "TIMEOUT");
  return result;
}

long RaiseFileLimit(long want) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur != RLIM_INFINITY && static_cast<long>(limit.rlim_cur) < want) {
    rlim_t target = static_cast<rlim_t>(want);
    // Only the soft limit is raised: with soft 1024, hard 4096 and want 10000 the target becomes
    // 4096.
    if (limit.rlim_max != RLIM_INFINITY && target > limit.rlim_max) target = limit.rlim_max;
    limit.rlim_cur = target;
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read again so that the return value is the limit in force even when setrlimit was refused.
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  // An unlimited value is reported as want, since on Linux casting RLIM_INFINITY to long gives -1,
  // the failure result.
  return limit.rlim_cur == RLIM_INFINITY ? want : static_cast<long>(limit.rlim_cur);
}

}  // namespace korvane_test
