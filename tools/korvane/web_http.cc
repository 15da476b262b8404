// web_http.cc - the page's HTTP server: accepting, reading a request,
// writing a response.
#include "web_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace korvane_cli {
namespace {

// Serves one HTTP request per connection, each on its own detached thread. Listen opens the socket
// and the wake-up pipe, Start runs the accept loop, and Serve reads and parses the request, calls
// the handler and writes the answer. A counter under the mutex stands for the running threads, and
// Stop waits until it reaches zero. The stopping flag is shared by the accept loop, Stop and open
// streams. Listen must succeed before Start is called.
constexpr size_t kHttpMaxHead = 16 * 1024;
constexpr size_t kHttpMaxBody = 1024 * 1024;
constexpr int kHttpReadTimeoutMs = 30 * 1000;

std::string HttpLower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string HttpTrim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

int HttpHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes all of bytes; false when the peer has gone.
bool HttpWriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. send may take only
    // part of the data, hence the loop.
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads what is there within the time-out; 0 at end, -1 on error or time-out.
ssize_t HttpReadSome(int fd, char *buffer, size_t size) {
  // The limit covers a single wait and starts afresh with every call.
  pollfd p{fd, POLLIN, 0};
  int rc;
  do rc = poll(&p, 1, kHttpReadTimeoutMs);
  while (rc < 0 && errno == EINTR);
  if (rc <= 0) return -1;
  ssize_t n;
  do n = recv(fd, buffer, size, 0);
  while (n < 0 && errno == EINTR);
  return n;
}

// Closes the descriptor on every way out of Serve, including the early returns.
struct HttpFd {
  int fd;
  ~HttpFd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::string HttpRequest::Header(const std::string &lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

std::string HttpRequest::Param(const std::string &name) const {
  auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

// Splits at semicolons and then at the first equals sign, so a value may itself contain one. In
// "a=1; b=x=y" the name b gives "x=y". The first match wins.
std::string HttpRequest::Cookie(const std::string &name) const {
  const std::string all = Header("cookie");
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find(';', at);
    if (end == std::string::npos) end = all.size();
    const std::string item = HttpTrim(all.substr(at, end - at));
    const size_t eq = item.find('=');
    if (eq != std::string::npos && item.substr(0, eq) == name) return item.substr(eq + 1);
    at = end + 1;
  }
  return std::string();
}

const char *StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

// Decodes in one pass: "%41" becomes "A", while "%2541" becomes "%41" and is not decoded again. An
// incomplete or invalid sequence such as "%4" or "%zz" is kept as it stands.
std::string PercentDecode(const std::string &text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = HttpHexValue(text[i + 1]), lo = HttpHexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plusIsSpace && c == '+') ? ' ' : c;
  }
  return out;
}

// Expects the head with the line end of its last header but without the blank line. On false the
// request may be partly filled in and must not be used.
bool ParseRequestHead(const std::string &head, HttpRequest *request) {
  size_t lineEnd = head.find("\r\n");
  if (lineEnd == std::string::npos) return false;
  const std::string line = head.substr(0, lineEnd);
  const size_t sp1 = line.find(' ');
  // Searching from the end puts extra spaces into the target, where the character check below
  // refuses them. With only one space in the line both positions are equal.
  const size_t sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp1 == 0 || sp2 == sp1) return false;
  request->method = line.substr(0, sp1);
  for (char c : request->method)
    if (c < 'A' || c > 'Z') return false;
  request->target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (line.compare(sp2 + 1, 7, "HTTP/1.") != 0) return false;
  if (request->target.empty() || request->target[0] != '/') return false;
  for (char c : request->target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  const size_t q = request->target.find('?');
  // The target is split at the question mark before decoding, so an encoded %3F stays part of the
  // path.
  request->path = PercentDecode(request->target.substr(0, q), false);
  if (q != std::string::npos) {
    const std::string query = request->target.substr(q + 1);
    size_t at = 0;
    // An item without an equals sign gets an empty value, empty items are skipped, and a repeated
    // name keeps its last value: "a=1&b&a=2" gives a as "2" and b as "".
    while (at <= query.size()) {
      size_t end = query.find('&', at);
      if (end == std::string::npos) end = query.size();
      const std::string item = query.substr(at, end - at);
      const size_t eq = item.find('=');
      if (!item.empty())
        request->query[PercentDecode(item.substr(0, eq), true)] =
            eq == std::string::npos ? std::string() : PercentDecode(item.substr(eq + 1), true);
      at = end + 1;
    }
  }
  size_t at = lineEnd + 2;
  while (at < head.size()) {
    const size_t end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    const std::string h = head.substr(at, end - at);
    const size_t colon = h.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string name = HttpLower(h.substr(0, colon));
    const std::string value = HttpTrim(h.substr(colon + 1));
    auto it = request->headers.find(name);
    // A second Host header is a request smuggling trick: refused.
    if (it != request->headers.end()) {
      if (name == "host" || name == "content-length") return false;
      // Other repeated headers are joined into one value; cookies use the semicolon at which
      // Cookie splits.
      it->second += (name == "cookie" ? "; " : ", ") + value;
    } else {
      request->headers[name] = value;
    }
    at = end + 2;
  }
  return true;
}

// Handed to a response's stream function. It borrows the descriptor, which Serve closes, and the
// server's own flag, so writes fail as soon as Stop has begun.
class HttpServer::Connection : public HttpStream {
 public:
  Connection(int fd, const std::atomic<bool> &stopping) : fd_(fd), stopping_(stopping) {}
  bool Write(const std::string &bytes) override {
    if (stopping_) return false;
    return HttpWriteAll(fd_, bytes.data(), bytes.size());
  }
  bool Stopping() const override { return stopping_; }

 private:
  int fd_;
  const std::atomic<bool> &stopping_;
};

HttpServer::HttpServer(HttpHandler handler) : handler_(std::move(handler)) {}

HttpServer::~HttpServer() {
  // Must come first: the threads still use the descriptors and the handler until Stop returns.
  Stop();
  if (listen_fd_ >= 0) close(listen_fd_);
  for (int fd : wake_fds_)
    if (fd >= 0) close(fd);
}

std::string HttpServer::Listen(const std::string &address, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
    return address + " is not an IPv4 address";
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return std::string("socket: ") + std::strerror(errno);
  const int one = 1;
  // Allows a restart on the same port while old connections are still in TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
    return "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
  if (listen(listen_fd_, 64) != 0) return std::string("listen: ") + std::strerror(errno);
  socklen_t len = sizeof sa;
  // With port 0 the kernel picks a free one, so the real number is read back.
  getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  if (pipe2(wake_fds_, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  return std::string();
}

void HttpServer::Start() {
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

void HttpServer::Stop() {
  // A later call, such as the destructor's after an explicit Stop, returns at once.
  if (stopping_.exchange(true)) return;
  if (wake_fds_[1] >= 0) {
    // The byte is never read, so the pipe stays readable and the accept loop cannot miss it.
    const char c = 0;
    (void)!write(wake_fds_[1], &c, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::unique_lock<std::mutex> lock(mutex_);
  // Detached threads cannot be joined, so the count is awaited instead. Running handlers are not
  // interrupted; Stop takes as long as the slowest of them.
  idle_.wait(lock, [&] { return connections_ == 0; });
}

void HttpServer::AcceptLoop() {
  while (!stopping_) {
    // The poll has no time-out; the pipe is what lets Stop end the wait.
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0 || stopping_) return;
    if ((p[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (connections_ >= kMaxConnections) {
        static const char kBusy[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        HttpWriteAll(fd, kBusy, sizeof kBusy - 1);
        close(fd);
        continue;
      }
      // Counted here and not in the new thread: Stop joins this loop before it looks at the count,
      // so it sees every connection accepted.
      ++connections_;
    }
    std::thread([this, fd] {
      Serve(fd);
      // Held across the notification, so Stop cannot see zero and let the server be destroyed
      // before notify_all is done.
      std::lock_guard<std::mutex> lock(mutex_);
      if (--connections_ == 0) idle_.notify_all();
    }).detach();
  }
}

void HttpServer::Serve(int fd) {
  HttpFd owned{fd};
  std::string data;
  char buffer[8192];
  size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    // Checked before each read, so the data may pass 16384 bytes by up to one buffer of 8192.
    if (data.size() > kHttpMaxHead) {
      static const char k431[] =
          "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
          "Connection: close\r\n\r\n";
      HttpWriteAll(fd, k431, sizeof k431 - 1);
      return;
    }
    const ssize_t n = HttpReadSome(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    data.append(buffer, static_cast<size_t>(n));
  }
  HttpRequest request;
  HttpResponse response;
  // The extra 2 keeps the line end of the last header, which the parser needs to find that header.
  bool ok = ParseRequestHead(data.substr(0, headEnd + 2), &request);
  size_t length = 0;
  if (ok && !request.Header("content-length").empty()) {
    const std::string cl = request.Header("content-length");
    for (char c : cl) ok = ok && std::isdigit(static_cast<unsigned char>(c));
    // Nine digits at most, so the number fits an unsigned long and stoul cannot throw.
    ok = ok && cl.size() < 10;
    if (ok) length = std::stoul(cl);
  }
  // Bodies are read by Content-Length only, so chunked requests are answered 400.
  if (ok && !request.Header("transfer-encoding").empty()) ok = false;
  if (ok && length > kHttpMaxBody) {
    response.status = 413;
    response.body = "{\"error\":\"too large\"}";
  } else if (ok) {
    // The reads for the head may already have brought in part of the body, or all of it.
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < length) {
      const ssize_t n = HttpReadSome(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      request.body.append(buffer, static_cast<size_t>(n));
    }
    // Drops bytes beyond the announced length; without a Content-Length the body becomes empty.
    request.body.resize(length);
    response = handler_(request);
  } else {
    response.status = 400;
    response.body = "{\"error\":\"bad request\"}";
  }
  std::string head =
      "HTTP/1.1 " + std::to_string(response.status) + " " + StatusText(response.status) + "\r\n";
  head += "Content-Type: " + response.content_type + "\r\n";
  head += "Cache-Control: no-store\r\n";
  head += "X-Content-Type-Options: nosniff\r\n";
  head += "X-Frame-Options: DENY\r\n";
  head += "Referrer-Policy: no-referrer\r\n";
  for (const auto &h : response.headers) head += h.first + ": " + h.second + "\r\n";
  // A stream has no length in its head; the client sees its end when the connection closes. Any
  // body set in the response is not sent.
  if (response.stream) {
    head += "Connection: close\r\n\r\n";
    Connection connection(fd, stopping_);
    if (!connection.Write(head)) return;
    response.stream(connection);
    return;
  }
  head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!HttpWriteAll(fd, head.data(), head.size())) return;
  // HEAD gets the same headers, with the length the body would have, but no body.
  if (request.method != "HEAD") HttpWriteAll(fd, response.body.data(), response.body.size());
  shutdown(fd, SHUT_WR);
}

}  // namespace korvane_cli
