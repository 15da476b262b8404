// service_locator.h - turns the SERVICE of a command line into a service of
// the chosen device (or of one of its embedded devices).
//
// SERVICE is matched, ignoring case, first as a whole service id
// ("urn:upnp-org:serviceId:SwitchPower"), then as a whole service type
// ("urn:schemas-upnp-org:service:SwitchPower:1"), then as a short name: the
// type's name with or without its version ("SwitchPower", "SwitchPower:1")
// or the last part of the id.  The first of these rules that matches
// anything decides; more than one service there is ambiguous.  Unknown and
// ambiguous names are usage errors listing the candidates.
#ifndef KORVANE_CLI_SERVICE_LOCATOR_H
#define KORVANE_CLI_SERVICE_LOCATOR_H

#include <string>

#include "description.h"

namespace korvane_cli {

struct LocatedService {
  const ServiceEntry *service = nullptr;
  const DeviceEntry *device = nullptr;  // the device the service belongs to
};

LocatedService LocateService(const DeviceEntry &device, const std::string &text);

// The short name of a service: its type's name ("SwitchPower").
std::string ServiceShortName(const ServiceEntry &service);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_SERVICE_LOCATOR_H
