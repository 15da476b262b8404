// scripted_server.h - a small HTTP server in the test process for the
// failures real devices rarely show on demand: a path that is answered with
// fixed bytes, and a path whose request is read and never answered.
#ifndef KORVANE_TESTS_KORVANE_CLI_SCRIPTED_SERVER_H
#define KORVANE_TESTS_KORVANE_CLI_SCRIPTED_SERVER_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane_cli_test {

class ScriptedServer {
 public:
  // Listens on 127.0.0.1 and an ephemeral port.
  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer &) = delete;
  ScriptedServer &operator=(const ScriptedServer &) = delete;

  // Answers requests for path (GET or POST) with the whole response text.
  void Answer(const std::string &path, const std::string &response);
  // A 200 text/xml response with body.
  static std::string Xml(const std::string &body);
  // The base URL, "http://127.0.0.1:PORT".
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Requests received (their first lines).
  std::vector<std::string> Requests();

 private:
  void Serve();
  void Handle(int fd);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  std::vector<std::string> requests_;
  std::vector<int> held_;  // connections never answered, closed at the end
  std::thread thread_;
};

}  // namespace korvane_cli_test

#endif  // KORVANE_TESTS_KORVANE_CLI_SCRIPTED_SERVER_H
