// service_target.h - the DEVICE SERVICE pair of call, get and watch: the
// device found (device_locator.h), the service in it (service_locator.h)
// and, when asked for, its service description.
#ifndef KORVANE_CLI_SERVICE_TARGET_H
#define KORVANE_CLI_SERVICE_TARGET_H

#include <string>

#include "commands.h"
#include "device_locator.h"
#include "scpd.h"
#include "service_locator.h"

namespace korvane_cli {

struct ServiceTarget {
  LocatedDevice device;
  LocatedService service;
  Scpd scpd;

  // "SwitchPower of Korvane Binary Light", for messages.
  std::string Name() const;
};

ServiceTarget LocateServiceTarget(CommandContext &ctx, const std::string &device,
                                  const std::string &service, int mx, bool readScpd);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_SERVICE_TARGET_H
