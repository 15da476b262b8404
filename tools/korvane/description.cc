// description.cc - reading device descriptions.
#include "description.h"

#include "errors.h"
#include "http_fetch.h"

namespace korvane_cli {
namespace {

void Collect(const DeviceEntry &d, const std::string &parent, int depth,
             std::vector<DeviceRef> *out) {
  out->push_back(DeviceRef{&d, parent, depth});
  for (const DeviceEntry &e : d.devices) Collect(e, d.udn, depth + 1, out);
}

}  // namespace

Description ParseDescription(YDOM_Document *doc, const std::string &location) {
  korvane::Result<Description> d = Description::from_document(doc, location);
  if (!d)
    throw DeviceError("bad-response", location + " is not a device description (no root device)");
  return std::move(*d);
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
