// web_harness.h - a served web root and a real HTTP client for the web
// server's integration tests.
#ifndef KORVANE_TESTS_WEBSERVER_WEB_HARNESS_H
#define KORVANE_TESTS_WEBSERVER_WEB_HARNESS_H

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace webtest {

// A temporary directory tree, removed with everything in it on destruction.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree &) = delete;
  TempTree &operator=(const TempTree &) = delete;

  const std::string &base() const { return base_; }
  // Writes a file (creating parent directories) below base.
  void WriteFile(const std::string &relative, const std::string &content) const;
  void MakeDir(const std::string &relative) const;
  void Symlink(const std::string &target, const std::string &relative) const;

 private:
  std::string base_;
};

// Serves requests on 127.0.0.1 the way the mini server does: every accepted
// connection is read with http_RecvMessage and handed to
// WebServerProcessRequest (GET, HEAD, POST), then closed.  One connection at
// a time, on its own thread.
class DirectServer {
 public:
  DirectServer();
  ~DirectServer();
  DirectServer(const DirectServer &) = delete;
  DirectServer &operator=(const DirectServer &) = delete;

  // False when the socket could not be set up.
  bool Start();
  int port() const { return port_; }

 private:
  void Loop();
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What curl saw.
struct CurlResult {
  int exit_code = -1;   // curl's own exit status
  int status = 0;       // HTTP status of the (last) response
  std::string headers;  // the response header block as received
  std::string body;     // the body (decoded unless --raw was given)
  // Value of the first header named name (ignoring case), or "" when absent.
  std::string Header(const std::string &name) const;
  bool HasHeader(const std::string &name) const;
};

// Runs curl (no shell) against http://127.0.0.1:port followed by path, with
// --path-as-is and the extra arguments.  A request body, when given, is
// passed from a temporary file with --data-binary.
CurlResult Curl(int port, const std::string &path, const std::vector<std::string> &args = {},
                const std::string *body = nullptr);

// Sends raw request bytes to 127.0.0.1:port and returns everything received
// until the server closes.
std::string RawExchange(int port, const std::string &request);

// True when /usr/bin/curl exists.
bool HaveCurl();

}  // namespace webtest

#endif  // KORVANE_TESTS_WEBSERVER_WEB_HARNESS_H
