// cmd_check.cc - korvane check DEVICE [--only AREA,...] [--html FILE]
//                [--invasive]
//
// Examines one device rule by rule across SSDP, the description, the
// SCPDs, SOAP, GENA and the HTTP answers, and prints each rule's result.
// DEVICE as for the other commands; a description URL is taken as it is
// (a description the other commands cannot read is still checked).  The
// checker talks to the device on its own sockets, so that it sees the
// exact bytes.  Read-only by default: it calls only actions without in
// arguments, and sends invalid arguments where a refusal is required;
// --invasive also calls the actions with in arguments.  Exit 0 when no rule
// fails, 1 when one does or the device cannot be examined, 2 for usage.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <fstream>

#include "check_context.h"
#include "check_report.h"
#include "check_ssdp.h"
#include "commands.h"
#include "device_locator.h"
#include "errors.h"
#include "waiter.h"

namespace korvane_cli {
namespace check {

std::string LocalAddressFor(const std::string &host) {
  in_addr target{};
  if (inet_pton(AF_INET, host.c_str(), &target) != 1) {
    // A name: the first IPv4 address it resolves to.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr)
      return std::string();
    target = reinterpret_cast<sockaddr_in *>(list->ai_addr)->sin_addr;
    freeaddrinfo(list);
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1900);
  to.sin_addr = target;
  std::string result;
  sockaddr_in self{};
  socklen_t len = sizeof self;
  if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&self), &len) == 0) {
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &self.sin_addr, ip, sizeof ip);
    result = ip;
  }
  close(fd);
  return result;
}

}  // namespace check

namespace {

struct CheckOptions {
  std::string device;
  int mx = kDefaultMx;
  std::vector<std::string> only;
  std::string html;
  bool invasive = false;
};

std::vector<std::string> Areas(const std::vector<std::string> &only) {
  std::vector<std::string> areas;
  for (const std::string &item : only) {
    size_t start = 0;
    while (start <= item.size()) {
      size_t end = item.find(',', start);
      if (end == std::string::npos) end = item.size();
      const std::string a = item.substr(start, end - start);
      start = end + 1;
      if (a.empty()) continue;
      const auto &known = check::Areas();
      if (std::find(known.begin(), known.end(), a) == known.end())
        throw UsageError("unknown area \"" + a +
                         "\" for --only (ssdp, description, scpd, soap, gena, http)");
      areas.push_back(a);
    }
  }
  return areas;
}

int RunCheck(CommandContext &ctx, const CheckOptions &opts) {
  using namespace check;
  const std::vector<std::string> areas = Areas(opts.only);
  if (!opts.html.empty()) {
    std::ofstream probe(opts.html, std::ios::app);
    if (!probe) throw UsageError("cannot write the report to " + opts.html);
  }
  CheckSettings settings;
  settings.timeout = ctx.options.timeout;
  settings.mx = std::max(1, opts.mx);
  settings.invasive = opts.invasive;
  if (IsDescriptionUrl(opts.device)) {
    settings.location = opts.device;
  } else {
    const LocatedDevice found = LocateDevice(ctx.session, ctx.output, opts.device, opts.mx);
    settings.location = found.description->location;
  }
  const HttpUrl url = ParseHttpUrl(settings.location);
  if (!url.ok) throw UsageError("not an http URL: " + settings.location);
  settings.local_ip = ctx.options.host.empty() ? LocalAddressFor(url.host) : ctx.options.host;
  if (settings.local_ip.empty())
    throw DeviceError("network", "no local address reaches " + url.host);

  const StopSignalsEndProcess interruptible;
  Results results(areas);
  HttpLog http;
  DeviceModel model;
  CheckContext cc{settings, results, http, model};
  AliveListener alive;
  if (results.Wanted("ssdp")) alive.Start(settings.local_ip);
  ctx.output.Progress("checking " + settings.location + ": description");
  CheckDescription(cc);
  if (model.read) {
    ctx.output.Progress("checking " + settings.location + ": service descriptions");
    CheckScpds(cc);
    std::string searched;
    if (results.Wanted("ssdp")) {
      ctx.output.Progress("checking " + settings.location + ": searches");
      searched = RunSearches(cc);
    }
    // The http rules look at the answers the other areas get: --only http
    // still makes the exchanges of soap and gena.
    const bool http = results.Wanted("http");
    if (results.Wanted("soap") || http) {
      ctx.output.Progress("checking " + settings.location + ": actions");
      CheckSoap(cc);
    }
    if (results.Wanted("gena") || http) {
      ctx.output.Progress("checking " + settings.location + ": events");
      CheckGena(cc);
    } else {
      for (CheckDevice *d : model.AllDevices())
        for (CheckService &s : d->services) InvasiveCalls(cc, s);
    }
    if (results.Wanted("ssdp")) alive.Evaluate(cc, searched);
  }
  http.Evaluate(results);
  ctx.output.ClearProgress();
  PrintResults(ctx.output, results, settings.location);
  if (!opts.html.empty()) {
    std::ofstream file(opts.html, std::ios::trunc);
    file << HtmlReport(results, model);
    if (!file) throw DeviceError("internal", "cannot write the report to " + opts.html);
  }
  if (!model.read && results.Count(Status::kFail) == 0)
    throw DeviceError("bad-response", "the description at " + settings.location +
                                          " cannot be read: the device cannot be examined");
  return results.Count(Status::kFail) > 0 || !model.read ? kExitDevice : kExitOk;
}

}  // namespace

Command AddCheckCommand(CLI::App &app, CommonOptions &options) {
  auto opts = std::make_shared<CheckOptions>();
  CLI::App *sub = app.add_subcommand(
      "check", "Check a device rule by rule: SSDP, description, SCPDs, SOAP, GENA and HTTP");
  AddDeviceArgument(*sub, opts->device);
  AddMxOption(*sub, opts->mx);
  sub->add_option("--only", opts->only,
                  "Only these areas: ssdp, description, scpd, soap, gena, http (comma-separated)")
      ->delimiter(',');
  sub->add_option("--html", opts->html, "Also write a self-contained HTML report to FILE");
  sub->add_flag("--invasive", opts->invasive,
                "Also call actions with in arguments (default or allowed values), restoring what "
                "can be read back");
  AddCommonOptions(*sub, options);
  return Command{sub, [opts](CommandContext &ctx) { return RunCheck(ctx, *opts); }};
}

}  // namespace korvane_cli
