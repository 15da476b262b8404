/**
 * \file
 * \brief description.hpp - a device description: the root device and its
 * embedded devices with their services, and how types match.
 */
#ifndef KORVANE_DESCRIPTION_HPP
#define KORVANE_DESCRIPTION_HPP

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result.hpp"
#include "upnp.h"
#include "values.hpp"
#include "xml.hpp"

namespace korvane {

/// \brief Whether a service or device type satisfies another.
/// \param want  the type asked for
/// \param have  the type offered
/// \return true for the same type, or the same type in a later version
///         ("...:SwitchPower:2" for "...:SwitchPower:1")
inline bool type_matches(const std::string &want, const std::string &have) {
  if (want == have) return true;
  const size_t cw = want.rfind(':'), ch = have.rfind(':');
  if (cw == std::string::npos || ch == std::string::npos || cw != ch ||
      want.compare(0, cw, have, 0, ch) != 0)
    return false;
  const std::optional<unsigned> vw = detail::parse<unsigned>(want.substr(cw + 1));
  const std::optional<unsigned> vh = detail::parse<unsigned>(have.substr(ch + 1));
  return vw && vh && *vh >= *vw;
}

/// A service of a device description.
struct ServiceInfo {
  std::string udn;  ///< The UDN of the device that lists the service.
  ///@{
  /// Its serviceType and serviceId.
  std::string service_type, service_id;
  ///@}
  ///@{
  /// Its SCPDURL, controlURL and eventSubURL: as the description gives them
  /// on a Device; absolute (resolved against URLBase, or the location) when
  /// read by a ControlPoint.
  std::string scpd_url, control_url, event_url;
  ///@}
};

/// A device of a device description, with its embedded devices.
struct DeviceInfo {
  ///@{
  /// Its UDN, deviceType, friendlyName, manufacturer, modelName,
  /// modelNumber, serialNumber and presentationURL (resolved as
  /// ServiceInfo's URLs are), empty when absent.
  std::string udn, device_type, friendly_name, manufacturer, model_name, model_number,
      serial_number, presentation_url;
  ///@}
  std::vector<ServiceInfo> services;  ///< Its serviceList, in order.
  std::vector<DeviceInfo> devices;    ///< Its embedded devices, in order.
};

/// A device description: its root device, with where it was read from.
struct Description {
  std::string location;  ///< Where it was read from.
  std::string url_base;  ///< Its URLBase, empty without one.
  DeviceInfo root;       ///< The root device.

  /// The first service, depth first, whose id equals key or whose type
  /// matches it (type_matches).
  /// \param key  a service id or type
  /// \return the service, or null when none
  const ServiceInfo *find_service(const std::string &key) const { return find_service(root, key); }
  /// The first device, depth first, whose UDN equals key or whose type
  /// matches it.
  /// \param key  a UDN or device type
  /// \return the device, or null when none
  const DeviceInfo *find_device(const std::string &key) const { return find_device(root, key); }

  /// Reads a parsed description.
  /// \param doc       the document (kept by the caller)
  /// \param location  where it was read from
  /// \param resolve   true: its URLs are made absolute against URLBase or,
  ///                  without one, the location
  /// \return the description; UPNP_E_INVALID_DESC when its root element is
  ///         not a root with a device element
  static Result<Description> from_document(YDOM_Document *doc, const std::string &location,
                                           bool resolve = true) {
    YDOM_Node *root = detail::first_element(detail::as_node(doc));
    YDOM_Node *device = root != nullptr ? detail::child(root, "device") : nullptr;
    if (device == nullptr || detail::local_name(root) != "root")
      return Error{UPNP_E_INVALID_DESC, "not a device description (no root device)"};
    Description d;
    d.location = location;
    d.url_base = detail::child_text(root, "URLBase");
    const std::string base = !resolve ? std::string() : !d.url_base.empty() ? d.url_base : location;
    read_device(device, base, d.root, 0);
    return d;
  }

  /// Reads a description file; its URLs stay as written.
  /// \param file  the file's name
  /// \return the description; UPNP_E_FILE_NOT_FOUND when the file cannot be
  ///         opened, UPNP_E_INVALID_DESC when it does not parse or has no
  ///         root device (the description names the file, and the line of
  ///         an XML mistake)
  static Result<Description> load(const std::string &file) {
    Result<detail::DocumentPtr> doc = detail::load_document(file);
    if (!doc) return doc.error();
    Result<Description> d = from_document(doc->get(), std::string(), false);
    if (!d) return Error{d.code(), file + ": " + d.description()};
    return d;
  }

  /// Reads a description from its text; its URLs stay as written.
  /// \param text  the document
  /// \return the description; UPNP_E_INVALID_DESC when it does not parse
  ///         (the description gives the line of an XML mistake) or has no
  ///         root device
  static Result<Description> parse(const std::string &text) {
    YDOM_Document *doc = nullptr;
    if (ydomParseBufferEx(text.c_str(), &doc) != YDOM_SUCCESS || doc == nullptr) {
      const int line = detail::xml_error_line(text);
      return Error{UPNP_E_INVALID_DESC,
                   (line > 0 ? "line " + std::to_string(line) + ": " : std::string()) +
                       "not well-formed XML"};
    }
    detail::DocumentPtr owner(doc);
    return from_document(doc, std::string(), false);
  }

 private:
  static void read_device(YDOM_Node *node, const std::string &base, DeviceInfo &out, int depth) {
    out.udn = detail::child_text(node, "UDN");
    out.device_type = detail::child_text(node, "deviceType");
    out.friendly_name = detail::child_text(node, "friendlyName");
    out.manufacturer = detail::child_text(node, "manufacturer");
    out.model_name = detail::child_text(node, "modelName");
    out.model_number = detail::child_text(node, "modelNumber");
    out.serial_number = detail::child_text(node, "serialNumber");
    out.presentation_url = detail::resolve(base, detail::child_text(node, "presentationURL"));
    for (YDOM_Node *s = detail::first_element(detail::child(node, "serviceList")); s != nullptr;
         s = detail::next_element(s)) {
      if (detail::local_name(s) != "service") continue;
      ServiceInfo info;
      info.udn = out.udn;
      info.service_type = detail::child_text(s, "serviceType");
      info.service_id = detail::child_text(s, "serviceId");
      info.scpd_url = detail::resolve(base, detail::child_text(s, "SCPDURL"));
      info.control_url = detail::resolve(base, detail::child_text(s, "controlURL"));
      info.event_url = detail::resolve(base, detail::child_text(s, "eventSubURL"));
      out.services.push_back(std::move(info));
    }
    // Embedded devices nest; a hostile document cannot make the reader
    // recurse without bound.
    if (depth >= 16) return;
    for (YDOM_Node *e = detail::first_element(detail::child(node, "deviceList")); e != nullptr;
         e = detail::next_element(e)) {
      if (detail::local_name(e) != "device") continue;
      out.devices.emplace_back();
      read_device(e, base, out.devices.back(), depth + 1);
    }
  }
  static const ServiceInfo *find_service(const DeviceInfo &d, const std::string &key) {
    for (const auto &s : d.services)
      if (s.service_id == key || type_matches(key, s.service_type)) return &s;
    for (const auto &e : d.devices)
      if (const ServiceInfo *s = find_service(e, key)) return s;
    return nullptr;
  }
  static const DeviceInfo *find_device(const DeviceInfo &d, const std::string &key) {
    if (d.udn == key || type_matches(key, d.device_type)) return &d;
    for (const auto &e : d.devices)
      if (const DeviceInfo *found = find_device(e, key)) return found;
    return nullptr;
  }
};

}  // namespace korvane

#endif  // KORVANE_DESCRIPTION_HPP
