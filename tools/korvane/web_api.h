// web_api.h - what the page's server answers.
//
// Every request passes the guard first (web_guard.h: 403 otherwise).  Then:
//   GET  /, /index.html, /app.js, /style.css   the page's files (web dir)
//   GET  /api/devices                          the device list
//   GET  /api/device?udn=UDN                   a device with its services
//   GET  /api/events                           the event log
//   GET  /api/stream                           Server-Sent Events: "devices",
//                                              "seen", "event", "subscription"
//   GET  /api/check?udn=UDN                    the checker's report, when the
//                                              checker is there (web_check.h)
//   POST /api/call, /api/query, /api/subscribe, /api/unsubscribe, /api/search
//                                              JSON bodies (web_state.h)
// Answers are JSON; texts from devices are sent as they are, and the page
// shows them as text only.
#ifndef KORVANE_CLI_WEB_API_H
#define KORVANE_CLI_WEB_API_H

#include <string>

#include "web_guard.h"
#include "web_http.h"
#include "web_state.h"

namespace korvane_cli {

struct WebApiOptions {
  std::string web_dir;        // where index.html, app.js and style.css are
  bool checker = false;       // "korvane check" is part of this program
  std::string log_directory;  // handed to the checker
  int mx = 2;
};

class WebApi {
 public:
  WebApi(const WebGuard &guard, WebState &state, WebApiOptions options);
  HttpResponse Handle(const HttpRequest &request);

 private:
  HttpResponse File(const std::string &name, const std::string &type);
  void Stream(HttpStream &stream);

  const WebGuard &guard_;
  WebState &state_;
  WebApiOptions options_;
};

// The directory of the page's files: next to the program in a build tree
// (DIR/web), else DIR/../share/korvane/web, else the installed data
// directory.  Empty when none has index.html.
std::string FindWebDirectory();

}  // namespace korvane_cli

#endif  // KORVANE_CLI_WEB_API_H
