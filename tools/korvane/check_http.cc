// check_http.cc - raw HTTP exchanges and the http rules.
#include "check_http.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>

#include "check_xml.h"

namespace korvane_cli {
namespace check {
namespace {

constexpr size_t kMaxBody = 4 * 1024 * 1024;
constexpr size_t kMaxHead = 64 * 1024;
// How long to wait for the server's close after a complete answer.
constexpr int kCloseWaitMs = 300;
// Connections a server may keep open before the client stops waiting.
constexpr int kKeptOpenLimit = 4;

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Connects to host:port within the deadline; -1 and why on failure.
int Connect(const HttpUrl &u, Clock::time_point deadline, std::string *error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *list = nullptr;
  if (getaddrinfo(u.host.c_str(), std::to_string(u.port).c_str(), &hints, &list) != 0 ||
      list == nullptr) {
    *error = "cannot resolve " + u.host;
    return -1;
  }
  int fd = socket(list->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    freeaddrinfo(list);
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int rc = connect(fd, list->ai_addr, list->ai_addrlen);
  freeaddrinfo(list);
  if (rc != 0 && errno != EINPROGRESS) {
    *error = std::string("cannot connect: ") + std::strerror(errno);
    close(fd);
    return -1;
  }
  if (rc != 0) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, MsLeft(deadline)) <= 0) {
      *error = "no connection within the time-out";
      close(fd);
      return -1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      *error = std::string("cannot connect: ") + std::strerror(err);
      close(fd);
      return -1;
    }
  }
  return fd;
}

bool SendAll(int fd, const std::string &data, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, MsLeft(deadline)) <= 0) return false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

// Reads more bytes into buffer: >0 bytes read, 0 end of stream, -1 time-out
// or error.
ssize_t ReadSome(int fd, std::string &buffer, int ms) {
  pollfd p{fd, POLLIN, 0};
  const int r = poll(&p, 1, ms);
  if (r <= 0) return -1;
  char chunk[16384];
  const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
  if (n > 0) buffer.append(chunk, static_cast<size_t>(n));
  if (n < 0) return errno == ECONNRESET ? 0 : -1;
  return n;
}

bool IsToken(const std::string &name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= 32 || c >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  return true;
}

void ParseHead(const std::string &head, HttpAnswer &a) {
  if (head.find('\n') != std::string::npos) {
    for (size_t i = 0; i < head.size(); ++i)
      if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) {
        a.faults.push_back("a line ends in a bare LF instead of CRLF");
        break;
      }
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find('\n', start);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  if (lines.empty()) return;
  a.status_line = lines[0];
  const std::string &s = lines[0];
  bool good = s.size() >= 12 && s.compare(0, 7, "HTTP/1.") == 0 && std::isdigit(s[7]) &&
              s[8] == ' ' && std::isdigit(s[9]) && std::isdigit(s[10]) && std::isdigit(s[11]) &&
              (s.size() == 12 || s[12] == ' ');
  if (good) a.status = std::stoi(s.substr(9, 3));
  if (!good) a.faults.push_back("status line \"" + s + "\" is not \"HTTP/1.x NNN reason\"");
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string &line = lines[i];
    if (line.empty()) continue;
    if ((line[0] == ' ' || line[0] == '\t') && !a.headers.empty()) {
      a.headers.back().second += " " + Trim(line);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !IsToken(line.substr(0, colon))) {
      a.faults.push_back("header line \"" + line + "\" is not \"name: value\"");
      continue;
    }
    a.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }
}

// Decodes a chunked body from raw; false while incomplete; sets *bad on
// a malformed chunk.
bool DecodeChunked(const std::string &raw, std::string &body, bool *bad) {
  body.clear();
  size_t pos = 0;
  while (true) {
    const size_t eol = raw.find("\r\n", pos);
    if (eol == std::string::npos) return false;
    const std::string sizeText = raw.substr(pos, eol - pos);
    char *end = nullptr;
    const unsigned long long size = std::strtoull(sizeText.c_str(), &end, 16);
    if (end == sizeText.c_str()) {
      *bad = true;
      return true;
    }
    pos = eol + 2;
    if (size == 0) return raw.find("\r\n", pos) != std::string::npos;
    if (raw.size() < pos + size + 2) return false;
    body.append(raw, pos, size);
    pos += size + 2;
    if (body.size() > kMaxBody) {
      *bad = true;
      return true;
    }
  }
}

// A body that is an XML document (an HTML error page is not).
bool IsXmlBody(const std::string &body) {
  const std::string t = Trim(body);
  if (t.empty() || t[0] != '<') return false;
  Xml doc = ParseXmlText(t);
  return doc && Lower(ElementName(DocumentElement(doc.get()))) != "html";
}

// Reads an answer to method from more (which appends what came: >0 bytes,
// 0 the end of the stream, -1 nothing within the time-out) into a; false
// with a.error set when no whole answer came.  *ended tells whether the
// stream ended.
bool ReadAnswer(const std::string &method, const std::function<ssize_t(std::string &)> &more,
                HttpAnswer &a, bool *endedOut) {
  std::string in;
  size_t headEnd = std::string::npos, bodyStart = 0;
  bool ended = false;
  while (headEnd == std::string::npos) {
    const ssize_t n = more(in);
    if (n < 0) {
      a.error =
          in.empty() ? "no answer within the time-out" : "incomplete answer within the time-out";
      return false;
    }
    size_t crlf = in.find("\r\n\r\n"), lf = in.find("\n\n");
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
      headEnd = crlf;
      bodyStart = crlf + 4;
    } else if (lf != std::string::npos) {
      headEnd = lf;
      bodyStart = lf + 2;
    }
    if (n == 0 && headEnd == std::string::npos) {
      a.error = in.empty() ? "the server closed the connection without an answer"
                           : "the server closed the connection inside the header";
      return false;
    }
    if (in.size() > kMaxHead && headEnd == std::string::npos) {
      a.error = "header larger than 64 KiB";
      return false;
    }
    if (n == 0) ended = true;
  }
  ParseHead(in.substr(0, headEnd + 2), a);
  if (a.status == 0) {
    a.error = "not an HTTP answer: " + a.status_line.substr(0, 80);
    return false;
  }
  std::string raw = in.substr(bodyStart);
  a.chunked = Lower(a.Header("TRANSFER-ENCODING")).find("chunked") != std::string::npos;
  const std::string lengthText = a.Header("CONTENT-LENGTH");
  if (a.HasHeader("CONTENT-LENGTH")) {
    a.has_length = true;
    char *end = nullptr;
    a.length = std::strtoll(lengthText.c_str(), &end, 10);
    if (lengthText.empty() || *end != '\0' || a.length < 0) {
      a.faults.push_back("CONTENT-LENGTH \"" + lengthText + "\" is not a number");
      a.length = -1;
    }
  }
  const bool noBody =
      method == "HEAD" || a.status == 204 || a.status == 304 || (a.status >= 100 && a.status < 200);
  bool bad = false;
  while (!noBody) {
    if (a.chunked) {
      if (DecodeChunked(raw, a.body, &bad)) break;
    } else if (a.length >= 0) {
      if (raw.size() >= static_cast<size_t>(a.length)) {
        a.body = raw.substr(0, static_cast<size_t>(a.length));
        if (raw.size() > a.body.size())
          a.faults.push_back("more bytes after the body than CONTENT-LENGTH " + lengthText);
        break;
      }
    }
    if (ended) {
      if (a.chunked) {
        a.error = "the server closed the connection inside a chunked body";
        return false;
      }
      if (a.length >= 0) a.short_body = true;
      a.body = raw;
      break;
    }
    if (raw.size() > kMaxBody) {
      a.error = "body larger than 4 MiB";
      return false;
    }
    const ssize_t n = more(raw);
    if (n < 0) {
      if (a.length < 0 && !a.chunked) {
        a.error = "the body has no CONTENT-LENGTH and did not end within the time-out";
      } else {
        a.error = "the body did not arrive within the time-out";
      }
      return false;
    }
    if (n == 0) ended = true;
  }
  if (bad) a.faults.push_back("malformed chunked body");
  *endedOut = ended;
  return true;
}

}  // namespace

std::string Trim(const std::string &text) {
  const char *ws = " \t\r\n";
  const size_t first = text.find_first_not_of(ws);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(ws) - first + 1);
}

std::string Lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool StartsWithNoCase(const std::string &text, const std::string &prefix) {
  return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == Lower(prefix);
}

bool EqualsNoCase(const std::string &a, const std::string &b) { return Lower(a) == Lower(b); }

HttpUrl ParseHttpUrl(const std::string &url) {
  HttpUrl u;
  if (!StartsWithNoCase(url, "http://")) return u;
  const std::string rest = url.substr(7);
  const size_t slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  u.path = slash == std::string::npos ? "/" : rest.substr(slash);
  if (!u.path.empty() && u.path[0] != '/') u.path = "/" + u.path;
  const size_t fragment = u.path.find('#');
  if (fragment != std::string::npos) u.path.erase(fragment);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string host = authority;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return u;
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      u.port = std::atoi(authority.c_str() + close + 2);
  } else {
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos) {
      host = authority.substr(0, colon);
      const std::string port = authority.substr(colon + 1);
      if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return u;
      u.port = std::atoi(port.c_str());
    }
  }
  if (host.empty() || u.port <= 0 || u.port > 65535) return u;
  u.host = host;
  u.ok = true;
  return u;
}

std::string HttpAnswer::Header(const std::string &name) const {
  for (const auto &h : headers)
    if (EqualsNoCase(h.first, name)) return h.second;
  return std::string();
}

bool HttpAnswer::HasHeader(const std::string &name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto &h) { return EqualsNoCase(h.first, name); });
}

HttpAnswer HttpExchange(const std::string &method, const std::string &url,
                        const HeaderList &headers, const std::string &body, int timeoutSeconds,
                        bool waitForClose) {
  HttpAnswer a;
  a.method = method;
  a.url = url;
  const HttpUrl u = ParseHttpUrl(url);
  if (!u.ok) {
    a.error = "not an http URL";
    return a;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  Fd fd;
  fd.fd = Connect(u, deadline, &a.error);
  if (fd.fd < 0) return a;
  std::string request = method + " " + u.path + " HTTP/1.1\r\nHOST: " + u.host + ":" +
                        std::to_string(u.port) + "\r\n";
  for (const auto &h : headers) request += h.first + ": " + h.second + "\r\n";
  if (!body.empty() || method == "POST")
    request += "CONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  if (!SendAll(fd.fd, request, deadline)) {
    a.error = "cannot send the request";
    return a;
  }
  bool ended = false;
  const auto more = [&](std::string &into) { return ReadSome(fd.fd, into, MsLeft(deadline)); };
  if (!ReadAnswer(method, more, a, &ended)) {
    if (a.error == "no answer within the time-out")
      a.error = "no answer within " + std::to_string(timeoutSeconds) + " s";
    return a;
  }
  if (ended) {
    a.closed = true;
    a.close_known = true;
  } else if (waitForClose) {
    std::string extra;
    a.closed = ReadSome(fd.fd, extra, kCloseWaitMs) == 0;
    a.close_known = true;
  }
  return a;
}

HttpAnswer HttpLog::Exchange(const std::string &method, const std::string &url,
                             const HeaderList &headers, const std::string &body,
                             int timeoutSeconds) {
  const HttpUrl u = ParseHttpUrl(url);
  const std::string key = u.host + ":" + std::to_string(u.port);
  const bool wait = kept_open_[key] < kKeptOpenLimit;
  HttpAnswer a = HttpExchange(method, url, headers, body, timeoutSeconds, wait);
  if (a.ok() && a.close_known && !a.closed) ++kept_open_[key];
  Record(a);
  return a;
}

void HttpLog::Record(const HttpAnswer &answer) { answers_.push_back(answer); }

namespace {

// Gathers the failures of the http rules so that the same failure of the
// same request is reported once, with its count.
class FailureList {
 public:
  void Fail(const char *id, const std::string &message, const std::string &where) {
    for (Entry &e : entries_)
      if (e.id == id && e.message == message && e.where == where) {
        ++e.count;
        return;
      }
    entries_.push_back(Entry{id, message, where, 1});
  }
  void Report(Results &results) const {
    for (const Entry &e : entries_)
      results.Fail(e.id,
                   e.message + (e.count > 1 ? " (" + std::to_string(e.count) + " times)" : ""),
                   e.where);
  }

 private:
  struct Entry {
    std::string id, message, where;
    int count;
  };
  std::vector<Entry> entries_;
};

}  // namespace

void HttpLog::Evaluate(Results &out) const {
  FailureList results;
  int n = 0;
  struct Tally {
    const char *id;
    int failures = 0;
  };
  Tally status{"http.status-line"}, headers{"http.headers"}, length{"http.content-length"},
      closing{"http.connection-close"}, type{"http.content-type-xml"};
  int xmlBodies = 0, closes = 0;
  for (const HttpAnswer &a : answers_) {
    if (a.status == 0) continue;
    ++n;
    const std::string where = a.method + " " + a.url;
    for (const std::string &f : a.faults) {
      const bool statusFault = f.rfind("status line", 0) == 0 || f.rfind("a line ends", 0) == 0;
      const bool lengthFault = f.find("CONTENT-LENGTH") != std::string::npos;
      Tally &t = statusFault ? status : lengthFault ? length : headers;
      ++t.failures;
      results.Fail(t.id, f, where);
    }
    if (a.has_length && a.length >= 0 && !a.chunked && a.short_body) {
      ++length.failures;
      results.Fail(length.id,
                   "CONTENT-LENGTH " + std::to_string(a.length) + " but the body had only " +
                       std::to_string(a.body.size()) + " bytes before the server closed",
                   where);
    }
    if (a.close_known && a.closed) {
      ++closes;
      if (Lower(a.Header("CONNECTION")).find("close") == std::string::npos) {
        ++closing.failures;
        results.Fail(closing.id,
                     "the server closed the connection after answering without CONNECTION: close",
                     where);
      }
    }
    if (IsXmlBody(a.body)) {
      ++xmlBodies;
      const std::string ct = Lower(a.Header("CONTENT-TYPE"));
      if (ct.rfind("text/xml", 0) != 0) {
        ++type.failures;
        results.Fail(type.id,
                     "an XML body with CONTENT-TYPE \"" + a.Header("CONTENT-TYPE") +
                         "\" (expected text/xml)",
                     where);
      }
    }
  }
  results.Report(out);
  if (n == 0) {
    for (const char *id : {status.id, headers.id, length.id, closing.id, type.id})
      out.Skip(id, "no HTTP answer was received");
    return;
  }
  const std::string all = "all " + std::to_string(n) + " answers";
  if (status.failures == 0) out.Pass(status.id, all + " have a well-formed status line");
  if (headers.failures == 0) out.Pass(headers.id, all + " have well-formed header lines");
  if (length.failures == 0) out.Pass(length.id, all + ": CONTENT-LENGTH matches the body");
  if (closing.failures == 0)
    out.Pass(closing.id, std::to_string(closes) + " of " + std::to_string(n) +
                             " answers were followed by a close, each with CONNECTION: close");
  if (type.failures == 0) {
    if (xmlBodies == 0) {
      out.Skip(type.id, "no XML body was received");
    } else {
      out.Pass(type.id, "all " + std::to_string(xmlBodies) + " XML bodies are text/xml");
    }
  }
}

HttpAnswer ParseHttpAnswer(const std::string &method, const std::string &bytes) {
  HttpAnswer a;
  a.method = method;
  bool given = false, ended = false;
  const auto more = [&](std::string &into) -> ssize_t {
    if (given) return 0;
    given = true;
    into += bytes;
    return bytes.empty() ? 0 : static_cast<ssize_t>(bytes.size());
  };
  if (ReadAnswer(method, more, a, &ended)) {
    a.closed = true;  // the bytes end with the server's close
    a.close_known = true;
  }
  return a;
}

}  // namespace check
}  // namespace korvane_cli
