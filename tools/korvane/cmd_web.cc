// cmd_web.cc - korvane web [--listen ADDR:PORT] [--open]
//
// A control point in the browser: starts the library and the C++ layer's
// control point, keeps the device list and the subscriptions (web_state.h),
// and serves the page and its JSON interface on a socket of its own
// (web_http.h), to requests that carry the access token and name this
// server in their Host header (web_guard.h).  Prints the page's URL with
// the token, and runs until SIGINT or SIGTERM; then it cancels every
// subscription and ends.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <CLI/CLI.hpp>

#include <arpa/inet.h>

#include "commands.h"
#include "errors.h"
#include "web_api.h"
#include "web_guard.h"
#include "web_http.h"
#include "web_state.h"

extern char **environ;

namespace korvane_cli {
namespace {

constexpr char kWebDefaultListen[] = "127.0.0.1:8270";

struct WebWebOptions {
  std::string listen = kWebDefaultListen;
  bool open = false;
  int mx = kDefaultMx;
  int duration = 300;  // seconds each subscription asks for
};

void WebSplitListen(const std::string &text, std::string *address, int *port) {
  const size_t colon = text.rfind(':');
  in_addr a{};
  if (colon == std::string::npos || inet_pton(AF_INET, text.substr(0, colon).c_str(), &a) != 1)
    throw UsageError("--listen " + Printable(text) + " is not ADDRESS:PORT (an IPv4 address)");
  const std::string portText = text.substr(colon + 1);
  if (portText.empty() || portText.size() > 5 ||
      portText.find_first_not_of("0123456789") != std::string::npos || std::stoi(portText) > 65535)
    throw UsageError("--listen " + Printable(text) + ": the port is not a number up to 65535");
  *address = text.substr(0, colon);
  *port = std::stoi(portText);
  if (a.s_addr == htonl(INADDR_ANY))
    throw UsageError("--listen 0.0.0.0 is refused: give the address of the interface to listen on");
}

// Opens url in the desktop's browser (xdg-open), without a shell and
// without waiting for it.
void WebOpenBrowser(const std::string &url) {
  std::string program = "xdg-open", arg = url;
  char *argv[] = {program.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  if (posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ) != 0)
    PrintWarning("cannot run xdg-open; open the URL yourself");
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
}

bool WebHasCommand(const CLI::App &app, const std::string &name) {
  try {
    return app.get_subcommand(name) != nullptr;
  } catch (const CLI::OptionNotFound &) {
    return false;
  }
}

int WebRunWeb(CommandContext &ctx, const WebWebOptions &opts, const CLI::App &app) {
  std::string address;
  int port = 0;
  WebSplitListen(opts.listen, &address, &port);
  WebApiOptions apiOptions;
  apiOptions.web_dir = FindWebDirectory();
  if (apiOptions.web_dir.empty())
    throw DeviceError("not-found",
                      "cannot find the page's files (web/index.html beside the program, or "
                      "share/korvane/web of its installation)");
  apiOptions.checker = WebHasCommand(app, "check");
  apiOptions.log_directory = ctx.session.library_output().directory();
  apiOptions.mx = opts.mx;

  WebApi *api = nullptr;
  const std::string token = NewAccessToken();
  // The page's socket first: a port in use is reported before the UPnP
  // library starts.  Requests are served only once api is set (Start).
  HttpServer http([&api](const HttpRequest &request) { return api->Handle(request); });
  const std::string listenError = http.Listen(address, port);
  if (!listenError.empty()) throw DeviceError("network", listenError);

  const char *host = ctx.options.host.empty() ? nullptr : ctx.options.host.c_str();
  auto library = ctx.session.library_output().InLogDirectory(
      [&] { return korvane::Library::start(host, static_cast<unsigned short>(ctx.options.port)); });
  if (!library.ok()) {
    ToolError error = LibraryError("cannot start the UPnP library", library.code());
    error.details.push_back("try --host with this machine's address on the network to use");
    throw error;
  }
  const int limited = UpnpSetMaxContentLength(kMaxReceivedContentLength);
  if (limited != UPNP_E_SUCCESS)
    throw LibraryError("cannot set the library's content limit", limited);
  auto controlPoint = korvane::ControlPoint::start(*library);
  if (!controlPoint.ok())
    throw LibraryError("cannot register the control point", controlPoint.code());

  WebState state(*controlPoint, opts.duration);
  const WebGuard guard(token, address, http.port());
  WebApi handler(guard, state, apiOptions);
  api = &handler;
  if (address.compare(0, 4, "127.") != 0)
    PrintWarning("listening on " + address +
                 ", not only on this machine: whoever reaches it with the URL (and its token) "
                 "can drive the devices of this network");
  state.Start(opts.mx);
  http.Start();

  const std::string url =
      "http://" + address + ":" + std::to_string(http.port()) + "/?token=" + token;
  if (ctx.output.json()) {
    Json o;
    o["kind"] = "listening";
    o["url"] = url;
    o["address"] = address;
    o["port"] = http.port();
    o["library_ip"] = library->ip();
    o["library_port"] = library->port();
    ctx.output.Object(o);
  } else {
    ctx.output.Line(url);
    PrintNote("serving the page on " + address + ":" + std::to_string(http.port()) +
              " (the UPnP library on " + library->ip() + ":" + std::to_string(library->port()) +
              "); Ctrl-C to stop");
  }
  if (opts.open) WebOpenBrowser(url);

  while (ctx.session.waiter().Wait(Clock::now() + std::chrono::hours(24)) != Waiter::kStopSignal) {
  }
  // The state first: its stop also ends the pages' event streams, which the
  // server's stop waits for.
  state.Stop();  // every subscription cancelled: the devices get their UNSUBSCRIBE
  http.Stop();
  controlPoint->stop();
  // From the main thread, never refused: nothing to report.
  (void)library->finish();
  return kExitOk;
}

}  // namespace

Command AddWebCommand(CLI::App &app, CommonOptions &options) {
  auto opts = std::make_shared<WebWebOptions>();
  CLI::App *sub = app.add_subcommand(
      "web", "Serve a control point page for the browser: the devices, their actions and events");
  sub->add_option("--listen", opts->listen,
                  "ADDRESS:PORT the page is served on (port 0: any free one)")
      ->type_name("ADDR:PORT")
      ->capture_default_str();
  sub->add_flag("--open", opts->open, "Open the page in the desktop's browser (xdg-open)");
  sub->add_option("--duration", opts->duration,
                  "Subscription time asked for, in seconds (renewed at half the time granted)")
      ->check(CLI::Range(15, 86400))
      ->type_name("SECONDS")
      ->capture_default_str();
  AddMxOption(*sub, opts->mx);
  AddCommonOptions(*sub, options);
  const CLI::App *parent = &app;
  return Command{sub,
                 [opts, parent](CommandContext &ctx) { return WebRunWeb(ctx, *opts, *parent); }};
}

}  // namespace korvane_cli
