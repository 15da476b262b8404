// check_gena_server.h - the checker's event receiver: a small HTTP server
// on the checker's address that takes every NOTIFY, answers 200 and keeps
// the request's headers and body as they came.  It serves several requests
// per connection (some devices keep their connection for the next event).
#ifndef KORVANE_CLI_CHECK_GENA_SERVER_H
#define KORVANE_CLI_CHECK_GENA_SERVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "check_http.h"

namespace korvane_cli {
namespace check {

struct Notification {
  std::string request_line;
  std::string path;
  HeaderList headers;
  std::string body;
  std::chrono::steady_clock::time_point at;
  std::string Header(const std::string &name) const;
  bool HasHeader(const std::string &name) const;
};

// Takes one whole request (head and CONTENT-LENGTH bytes of body) from the
// front of buffer into n; false while it is incomplete.  *close tells
// whether the request asked for the connection to be closed.
bool TakeNotification(std::string &buffer, Notification *n, bool *close);

class NotifyServer {
 public:
  NotifyServer() = default;
  ~NotifyServer();
  NotifyServer(const NotifyServer &) = delete;
  NotifyServer &operator=(const NotifyServer &) = delete;

  // Listens on ip, any port; empty or why not.
  std::string Start(const std::string &ip);
  // "http://ip:port"
  const std::string &base() const { return base_; }

  // Waits up to timeout until done accepts what was received (it runs
  // under the server's lock: it must not call back); true when it did.
  bool WaitUntil(const std::function<bool(const std::vector<Notification> &)> &done,
                 std::chrono::milliseconds timeout);
  // Everything received so far.
  std::vector<Notification> Received();

 private:
  void Run();

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::string base_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Notification> received_;
};

}  // namespace check
}  // namespace korvane_cli

#endif  // KORVANE_CLI_CHECK_GENA_SERVER_H
