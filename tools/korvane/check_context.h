// check_context.h - what every area of "korvane check" works with: the
// results, the log of HTTP answers, the model of the device, and the
// settings of the run.  The entry points of the areas are declared here
// (ssdp's, with its listener, in check_ssdp.h); they run in this order:
// description, scpd, ssdp, soap, gena (ssdp needs the description's
// devices and services, soap and gena the SCPDs); http is evaluated last,
// over every answer the others received.
#ifndef KORVANE_CLI_CHECK_CONTEXT_H
#define KORVANE_CLI_CHECK_CONTEXT_H

#include <string>

#include "check_http.h"
#include "check_model.h"
#include "check_rules.h"

namespace korvane_cli {
namespace check {

struct CheckSettings {
  std::string location;  // the root description URL
  std::string local_ip;  // the address the checker sends from and listens on
  int timeout = 30;      // seconds for each exchange
  int mx = 2;            // the MX of the searches
  bool invasive = false;
};

struct CheckContext {
  const CheckSettings &settings;
  Results &results;
  HttpLog &http;
  DeviceModel &model;
};

// Reads the description at settings.location into the model.
void CheckDescription(CheckContext &ctx);
// Reads every service's SCPD into the model.
void CheckScpds(CheckContext &ctx);

// Calls the actions without in arguments, an unknown action, missing and
// extra arguments, and QueryStateVariable for every variable.
void CheckSoap(CheckContext &ctx);
// Subscribes to every evented service; with invasive, calls the actions
// with in arguments while subscribed (soap.invasive-call).
void CheckGena(CheckContext &ctx);

// With --invasive: calls each action of service that has in arguments,
// with default or allowed values, and restores what it read back before
// (soap.invasive-call).  Done once per service.
void InvasiveCalls(CheckContext &ctx, CheckService &service);

// The local address to reach host from (a connected UDP socket's own
// address); empty when there is no route.
std::string LocalAddressFor(const std::string &host);

}  // namespace check
}  // namespace korvane_cli

#endif  // KORVANE_CLI_CHECK_CONTEXT_H
