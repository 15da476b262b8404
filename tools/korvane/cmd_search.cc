// cmd_search.cc - korvane search [TARGET] [--mx N] [--all]
//
// Searches (default ssdp:all), collects the answers for MX seconds
// (search_run.h; a live count on a terminal), reads the description behind every
// location, and prints one row per root device, deduplicated by UDN and
// sorted by friendly name and UDN: friendly name, device type, UDN,
// location, server.  --all adds the embedded devices and the services.
// Exits 1 when no device answered.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "commands.h"
#include "description_set.h"
#include "errors.h"
#include "json_fields.h"
#include "name_match.h"
#include "search_run.h"

namespace korvane_cli {
namespace {

// Runs a search and reads descriptions at the same time: each answer's location is fed to a
// DescriptionSet while RunSearch is still collecting. After both have finished or the deadline has
// passed, the fetched descriptions are merged with the answers into one row per root device, then
// printed as a table or as JSON objects. Unreadable locations keep a row, filled from the search
// answers, and cause a warning. The argument helpers near the end are shared with the other
// commands, which bind their own option fields through them.
struct SearchOptions {
  std::string target = "ssdp:all";
  int mx = kDefaultMx;
  bool all = false;
};

// One root device. Without a description, only location, server, error and a guessed UDN can be
// filled; the friendly name and device type stay empty.
struct RootRow {
  std::shared_ptr<const Description> description;  // null when unreadable
  std::string udn;
  std::string friendly_name;
  std::string device_type;
  std::string location;
  std::string server;
  std::string error;
};

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// of non-ASCII names can be where char is signed.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The UDN an unreadable location most likely stands for: an answer that
// names no type is the root device's own (upnp:rootdevice or its UDN).
std::string GuessUdn(const std::vector<SearchAnswer> &answers, const std::string &location) {
  std::string any;
  for (const SearchAnswer &a : answers) {
    if (a.location != location || a.udn.empty()) continue;
    // Such an answer settles the UDN at once, even if typed answers came earlier. Otherwise the
    // first UDN heard for the location is used, which may belong to an embedded device; with no
    // UDN at all the result is empty.
    if (a.device_type.empty() && a.service_type.empty()) return a.udn;
    if (any.empty()) any = a.udn;
  }
  return any;
}

// Takes the first non-empty server text among the answers for this location, since single answers
// may lack it.
std::string ServerOf(const std::vector<SearchAnswer> &answers, const std::string &location) {
  for (const SearchAnswer &a : answers)
    if (a.location == location && !a.server.empty()) return a.server;
  return std::string();
}

std::vector<RootRow> BuildRows(const std::vector<SearchAnswer> &answers,
                               const std::vector<FetchedDescription> &fetched) {
  std::vector<RootRow> rows;
  std::set<std::string> seen;
  for (const FetchedDescription &f : fetched) {
    RootRow row;
    row.location = f.location;
    row.server = ServerOf(answers, f.location);
    if (f.description) {
      const DeviceEntry &root = f.description->root;
      row.description = f.description;
      row.udn = root.udn;
      row.friendly_name = root.friendly_name;
      row.device_type = root.device_type;
    } else {
      row.udn = GuessUdn(answers, f.location);
      row.error = f.error;
    }
    // Duplicates are recognised without regard to case, so "uuid:AB" and "uuid:ab" are one device,
    // and the first in fetched order keeps the row. A row without a UDN is keyed by its location;
    // keyed by the empty string, all such rows would collapse into one.
    if (!seen.insert(Lower(row.udn.empty() ? f.location : row.udn)).second) continue;
    rows.push_back(row);
  }
  // Unreadable rows have an empty friendly name and so sort first. The UDN breaks ties, which
  // keeps the order stable between runs when devices share a name.
  std::sort(rows.begin(), rows.end(), [](const RootRow &a, const RootRow &b) {
    const std::string na = Lower(a.friendly_name), nb = Lower(b.friendly_name);
    if (na != nb) return na < nb;
    return a.udn < b.udn;
  });
  return rows;
}

// d is null when only the root row is wanted; the fields then come from the row, which also covers
// unreadable devices. Location and server always come from the row, as embedded devices share
// them.
Json DeviceObject(const RootRow &row, const DeviceEntry *d, const std::string &parent,
                  bool embedded) {
  Json o;
  o["kind"] = "device";
  o["friendly_name"] = d ? d->friendly_name : row.friendly_name;
  o["device_type"] = d ? d->device_type : row.device_type;
  o["udn"] = d ? d->udn : row.udn;
  o["location"] = row.location;
  o["server"] = row.server;
  o["embedded"] = embedded;
  o["parent_udn"] = parent.empty() ? Json() : Json(parent);
  if (!row.error.empty()) o["error"] = row.error;
  return o;
}

bool PrintJson(Output &out, const std::vector<RootRow> &rows, bool all) {
  bool ok = true;
  for (const RootRow &row : rows) {
    // An unreadable device has no tree to expand, so it takes the short form even with --all.
    if (!all || !row.description) {
      // The write stands to the left of && so that it is attempted whatever happened to earlier
      // objects.
      ok = out.Object(DeviceObject(row, nullptr, std::string(), false)) && ok;
      continue;
    }
    for (const DeviceRef &r : AllDevices(row.description->root)) {
      ok = out.Object(DeviceObject(row, r.device, r.parent_udn, r.depth > 0)) && ok;
      for (const ServiceEntry &s : r.device->services)
        ok = out.Object(ServiceJson(r.device->udn, s)) && ok;
    }
  }
  return ok;
}

bool PrintTable(Output &out, const std::vector<RootRow> &rows, bool all) {
  std::vector<std::vector<std::string>> cells;
  for (const RootRow &row : rows) {
    // The "?" marks a description that could not be read, as distinct from a device that was read
    // but has an empty name.
    const std::string name = row.description ? row.friendly_name : "?";
    if (!all || !row.description) {
      cells.push_back({Printable(name), Printable(row.device_type), Printable(row.udn),
                       Printable(row.location), Printable(row.server)});
      continue;
    }
    for (const DeviceRef &r : AllDevices(row.description->root)) {
      const std::string indent(static_cast<size_t>(r.depth) * 2, ' ');
      cells.push_back({indent + Printable(r.device->friendly_name),
                       Printable(r.device->device_type), Printable(r.device->udn),
                       Printable(row.location), Printable(row.server)});
      // Service rows reuse the UDN column for the service id, hence the changed heading with
      // --all. The two empty strings keep five cells in each row.
      for (const ServiceEntry &s : r.device->services)
        cells.push_back({indent + "  - " + Printable(ShortTypeVersion(s.service_type)),
                         Printable(s.service_type), Printable(s.service_id), "", ""});
    }
  }
  return out.Table({"NAME", "TYPE", all ? "UDN / SERVICE ID" : "UDN", "LOCATION", "SERVER"}, cells);
}

int RunSearchCommand(CommandContext &ctx, const SearchOptions &opts) {
  Output &out = ctx.output;
  // Every location heard is read while the search goes on, under one
  // deadline: --timeout from the start, and never before the search ends.
  const int timeout = ctx.options.timeout;
  const auto start = Clock::now();
  // The wait is at least the search time plus one second. With a timeout of 30 and mx 3 it is 30
  // s; with a timeout of 2 and mx 5 it is 5 + 1 = 6 s; mx 1 counts as 2.
  const auto deadline =
      std::max(start + std::chrono::seconds(timeout),
               start + std::chrono::seconds(std::min(std::max(opts.mx, 2), 80) + 1));
  DescriptionSet set(ctx.session.waiter(), deadline);
  // Position of the next answer to feed, kept across calls so that each answer is added once. This
  // relies on the answer list only growing at its end, and on outcome.answers continuing the same
  // list.
  size_t added = 0;
  auto feed = [&](const std::vector<SearchAnswer> &answers) {
    for (; added < answers.size(); ++added) set.Add(answers[added].location);
  };
  const SearchOutcome outcome = RunSearch(
      ctx.session, opts.target, opts.mx, {},
      [&](const std::vector<SearchAnswer> &answers, int left) {
        feed(answers);
        std::set<std::string> udns;
        for (const SearchAnswer &a : answers) udns.insert(a.udn);
        out.Progress("searching " + Printable(opts.target) + ": " + std::to_string(answers.size()) +
                     " answer" + (answers.size() == 1 ? "" : "s") + " from " +
                     std::to_string(udns.size()) + " device" + (udns.size() == 1 ? "" : "s") +
                     ", " + std::to_string(left) + " s left");
      });
  // Picks up answers that arrived after the last progress call.
  feed(outcome.answers);
  if (set.refused() > 0)
    PrintWarning(std::to_string(set.refused() + kMaxLocations) +
                 " locations answered; reading the first " + std::to_string(kMaxLocations));
  const bool interrupted =
      AwaitDescriptions(ctx.session.waiter(), set, [&](size_t done, size_t total) {
        out.Progress("reading descriptions: " + std::to_string(done) + " of " +
                     std::to_string(total));
      });
  out.ClearProgress();
  if (interrupted) {
    ctx.session.Abandon();
    throw DeviceError("interrupted", "interrupted");
  }
  // Here the results gathered so far are still printed, unlike after an interrupt.
  if (set.Stranded()) ctx.session.Abandon();
  const std::vector<FetchedDescription> fetched = set.Snapshot();
  const std::vector<RootRow> rows = BuildRows(outcome.answers, fetched);
  for (const RootRow &row : rows)
    if (!row.error.empty()) PrintWarning(Printable(row.error));
  const std::string unanswered = UnansweredText(fetched, timeout);
  if (!unanswered.empty()) PrintWarning(unanswered);
  // BuildRows makes a row even for an unreadable location, so this happens only when no location
  // was collected at all.
  if (rows.empty()) {
    throw DeviceError("not-found", "no device answered a search for " + Printable(opts.target) +
                                       " (" + SearchSpan(outcome) + ")");
  }
  if (out.json()) {
    PrintJson(out, rows, opts.all);
  } else {
    PrintTable(out, rows, opts.all);
  }
  return kExitOk;
}

}  // namespace

// Binds a required argument to the caller's string by reference, so that string must live until
// parsing is done.
void AddDeviceArgument(CLI::App &command, std::string &device) {
  command
      .add_option("DEVICE", device, "Description URL, UDN (uuid:...) or part of a friendly name")
      ->required();
}

void AddServiceArgument(CLI::App &command, std::string &service) {
  command.add_option("SERVICE", service, "Service id, service type or short name (SwitchPower)")
      ->required();
}

// A value of 1 passes the check, though the deadline in RunSearchCommand counts it as 2. The
// default shown in the help is captured from mx at this point, so the caller must have set it
// beforehand.
void AddMxOption(CLI::App &command, int &mx) {
  command
      .add_option("--mx", mx,
                  "Seconds devices may take to answer a search (2 to 80); a search lasts N s")
      ->check(CLI::Range(1, 80))
      ->type_name("N")
      ->capture_default_str();
}

Command AddSearchCommand(CLI::App &app, CommonOptions &options) {
  auto opts = std::make_shared<SearchOptions>();
  CLI::App *sub =
      app.add_subcommand("search", "Search the network and list the devices that answer");
  // Not required: without a TARGET the initial value from SearchOptions stays in place.
  sub->add_option("TARGET", opts->target,
                  "Search target: ssdp:all, upnp:rootdevice, a UDN, a device or service type")
      ->capture_default_str();
  AddMxOption(*sub, opts->mx);
  sub->add_flag("--all", opts->all, "Also list embedded devices and services");
  AddCommonOptions(*sub, options);
  return Command{sub, [opts](CommandContext &ctx) { return RunSearchCommand(ctx, *opts); }};
}

}  // namespace korvane_cli
