// web_http.h - the small HTTP/1.1 server of "korvane web".
//
// It serves the page and its JSON interface to one user's browser on a
// socket of the tool (not the library's web server: every request's Host
// and Cookie headers must be seen, and a response must be able to set a
// cookie and to stream Server-Sent Events).  One thread accepts; each
// connection gets a thread of its own (at most kMaxConnections at once;
// more are answered 503), reads one request (head at most 16 KiB, body at
// most 1 MiB, each read within 30 s), passes it to the handler and closes
// the connection after the response.  A handler that returns a response
// with a stream keeps the connection: the server writes the head, then the
// stream function writes to it until it returns (the peer left, or the
// server stops).
#ifndef KORVANE_CLI_WEB_HTTP_H
#define KORVANE_CLI_WEB_HTTP_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvane_cli {

struct HttpRequest {
  std::string method;
  std::string target;                          // as sent: path and query
  std::string path;                            // percent-decoded path
  std::map<std::string, std::string> query;    // decoded parameters
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The header's value, empty when absent.
  std::string Header(const std::string &lowerName) const;
  // The query parameter's value, empty when absent.
  std::string Param(const std::string &name) const;
  // The value of the named cookie, empty when absent.
  std::string Cookie(const std::string &name) const;
};

// Where a streaming response writes.  Write() is false once the peer has
// gone; Stopping() is true once the server is being stopped.
class HttpStream {
 public:
  virtual ~HttpStream() = default;
  virtual bool Write(const std::string &bytes) = 0;
  virtual bool Stopping() const = 0;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra header lines
  std::function<void(HttpStream &)> stream;                  // set: body streamed
};

using HttpHandler = std::function<HttpResponse(const HttpRequest &)>;

// The reason phrase of a status code.
const char *StatusText(int status);
// Decodes %XX escapes (and '+' as a space when plusIsSpace).
std::string PercentDecode(const std::string &text, bool plusIsSpace);
// Parses a request head ("GET /x HTTP/1.1\r\nHost: ...\r\n\r\n"); false when
// it is not one.
bool ParseRequestHead(const std::string &head, HttpRequest *request);

class HttpServer {
 public:
  static constexpr int kMaxConnections = 48;

  explicit HttpServer(HttpHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer &) = delete;
  HttpServer &operator=(const HttpServer &) = delete;

  // Listens on address:port (IPv4 literal; port 0: any free port).  Empty
  // on success, else why not.
  std::string Listen(const std::string &address, int port);
  // The port listened on.
  int port() const { return port_; }
  // Starts accepting.
  void Start();
  // Stops accepting, ends the streams and waits for every connection.
  void Stop();

 private:
  class Connection;
  void AcceptLoop();
  void Serve(int fd);

  HttpHandler handler_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  int connections_ = 0;
};

}  // namespace korvane_cli

#endif  // KORVANE_CLI_WEB_HTTP_H
