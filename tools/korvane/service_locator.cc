// service_locator.cc - SERVICE by id, type or short name.
#include "service_locator.h"

#include <vector>

#include "name_match.h"

namespace korvane_cli {
namespace {

// Finds a service by flattening the device and its embedded devices into one list of service and
// owner pairs, then filtering that list once per rule until one matches. Both failures throw with
// candidates formatted by CandidateLine. The result points into the caller's DeviceEntry, which
// must outlive it. IdTail, used for matching and for short names, cuts an id after ":serviceId:",
// else after its last colon, else keeps it whole.
std::string IdTail(const std::string &id) {
  const std::string::size_type marker = id.find(":serviceId:");
  if (marker != std::string::npos) return id.substr(marker + 11);
  const std::string::size_type colon = id.rfind(':');
  return colon == std::string::npos ? id : id.substr(colon + 1);
}

std::string CandidateLine(const LocatedService &s) {
  return ServiceShortName(*s.service) + "  " + s.service->service_id + "  " +
         s.service->service_type + "  (" +
         (s.device->friendly_name.empty() ? s.device->udn : s.device->friendly_name) + ")";
}

}  // namespace

std::string ServiceShortName(const ServiceEntry &service) {
  const std::string name = ShortTypeName(service.service_type);
  // With no name in the type, "urn:upnp-org:serviceId:Dimming" still gives "Dimming".
  return name.empty() ? IdTail(service.service_id) : name;
}

LocatedService LocateService(const DeviceEntry &device, const std::string &text) {
  std::vector<LocatedService> all;
  for (const DeviceRef &r : AllDevices(device))
    for (const ServiceEntry &s : r.device->services) all.push_back(LocatedService{&s, r.device});

  using Rule = bool (*)(const ServiceEntry &, const std::string &);
  // The order is the precedence: a full id that matches here is settled before a looser rule could
  // make it ambiguous.
  const Rule rules[] = {
      [](const ServiceEntry &s, const std::string &t) { return SameName(s.service_id, t); },
      [](const ServiceEntry &s, const std::string &t) { return SameName(s.service_type, t); },
      [](const ServiceEntry &s, const std::string &t) {
        return SameName(ShortTypeName(s.service_type), t) ||
               SameName(ShortTypeVersion(s.service_type), t) || SameName(IdTail(s.service_id), t);
      },
  };
  for (Rule rule : rules) {
    std::vector<LocatedService> matches;
    for (const LocatedService &s : all)
      if (rule(*s.service, text)) matches.push_back(s);
    if (matches.size() == 1) return matches[0];
    // The same service in two embedded devices ends here; the device name in each line tells them
    // apart.
    if (matches.size() > 1) {
      std::vector<std::string> lines;
      for (const LocatedService &s : matches) lines.push_back(CandidateLine(s));
      throw AmbiguousName("service", text, lines);
    }
  }
  std::vector<std::string> lines;
  for (const LocatedService &s : all) lines.push_back(CandidateLine(s));
  throw UnknownName("service", text,
                    device.friendly_name.empty() ? device.udn : device.friendly_name, lines);
}

}  // namespace korvane_cli
