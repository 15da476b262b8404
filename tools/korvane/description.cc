// description.cc - reading device descriptions.
#include "description.h"

#include <cstdlib>

#include "errors.h"
#include "http_fetch.h"

namespace korvane_cli {
namespace {

DeviceEntry ReadDevice(YDOM_Node *node, const std::string &base, int depth) {
  DeviceEntry d;
  d.udn = ChildText(node, "UDN");
  d.device_type = ChildText(node, "deviceType");
  d.friendly_name = ChildText(node, "friendlyName");
  d.manufacturer = ChildText(node, "manufacturer");
  d.model_name = ChildText(node, "modelName");
  d.model_number = ChildText(node, "modelNumber");
  d.serial_number = ChildText(node, "serialNumber");
  d.presentation_url = ResolveUrl(base, ChildText(node, "presentationURL"));
  for (YDOM_Node *s : Children(Child(node, "serviceList"), "service")) {
    ServiceEntry e;
    e.service_type = ChildText(s, "serviceType");
    e.service_id = ChildText(s, "serviceId");
    e.scpd_url = ResolveUrl(base, ChildText(s, "SCPDURL"));
    e.control_url = ResolveUrl(base, ChildText(s, "controlURL"));
    e.event_url = ResolveUrl(base, ChildText(s, "eventSubURL"));
    d.services.push_back(e);
  }
  // Embedded devices nest; a hostile document cannot make the reader
  // recurse without bound.
  if (depth < 16) {
    for (YDOM_Node *e : Children(Child(node, "deviceList"), "device"))
      d.devices.push_back(ReadDevice(e, base, depth + 1));
  }
  return d;
}

void Collect(const DeviceEntry &d, const std::string &parent, int depth,
             std::vector<DeviceRef> *out) {
  out->push_back(DeviceRef{&d, parent, depth});
  for (const DeviceEntry &e : d.devices) Collect(e, d.udn, depth + 1, out);
}

}  // namespace

std::string ResolveUrl(const std::string &base, const std::string &relative) {
  if (relative.empty()) return std::string();
  char *absolute = nullptr;
  if (UpnpResolveURL2(base.c_str(), relative.c_str(), &absolute) != UPNP_E_SUCCESS ||
      absolute == nullptr) {
    std::free(absolute);
    return relative;
  }
  std::string result = absolute;
  std::free(absolute);
  return result;
}

Description ParseDescription(YDOM_Document *doc, const std::string &location) {
  YDOM_Node *root = RootElement(doc);
  YDOM_Node *device = Child(root, "device");
  if (root == nullptr || LocalName(root) != "root" || device == nullptr)
    throw DeviceError("bad-response", location + " is not a device description (no root device)");
  Description d;
  d.location = location;
  const std::string urlBase = ChildText(root, "URLBase");
  d.url_base = urlBase.empty() ? location : urlBase;
  d.root = ReadDevice(device, d.url_base, 0);
  return d;
}

Description FetchDescription(const std::string &location, int timeoutSeconds) {
  XmlDocument doc = FetchXml(location, timeoutSeconds);
  return ParseDescription(doc.get(), location);
}

std::vector<DeviceRef> AllDevices(const DeviceEntry &root) {
  std::vector<DeviceRef> out;
  Collect(root, std::string(), 0, &out);
  return out;
}

std::string ShortTypeVersion(const std::string &type) {
  // urn:domain:device|service:Name:Version
  const std::string::size_type marker =
      type.find(":service:") != std::string::npos  ? type.find(":service:") + 9
      : type.find(":device:") != std::string::npos ? type.find(":device:") + 8
                                                   : std::string::npos;
  if (marker == std::string::npos || marker >= type.size()) return type;
  return type.substr(marker);
}

std::string ShortTypeName(const std::string &type) {
  const std::string nameVersion = ShortTypeVersion(type);
  const std::string::size_type colon = nameVersion.find(':');
  return colon == std::string::npos ? nameVersion : nameVersion.substr(0, colon);
}

}  // namespace korvane_cli
