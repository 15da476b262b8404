// web_api.cc - routing the page's requests.
#include "web_api.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "web_check.h"

#ifndef KORVANE_WEB_INSTALL_DIR
// Routes the page's requests to its static files, to JSON answers from the shared state, to the
// event stream or to the checker. Handle asks the guard before anything else, then chooses by
// method and path. Most answers are complete when Handle returns; the stream is only a function
// that the server calls later on the same connection. The token cookie is added last, or together
// with the redirect.
#define KORVANE_WEB_INSTALL_DIR "/usr/share/korvane/web"
#endif

namespace korvane_cli {
namespace {

// Device texts may hold bytes that are not valid UTF-8. The replace handler turns them into
// U+FFFD, where the default one would throw and lose the whole answer.
std::string ApiDump(const Json &j) {
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

HttpResponse ApiJsonResponse(const Json &j, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.body = ApiDump(j);
  return r;
}

HttpResponse ApiError(int status, const std::string &message) {
  Json o;
  o["ok"] = false;
  o["message"] = message;
  return ApiJsonResponse(o, status);
}

bool ApiHasIndex(const std::string &dir) {
  struct stat st;
  return stat((dir + "/index.html").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string FindWebDirectory() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the text is built from the returned length. For
  // /opt/k/korvane the places tried are /opt/k/web and then /opt/k/../share/korvane/web.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) {
    std::string dir(path, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));
    if (ApiHasIndex(dir + "/web")) return dir + "/web";
    if (ApiHasIndex(dir + "/../share/korvane/web")) return dir + "/../share/korvane/web";
  }
  if (ApiHasIndex(KORVANE_WEB_INSTALL_DIR)) return KORVANE_WEB_INSTALL_DIR;
  return std::string();
}

// The guard and the state are kept by reference and must outlive this object.
WebApi::WebApi(const WebGuard &guard, WebState &state, WebApiOptions options)
    : guard_(guard), state_(state), options_(std::move(options)) {}

// Handle passes only literal names, never the request's path, so a request cannot select another
// file of the directory.
HttpResponse WebApi::File(const std::string &name, const std::string &type) {
  std::ifstream in(options_.web_dir + "/" + name, std::ios::binary);
  if (!in) return ApiError(404, "no " + name);
  std::ostringstream s;
  s << in.rdbuf();
  HttpResponse r;
  r.content_type = type;
  r.body = s.str();
  // The page runs only its own script and style; device texts are never
  // markup, and nothing is loaded from elsewhere.
  r.headers.emplace_back("Content-Security-Policy",
                         "default-src 'self'; img-src 'self' data:; style-src 'self'; "
                         "script-src 'self'; connect-src 'self'; frame-ancestors 'none'; "
                         "base-uri 'none'; form-action 'none'");
  return r;
}

void WebApi::Stream(HttpStream &stream) {
  // Only what happens from now on: the page reads the state once it has
  // the "hello".
  uint64_t last = state_.LastBroadcast();
  if (!stream.Write("retry: 2000\n\n")) return;
  if (!stream.Write("event: hello\ndata: {}\n\n")) return;
  while (!stream.Stopping() && !state_.stopping()) {
    // Returns after 15 seconds at the latest, so the loop looks at the stop flags again even when
    // nothing happens.
    const auto batch = state_.WaitBroadcasts(last, Clock::now() + std::chrono::seconds(15));
    std::string out;
    for (const Broadcast &b : batch) {
      // The blank line ends an event, and the data must be a single line, since a line break would
      // end the field.
      out += "id: " + std::to_string(b.id) + "\nevent: " + b.type + "\ndata: " + b.data + "\n\n";
      last = b.id;
    }
    // A line that starts with a colon is ignored by the browser. Sending it on an idle stream
    // makes a vanished peer show up as a failed write, which ends this thread's work.
    if (out.empty()) out = ": keep-alive\n\n";
    if (!stream.Write(out)) return;
  }
}

HttpResponse WebApi::Handle(const HttpRequest &request) {
  const std::string refusal = guard_.Refusal(request);
  if (!refusal.empty()) {
    HttpResponse r;
    r.status = 403;
    r.content_type = "text/plain; charset=utf-8";
    r.body = "403 Forbidden: " + refusal + "\n";
    return r;
  }
  HttpResponse r;
  const std::string &p = request.path;
  // Only the page's own address is redirected. Other paths that carry the token in the query are
  // answered directly and get the cookie at the end.
  if (request.method == "GET" && (p == "/" || p == "/index.html") && guard_.TokenInQuery(request)) {
    // The cookie from now on, and the address without the token.
    r.status = 302;
    r.content_type = "text/plain; charset=utf-8";
    r.headers.emplace_back("Location", "/");
    r.headers.emplace_back("Set-Cookie", guard_.CookieHeader());
    return r;
  }
  if (request.method == "GET" || request.method == "HEAD") {
    if (p == "/" || p == "/index.html") {
      r = File("index.html", "text/html; charset=utf-8");
    } else if (p == "/app.js") {
      r = File("app.js", "text/javascript; charset=utf-8");
    } else if (p == "/checks.js") {
      r = File("checks.js", "text/javascript; charset=utf-8");
    } else if (p == "/style.css") {
      r = File("style.css", "text/css; charset=utf-8");
    } else if (p == "/api/devices") {
      Json j = state_.Devices();
      j["checker"] = options_.checker;
      r = ApiJsonResponse(j);
    } else if (p == "/api/device") {
      const Json j = state_.Device(request.Param("udn"));
      r = j.is_null() ? ApiError(404, "no device " + request.Param("udn") + " is in the list")
                      : ApiJsonResponse(j);
    } else if (p == "/api/events") {
      r = ApiJsonResponse(state_.Events());
    } else if (p == "/api/stream") {
      r.content_type = "text/event-stream";
      // The server runs this after Handle has returned, so it captures the object and nothing
      // local; the object must live until the server has stopped.
      r.stream = [this](HttpStream &s) { Stream(s); };
    } else if (p == "/api/check") {
      if (!options_.checker) {
        r = ApiError(501, "the checker (korvane check) is not part of this korvane");
      } else {
        const Json device = state_.Device(request.Param("udn"));
        if (device.is_null()) {
          r = ApiError(404, "no device " + request.Param("udn") + " is in the list");
        } else {
          // RunCheck holds this connection's thread while the child runs, which may take minutes;
          // other connections have threads of their own.
          const std::string location = device["location"].get<std::string>();
          // Only a location the tool itself found, never one the page names.
          r = state_.KnownLocation(location) && CheckableUrl(location)
                  ? ApiJsonResponse(RunCheck(location, options_.log_directory))
                  : ApiError(400, "not a device location: " + location);
        }
      }
    } else {
      r = ApiError(404, "not found");
    }
  } else if (request.method == "POST") {
    // An HTML form on another site cannot send this content type, and a script there would first
    // need the browser's cross-origin permission. Only the start is compared, so
    // "application/json; charset=utf-8" passes.
    if (request.Header("content-type").find("application/json") != 0)
      return ApiError(400, "the body must be application/json");
    // With exceptions turned off, bad input yields a discarded value. Valid JSON that is not an
    // object, such as [1], is refused as well.
    const Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return ApiError(400, "the body is not JSON");
    if (p == "/api/call") {
      // What the state returns goes out with status 200 whatever it reports, so the outcome has to
      // be read from the JSON.
      r = ApiJsonResponse(state_.Call(body));
    } else if (p == "/api/query") {
      r = ApiJsonResponse(state_.Query(body));
    } else if (p == "/api/subscribe") {
      r = ApiJsonResponse(state_.Subscribe(body));
    } else if (p == "/api/unsubscribe") {
      r = ApiJsonResponse(state_.Unsubscribe(body));
    } else if (p == "/api/search") {
      r = ApiJsonResponse(state_.Search(options_.mx));
    } else {
      r = ApiError(404, "not found");
    }
  } else {
    r = ApiError(405, "method not allowed");
  }
  if (guard_.TokenInQuery(request)) r.headers.emplace_back("Set-Cookie", guard_.CookieHeader());
  return r;
}

}  // namespace korvane_cli
