// service_target.cc - DEVICE SERVICE, and the service's description.
#include "service_target.h"

#include "output.h"

namespace korvane_cli {

// Chains the lookups, each working on the result of the one before: device, service within it,
// then the description at the service's URL. Without readScpd the scpd member stays empty. Name()
// escapes both parts for the terminal.
std::string ServiceTarget::Name() const {
  const DeviceEntry &d = *service.device;
  return Printable(ServiceShortName(*service.service)) + " of " +
         Printable(d.friendly_name.empty() ? d.udn : d.friendly_name);
}

ServiceTarget LocateServiceTarget(CommandContext &ctx, const std::string &device,
                                  const std::string &service, int mx, bool readScpd) {
  ServiceTarget t;
  t.device = LocateDevice(ctx.session, ctx.output, device, mx);
  t.service = LocateService(*t.device.device, service);
  if (readScpd) t.scpd = FetchScpd(t.service.service->scpd_url, ctx.options.timeout);
  return t;
}

}  // namespace korvane_cli
