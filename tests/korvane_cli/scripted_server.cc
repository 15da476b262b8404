// scripted_server.cc - fixed answers and silence.
#include "scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace korvane_cli_test {

// Serves connections one at a time on a background thread: Serve accepts, and Handle reads the
// request, looks its path up and sends fixed bytes or keeps the connection open in silence. The
// tables and the request list are shared with the test's thread under mutex_, so answers may be
// added while the server runs. Binding to port 0 lets the kernel choose a free port, which
// getsockname reads back; if any step fails, port_ stays 0 and no thread starts. Because there is
// one thread, a slow client or the pause before a SUBSCRIBE answer delays the connections behind
// it.
ScriptedServer::ScriptedServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
  // The order matters: the thread sees stop_ and is joined first, and only then are the listener
  // and the held connections closed, since Serve and Handle use them until that point.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
  for (int fd : held_) close(fd);
}

std::string ScriptedServer::Xml(const std::string &body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void ScriptedServer::Answer(const std::string &path, const std::string &response) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[path] = response;
}

void ScriptedServer::PublishBeforeAnswering(const std::string &path,
                                            const std::string &propertySet) {
  std::lock_guard<std::mutex> lock(mutex_);
  publishers_[path] = propertySet;
}

namespace {

// The value of the header name (lower case, with the colon) in request, or "".
std::string HeaderValue(const std::string &request, const std::string &name) {
  // The search runs on a lower-case copy, while the value is cut from the original because a
  // callback path is case-sensitive. Lowering keeps the length, so positions in one fit the other.
  std::string lower = request;
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading line break ties the match to the start of a header line; the 2 added below skips
  // over it.
  const size_t at = lower.find("\r\n" + name);
  if (at == std::string::npos) return "";
  const size_t start = request.find_first_not_of(' ', at + 2 + name.size());
  const size_t end = request.find("\r\n", start);
  return request.substr(start, end - start);
}

// Sends NOTIFY with SEQ 0 to callback ("<http://127.0.0.1:PORT/PATH>") and
// returns the connection, left open (its answer is not awaited), or -1.
int SendFirstEvent(const std::string &callback, const std::string &propertySet) {
  const size_t host = callback.find("127.0.0.1:");
  if (host == std::string::npos) return -1;
  const int port = std::atoi(callback.c_str() + host + 10);
  const size_t slash = callback.find('/', host);
  const std::string path =
      slash == std::string::npos ? "/" : callback.substr(slash, callback.find('>') - slash);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  const std::string notify = "NOTIFY " + path +
                             " HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(port) +
                             "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nCONTENT-LENGTH: " +
                             std::to_string(propertySet.size()) +
                             "\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: "
                             "uuid:scripted-publisher\r\nSEQ: 0\r\n\r\n" +
                             propertySet;
  // MSG_NOSIGNAL turns a connection closed by the other side into an error instead of a SIGPIPE
  // that would end the test process. A partial send counts as a failure.
  if (send(fd, notify.data(), notify.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(notify.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Returns a copy made under the lock, so a caller can go through it while the server thread adds
// more.
std::vector<std::string> ScriptedServer::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ScriptedServer::Serve() {
  while (!stop_) {
    pollfd p = {listener_, POLLIN, 0};
    // The 100 ms limit is what lets the loop notice stop_ when no client connects.
    if (poll(&p, 1, 100) <= 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) Handle(fd);
  }
}

void ScriptedServer::Handle(int fd) {
  // The request head and, for a POST, whatever body comes with it.
  std::string request;
  char buffer[4096];
  // Reads until the blank line that ends the head. It gives up after 5 seconds without data, at
  // the end of the stream or once 64 KiB have come in, and goes on with what it has.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  // The body, when the head announces one, so that closing the connection
  // never resets it under the client.
  const size_t headEnd = request.find("\r\n\r\n");
  if (headEnd != std::string::npos) {
    std::string head = request.substr(0, headEnd);
    for (char &c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = head.find("content-length:");
    // 15 is the length of "content-length:"; strtoul skips the blanks after it. Without the header
    // no body is expected.
    const size_t want =
        at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 15, nullptr, 10);
    // The 4 counts the blank line's bytes: a head of 100 bytes with a length of 20 is complete at
    // 124. Part of the body may already have arrived with the head. The total is capped at about 1
    // MiB.
    while (request.size() < headEnd + 4 + want && request.size() < 1 << 20) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
  }
  const std::string line = request.substr(0, request.find("\r\n"));
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.find(' ', sp1 + 1);
  // "POST /silent HTTP/1.1" gives "/silent", so the method plays no part in the lookup. A line
  // without a space gives an empty path.
  const std::string path = sp1 == std::string::npos ? "" : line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string answer;
  bool found = false;
  std::string propertySet;
  bool publisher = false;
  {
    // The entries are copied out under the lock, so the pause and the sending below do not block
    // the test's thread. The request is recorded before any answer, which lets a test see that a
    // request is pending.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(line);
    auto it = answers_.find(path);
    found = it != answers_.end();
    if (found) answer = it->second;
    auto p = publishers_.find(path);
    publisher = p != publishers_.end();
    if (publisher) propertySet = p->second;
  }
  if (publisher && line.rfind("SUBSCRIBE ", 0) == 0) {
    // The event goes out before the answer is even built, and the pause gives the subscriber time
    // to receive it first. Its connection is kept in held_ because nobody reads the reply.
    const int notify = SendFirstEvent(HeaderValue(request, "callback:"), propertySet);
    if (notify >= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.push_back(notify);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The SID must equal the one SendFirstEvent puts in the NOTIFY, or the event would not belong
    // to this subscription.
    answer =
        "HTTP/1.1 200 OK\r\nSID: uuid:scripted-publisher\r\nTIMEOUT: Second-300\r\n"
        "Content-Length: 0\r\nConnection: close\r\n\r\n";
    found = true;
  } else if (publisher && line.rfind("UNSUBSCRIBE ", 0) == 0) {
    answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    found = true;
  }
  if (!found) {  // silence: the connection stays open
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back(fd);
    return;
  }
  size_t sent = 0;
  // send may take only part of the answer, so the loop continues from where it stopped; an error
  // ends it and the connection is closed all the same.
  while (sent < answer.size()) {
    const ssize_t n = send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

}  // namespace korvane_cli_test
