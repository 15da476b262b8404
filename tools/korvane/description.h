// description.h - a device description: the root device and its embedded
// devices with their services, every URL made absolute.
//
// URLs in the document are resolved against its URLBase when it has one,
// else against the URL the document was read from (UpnpResolveURL2).
// Elements are found by local name, so prefixed and unprefixed documents
// read alike.  Missing elements leave their fields empty.
#ifndef KORVANE_CLI_DESCRIPTION_H
#define KORVANE_CLI_DESCRIPTION_H

#include <string>
#include <vector>

#include "xml_doc.h"

namespace korvane_cli {

struct ServiceEntry {
  std::string service_type;
  std::string service_id;
  std::string scpd_url;     // absolute
  std::string control_url;  // absolute
  std::string event_url;    // absolute; empty when the service has none
};

struct DeviceEntry {
  std::string udn;
  std::string device_type;
  std::string friendly_name;
  std::string manufacturer;
  std::string model_name;
  std::string model_number;
  std::string serial_number;
  std::string presentation_url;  // absolute, or empty
  std::vector<ServiceEntry> services;
  std::vector<DeviceEntry> devices;  // embedded devices
};

struct Description {
  std::string location;  // the URL the document was read from
  std::string url_base;  // the base URLs are resolved against
  DeviceEntry root;
};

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

// Resolves relative against base with the library's URL resolution; an
// empty text stays empty, and a text that cannot be resolved is kept as it
// is.
std::string ResolveUrl(const std::string &base, const std::string &relative);

// The short name of a device or service type: "SwitchPower" for
// "urn:schemas-upnp-org:service:SwitchPower:1".
std::string ShortTypeName(const std::string &type);
// The type with its version: "SwitchPower:1".
std::string ShortTypeVersion(const std::string &type);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_DESCRIPTION_H
