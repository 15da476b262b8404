// description.h - a device description: the root device and its embedded
// devices with their services, every URL made absolute.  The model and its
// reading are the C++ layer's (korvane/description.hpp): URLs resolved
// against URLBase, else against the location; elements found by local
// name; missing elements leave their fields empty.  The tool adds the
// download, its errors, and walking the tree.
#ifndef KORVANE_CLI_DESCRIPTION_H
#define KORVANE_CLI_DESCRIPTION_H

#include <string>
#include <vector>

#include "description.hpp"
#include "xml_doc.h"

namespace korvane_cli {

using ServiceEntry = korvane::ServiceInfo;
using DeviceEntry = korvane::DeviceInfo;
using Description = korvane::Description;

// Reads a description document.  Throws a device error when it has no
// root device.
Description ParseDescription(YDOM_Document *doc, const std::string &location);
// Downloads and reads the description at location.
Description FetchDescription(const std::string &location, int timeoutSeconds);

// Every device of the tree, root first, depth first, with the UDN of its
// parent (empty for the root).
struct DeviceRef {
  const DeviceEntry *device;
  std::string parent_udn;
  int depth;
};
std::vector<DeviceRef> AllDevices(const DeviceEntry &root);

// The short name of a device or service type: "SwitchPower" for
// "urn:schemas-upnp-org:service:SwitchPower:1".
std::string ShortTypeName(const std::string &type);
// The type with its version: "SwitchPower:1".
std::string ShortTypeVersion(const std::string &type);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_DESCRIPTION_H
