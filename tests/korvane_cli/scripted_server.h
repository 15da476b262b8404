// scripted_server.h - a small HTTP server in the test process for the
// failures and races real devices rarely show on demand: a path that is
// answered with fixed bytes, a path whose request is read and never
// answered, and an event URL whose first event overtakes the answer to the
// SUBSCRIBE.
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
  // SUBSCRIBE to path: sends the NOTIFY with SEQ 0 and the property set to
  // the CALLBACK first (not waiting for its answer), and answers the
  // SUBSCRIBE 300 ms later, as a publisher whose first event overtakes its
  // answer does.  UNSUBSCRIBE to path is answered 200.
  void PublishBeforeAnswering(const std::string &path, const std::string &propertySet);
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
  std::map<std::string, std::string> publishers_;  // event path: property set
  std::vector<std::string> requests_;
  std::vector<int> held_;  // connections never answered, closed at the end
  std::thread thread_;
};

}  // namespace korvane_cli_test

#endif  // KORVANE_TESTS_KORVANE_CLI_SCRIPTED_SERVER_H
