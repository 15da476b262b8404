// device_locator.cc - DEVICE by URL, UDN or friendly name.
#include "device_locator.h"

#include <strings.h>

#include <algorithm>

#include "description_set.h"
#include "errors.h"
#include "name_match.h"
#include "search_run.h"

namespace korvane_cli {
namespace {

std::string DeviceLine(const DeviceEntry &d) {
  return (d.friendly_name.empty() ? std::string("(no name)") : d.friendly_name) + "  " + d.udn +
         "  " + d.device_type;
}

const DeviceEntry *FindUdn(const DeviceEntry &root, const std::string &udn) {
  for (const DeviceRef &r : AllDevices(root))
    if (SameName(r.device->udn, udn)) return r.device;
  return nullptr;
}

void ShowSearchProgress(Output &output, const std::string &what, size_t answers, int left) {
  output.Progress("looking for " + what + ": " + std::to_string(answers) + " answer" +
                  (answers == 1 ? "" : "s") + ", " + std::to_string(left) + " s left");
}

void CheckInterrupted(bool interrupted) {
  if (interrupted) throw DeviceError("interrupted", "interrupted");
}

LocatedDevice ByUrl(Session &session, const std::string &url) {
  LocatedDevice found;
  found.description =
      std::make_shared<const Description>(FetchDescription(url, session.options().timeout));
  found.device = &found.description->root;
  return found;
}

LocatedDevice ByUdn(Session &session, Output &output, const std::string &udn, int mx) {
  auto matches = [&](const SearchAnswer &a) { return SameName(a.udn, udn) && !a.location.empty(); };
  const SearchOutcome outcome = RunSearch(
      session, udn, mx,
      [&](const std::vector<SearchAnswer> &answers) {
        return std::any_of(answers.begin(), answers.end(), matches);
      },
      [&](const std::vector<SearchAnswer> &answers, int left) {
        ShowSearchProgress(output, Printable(udn), answers.size(), left);
      });
  output.ClearProgress();
  CheckInterrupted(outcome.interrupted);
  auto answer = std::find_if(outcome.answers.begin(), outcome.answers.end(), matches);
  if (answer == outcome.answers.end())
    throw DeviceError("not-found", "no device answered a search for " + Printable(udn) + " (" +
                                       SearchSpan(outcome) + ")");
  LocatedDevice found;
  found.description = std::make_shared<const Description>(
      FetchDescription(answer->location, session.options().timeout));
  found.device = FindUdn(found.description->root, udn);
  if (found.device == nullptr)
    throw DeviceError("bad-response", "the description at " + Printable(answer->location) +
                                          " has no device " + Printable(udn));
  return found;
}

LocatedDevice ByName(Session &session, Output &output, const std::string &name, int mx) {
  // Every location heard is read while the search goes on, under one
  // deadline: --timeout from the start, and never before the search ends.
  const int timeout = session.options().timeout;
  const auto start = Clock::now();
  const auto deadline = std::max(start + std::chrono::seconds(timeout),
                                 start + std::chrono::seconds(std::min(std::max(mx, 2), 80) + 1));
  DescriptionSet set(session.waiter(), deadline);
  size_t added = 0;
  auto feed = [&](const std::vector<SearchAnswer> &answers) {
    for (; added < answers.size(); ++added) set.Add(answers[added].location);
  };
  const SearchOutcome outcome = RunSearch(
      session, "upnp:rootdevice", mx, {}, [&](const std::vector<SearchAnswer> &answers, int left) {
        feed(answers);
        ShowSearchProgress(output, "\"" + Printable(name) + "\"", answers.size(), left);
      });
  CheckInterrupted(outcome.interrupted);
  feed(outcome.answers);
  if (set.refused() > 0)
    PrintWarning(std::to_string(set.refused() + kMaxLocations) +
                 " locations answered; reading the first " + std::to_string(kMaxLocations));
  CheckInterrupted(AwaitDescriptions(session.waiter(), set, [&](size_t done, size_t total) {
    output.Progress("reading descriptions: " + std::to_string(done) + " of " +
                    std::to_string(total));
  }));
  output.ClearProgress();
  if (set.Stranded()) session.Abandon();
  const std::vector<FetchedDescription> fetched = set.Snapshot();
  const std::string unanswered = UnansweredText(fetched, timeout);
  if (!unanswered.empty()) PrintWarning(unanswered);

  struct Candidate {
    std::shared_ptr<const Description> description;
    const DeviceEntry *device;
  };
  std::vector<Candidate> all, containing, equal;
  for (const FetchedDescription &f : fetched) {
    if (!f.description) continue;
    for (const DeviceRef &r : AllDevices(f.description->root)) {
      // The same device may be reachable at several locations.
      const bool seen = std::any_of(all.begin(), all.end(), [&](const Candidate &c) {
        return SameName(c.device->udn, r.device->udn);
      });
      if (seen) continue;
      const Candidate c{f.description, r.device};
      all.push_back(c);
      if (ContainsName(r.device->friendly_name, name)) containing.push_back(c);
      if (SameName(r.device->friendly_name, name)) equal.push_back(c);
    }
  }
  const std::vector<Candidate> &chosen = equal.size() == 1 ? equal : containing;
  if (chosen.size() == 1) return LocatedDevice{chosen[0].description, chosen[0].device};
  std::vector<std::string> lines;
  for (const Candidate &c : chosen.empty() ? all : chosen) lines.push_back(DeviceLine(*c.device));
  std::sort(lines.begin(), lines.end());
  if (chosen.empty()) {
    const std::string none =
        unanswered.empty() ? std::string(" (no device answered at all)") : " (" + unanswered + ")";
    ToolError error =
        DeviceError("not-found", "no device named like \"" + Printable(name) +
                                     "\" answered a search (" + SearchSpan(outcome) + ")" +
                                     (lines.empty() ? none : std::string("; devices found:")));
    for (const std::string &l : lines) error.details.push_back(Printable(l));
    throw error;
  }
  throw AmbiguousName("device", name, lines);
}

}  // namespace

bool IsDescriptionUrl(const std::string &text) { return text.find("://") != std::string::npos; }

bool IsUdn(const std::string &text) { return strncasecmp(text.c_str(), "uuid:", 5) == 0; }

LocatedDevice LocateDevice(Session &session, Output &output, const std::string &text, int mx) {
  if (text.empty()) throw UsageError("DEVICE is empty");
  if (IsDescriptionUrl(text)) return ByUrl(session, text);
  if (IsUdn(text)) return ByUdn(session, output, text, mx);
  return ByName(session, output, text, mx);
}

}  // namespace korvane_cli
