// device_locator.h - turns the DEVICE of a command line into a device.
//
// DEVICE is one of:
//   - a description URL (it has "://"): the root device of that document;
//   - a UDN ("uuid:..."): a search for that UDN; the first answer's
//     description is read and the device (root or embedded) with that UDN
//     taken from it;
//   - else a part of a friendly name: a search for root devices, every
//     description read, and the one device (root or embedded) whose
//     friendly name contains the text, ignoring case; a device whose whole
//     name is the text wins over ones that only contain it.
// No answer, or no device with that name, is a device error ("not-found",
// exit 1) that lists what was found; several matching devices is a usage
// error ("ambiguous", exit 2) that lists them.
#ifndef KORVANE_CLI_DEVICE_LOCATOR_H
#define KORVANE_CLI_DEVICE_LOCATOR_H

#include <memory>
#include <string>

#include "description.h"
#include "output.h"
#include "session.h"

namespace korvane_cli {

struct LocatedDevice {
  std::shared_ptr<const Description> description;
  const DeviceEntry *device = nullptr;  // inside description
};

// Finds DEVICE; searches wait up to mx seconds.  Progress goes to output.
LocatedDevice LocateDevice(Session &session, Output &output, const std::string &text, int mx);

// True when text is taken as a description URL, or as a UDN.
bool IsDescriptionUrl(const std::string &text);
bool IsUdn(const std::string &text);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_DEVICE_LOCATOR_H
