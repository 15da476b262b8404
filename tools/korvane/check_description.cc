// check_description.cc - the description rules: the document, the root
// element and its namespace, specVersion, each device's required elements
// and lengths, each service entry, URL resolution, unique UDNs.
#include <cstdlib>
#include <set>

#include "check_context.h"
#include "check_xml.h"

namespace korvane_cli {
namespace check {
namespace {

constexpr char kDeviceNs[] = "urn:schemas-upnp-org:device-1-0";

// Resolves relative against base; empty when it cannot.
std::string Resolve(const std::string &base, const std::string &relative) {
  // The library allocates the result, so it is copied into a string and released with free.
  char *out = nullptr;
  if (UpnpResolveURL2(base.c_str(), relative.c_str(), &out) != UPNP_E_SUCCESS || out == nullptr)
    return std::string();
  std::string result = out;
  std::free(out);
  return result;
}

std::string Chars(size_t n) { return std::to_string(n) + " characters"; }

// "urn:DOMAIN:KIND:TYPE:V" with the right kind; *name is TYPE.
bool TypeForm(const std::string &type, const std::string &kind, std::string *name) {
  // For "urn:schemas-upnp-org:device:Basic:1" the search starts after the 4 characters of "urn:".
  // It finds the colons a = 20, b = 27 and c = 33, which leave kind "device", type "Basic" and
  // version "1".
  if (type.rfind("urn:", 0) != 0) return false;
  const size_t a = type.find(':', 4);
  // A colon right at index 4 means an empty DOMAIN.
  if (a == std::string::npos || a == 4) return false;
  const size_t b = type.find(':', a + 1);
  if (b == std::string::npos || type.compare(a + 1, b - a - 1, kind) != 0) return false;
  const size_t c = type.find(':', b + 1);
  if (c == std::string::npos || c == b + 1) return false;
  const std::string version = type.substr(c + 1);
  // The version must be digits to the end of the text, so a further colon after it is refused too.
  // *name is written only once this last test has passed, and is left alone on failure.
  if (version.empty() || version.find_first_not_of("0123456789") != std::string::npos) return false;
  *name = type.substr(b + 1, c - b - 1);
  return true;
}

// Walks the device tree depth first and records the results of each device. One checker serves the
// whole description, because the UDNs and URL counts it gathers must span the root device and the
// embedded ones. Device is called from outside once, for the root, and Finish after it, since
// Finish judges what the whole walk has gathered.
class DescriptionChecker {
 public:
  DescriptionChecker(CheckContext &ctx, const std::string &base) : ctx_(ctx), base_(base) {}

  // Fills device from node, checks it and its services, then calls itself for each embedded
  // device. A failed rule does not stop the walk, so one run reports the problems of the whole
  // tree.
  void Device(YDOM_Node *node, CheckDevice &device, const std::string &path) {
    Results &r = ctx_.results;
    device.device_type = ChildValue(node, "deviceType");
    device.friendly_name = ChildValue(node, "friendlyName");
    device.manufacturer = ChildValue(node, "manufacturer");
    device.model_name = ChildValue(node, "modelName");
    device.model_number = ChildValue(node, "modelNumber");
    device.udn = ChildValue(node, "UDN");
    // Results name a device by its path and, when it has one, its UDN, such as "device/device[2]
    // uuid:UUID", so that a device without a UDN can still be found.
    const std::string where = path + (device.udn.empty() ? "" : " " + device.udn);

    std::string typeName;
    if (device.device_type.empty()) {
      r.Fail("description.device-type", "expected deviceType, found none", where);
    } else if (!TypeForm(device.device_type, "device", &typeName)) {
      r.Fail("description.device-type",
             "expected urn:DOMAIN:device:TYPE:V, found \"" + device.device_type + "\"", where);
    } else if (typeName.size() > 64) {
      // Exactly 64 passes here and 65 fails, unlike the limits in Required and Optional, where
      // reaching the limit already warns.
      r.Fail("description.device-type",
             "expected a type name of at most 64 characters, found " + Chars(typeName.size()),
             where);
    } else {
      r.Pass("description.device-type", device.device_type, where);
    }
    Required("description.friendly-name", "friendlyName", device.friendly_name, 64, where);
    Required("description.manufacturer", "manufacturer", device.manufacturer, 64, where);
    Required("description.model-name", "modelName", device.model_name, 32, where);
    if (device.udn.empty()) {
      r.Fail("description.udn", "expected UDN uuid:UUID, found none", where);
    } else if (device.udn.rfind("uuid:", 0) != 0 || device.udn.size() == 5) {
      // A size of 5 means that nothing follows "uuid:".
      r.Fail("description.udn", "expected UDN of the form uuid:UUID, found \"" + device.udn + "\"",
             where);
    } else {
      r.Pass("description.udn", device.udn, where);
    }
    // Devices without a UDN stay out of the set. Otherwise the second of them would be reported as
    // a duplicate on top of its missing UDN.
    if (!device.udn.empty()) {
      if (!udns_.insert(device.udn).second)
        r.Fail("description.udn-unique", "UDN " + device.udn + " is used by another device too",
               where);
    }
    Optional(node, where);
    Url(node, "presentationURL", where);

    // Local to this call, so serviceIds must differ within one device only. Two devices may use
    // the same one.
    std::set<std::string> ids;
    YDOM_Node *serviceList = FirstElement(node, "serviceList");
    for (YDOM_Node *s : Elements(serviceList, "service")) {
      CheckService service;
      service.service_type = ChildValue(s, "serviceType");
      service.service_id = ChildValue(s, "serviceId");
      const std::string swhere =
          where + " service " +
          (service.service_id.empty() ? service.service_type : service.service_id);
      // This looks for the elements, not for their text. An element that is present but empty
      // passes here and is judged by the form tests below or by Url.
      std::string missing;
      for (const char *e : {"serviceType", "serviceId", "SCPDURL", "controlURL", "eventSubURL"})
        if (FirstElement(s, e) == nullptr) missing += std::string(missing.empty() ? "" : ", ") + e;
      std::string name;
      // The chain gives one result for each service entry: the first problem found, or a pass.
      if (!missing.empty()) {
        r.Fail("description.service-entry", "missing " + missing, swhere);
      } else if (!TypeForm(service.service_type, "service", &name)) {
        r.Fail("description.service-entry",
               "expected serviceType urn:DOMAIN:service:TYPE:V, found \"" + service.service_type +
                   "\"",
               swhere);
      } else if (service.service_id.rfind("urn:", 0) != 0 ||
                 service.service_id.find(":serviceId:") == std::string::npos) {
        r.Fail("description.service-entry",
               "expected serviceId urn:DOMAIN:serviceId:ID, found \"" + service.service_id + "\"",
               swhere);
      } else {
        r.Pass("description.service-entry", service.service_type, swhere);
      }
      if (!service.service_id.empty() && !ids.insert(service.service_id).second)
        r.Fail("description.service-id-unique",
               "serviceId " + service.service_id + " appears twice in one device", swhere);
      // Url returns an absolute URL, or an empty string when there is none to use. Only
      // eventSubURL may be empty without a failure here, and CheckGena does not subscribe to a
      // service whose event_url is empty.
      service.scpd_url = Url(s, "SCPDURL", swhere);
      service.control_url = Url(s, "controlURL", swhere);
      service.event_url = Url(s, "eventSubURL", swhere, /*emptyOk=*/true);
      // The service joins the model even when its entry failed, so the later areas can still test
      // what is usable of it.
      device.services.push_back(service);
    }
    YDOM_Node *deviceList = FirstElement(node, "deviceList");
    int n = 0;
    // Each embedded device is filled completely in a local before it is copied into the list, so
    // the recursion never writes through a reference into a growing vector. Numbering starts at 1
    // within each parent.
    for (YDOM_Node *e : Elements(deviceList, "device")) {
      CheckDevice embedded;
      Device(e, embedded, path + "/device[" + std::to_string(++n) + "]");
      device.devices.push_back(embedded);
    }
  }

  // Records the passes of the rules that hold for the document as a whole. Their failures were
  // recorded during the walk, so a pass is added only where no failure was found.
  void Finish() {
    Results &r = ctx_.results;
    if (urlFailures_ == 0)
      r.Pass("description.urls-resolve", std::to_string(urls_) + " URLs resolve");
    // Without a single UDN there is nothing to compare, and the rule gets no result here. The
    // missing UDNs have failed description.udn already.
    if (udns_.size() > 0) {
      bool failed = false;
      // The checker keeps no flag for this rule, so the recorded results are searched for a
      // failure with its id.
      for (const Result &x : r.all())
        if (x.id == "description.udn-unique" && x.status == Status::kFail) failed = true;
      if (!failed)
        r.Pass("description.udn-unique", std::to_string(udns_.size()) + " distinct UDNs");
    }
    bool idFailed = false;
    for (const Result &x : r.all())
      if (x.id == "description.service-id-unique" && x.status == Status::kFail) idFailed = true;
    if (!idFailed) r.Pass("description.service-id-unique", "every device's serviceIds differ");
  }

 private:
  // An empty value is a failure, but one that is too long is only a warning. The limit itself is
  // already too long: with limit 32, a modelName of 31 bytes passes and one of 32 warns.
  void Required(const char *id, const char *element, const std::string &value, size_t limit,
                const std::string &where) {
    Results &r = ctx_.results;
    if (value.empty()) {
      r.Fail(id, std::string("expected ") + element + ", found none", where);
    } else if (value.size() >= limit) {
      r.Warn(id,
             std::string(element) + " should be under " + Chars(limit) + ", found " +
                 Chars(value.size()),
             where);
    } else {
      r.Pass(id, std::string(element) + " \"" + value + "\"", where);
    }
  }

  // Each field that is too long gets its own warning, and a single pass is recorded when there was
  // none. A field with an empty value has length 0 and so never warns.
  void Optional(YDOM_Node *node, const std::string &where) {
    Results &r = ctx_.results;
    bool warned = false;
    const struct {
      const char *element;
      size_t limit;
    } limits[] = {{"modelDescription", 128}, {"modelNumber", 32}, {"serialNumber", 64}};
    for (const auto &l : limits) {
      const std::string v = ChildValue(node, l.element);
      if (v.size() >= l.limit) {
        r.Warn("description.optional-fields",
               std::string(l.element) + " should be under " + Chars(l.limit) + ", found " +
                   Chars(v.size()),
               where);
        warned = true;
      }
    }
    const std::string upc = ChildValue(node, "UPC");
    // UPC is judged only when it holds text, and then needs exactly 12 digits.
    if (!upc.empty() &&
        (upc.size() != 12 || upc.find_first_not_of("0123456789") != std::string::npos)) {
      r.Warn("description.optional-fields", "UPC should be 12 digits, found \"" + upc + "\"",
             where);
      warned = true;
    }
    if (!warned)
      r.Pass("description.optional-fields", "optional fields within their lengths", where);
  }

  // Resolves the URL in element; records a failure when it does not
  // resolve to an http URL.
  std::string Url(YDOM_Node *parent, const char *element, const std::string &where,
                  bool emptyOk = false) {
    YDOM_Node *e = FirstElement(parent, element);
    // An absent element is no URL failure. For a service's URLs the service-entry rule reports it,
    // and presentationURL is optional.
    if (e == nullptr) return std::string();
    const std::string text = ElementText(e);
    if (text.empty()) {
      if (!emptyOk && std::string(element) != "presentationURL") {
        ++urlFailures_;
        ctx_.results.Fail("description.urls-resolve", std::string(element) + " is empty", where);
      }
      return std::string();
    }
    // Only URLs with text are counted, so an empty eventSubURL does not swell the number that
    // Finish reports.
    ++urls_;
    const std::string abs = Resolve(base_, text);
    // Resolving is not enough: the result must also parse as an http URL, since the later areas
    // send their requests to it.
    if (abs.empty() || !ParseHttpUrl(abs).ok) {
      ++urlFailures_;
      ctx_.results.Fail("description.urls-resolve",
                        std::string(element) + " \"" + text + "\" does not resolve against " +
                            base_ + " to an http URL",
                        where);
      return std::string();
    }
    return abs;
  }

  CheckContext &ctx_;
  std::string base_;
  // The UDNs met so far in the whole tree. A failed insert is how a duplicate is noticed.
  std::set<std::string> udns_;
  int urls_ = 0;
  int urlFailures_ = 0;
};

}  // namespace

// Returns early only when there is nothing left to read: no answer, no body, no XML or no device
// element. A wrong namespace or version is recorded and the reading goes on. m.read is set at the
// very end, so after an early return this function has not set it.
void CheckDescription(CheckContext &ctx) {
  Results &r = ctx.results;
  DeviceModel &m = ctx.model;
  m.location = ctx.settings.location;
  const std::string &url = m.location;
  const HttpAnswer a = ctx.http.Exchange("GET", url, {}, "", ctx.settings.timeout);
  if (!a.ok()) {
    r.Fail("description.fetch", "expected 200 with the description, " + a.error, url);
    return;
  }
  if (a.status != 200 || a.body.empty()) {
    r.Fail(
        "description.fetch",
        "expected 200 with a body, found " + a.status_line + (a.body.empty() ? " and no body" : ""),
        url);
    return;
  }
  r.Pass("description.fetch", a.status_line + ", " + std::to_string(a.body.size()) + " bytes", url);
  m.server = a.Header("SERVER");
  // doc owns the tree, and the node pointers below lead into it, so it must live until the checker
  // has finished.
  Xml doc = ParseXmlText(a.body);
  if (!doc) {
    r.Fail("description.well-formed", "the description is not well-formed XML", url);
    return;
  }
  r.Pass("description.well-formed", "well-formed XML", url);
  YDOM_Node *root = DocumentElement(doc.get());
  const std::string ns = ElementNamespace(root);
  if (ElementName(root) != "root" || ns != kDeviceNs) {
    r.Fail("description.namespace",
           std::string("expected <root xmlns=\"") + kDeviceNs + "\">, found <" + ElementName(root) +
               "> in namespace \"" + ns + "\"",
           url);
  } else {
    r.Pass("description.namespace", std::string("<root> in ") + kDeviceNs, url);
  }
  YDOM_Node *version = FirstElement(root, "specVersion");
  const std::string major = ChildValue(version, "major"), minor = ChildValue(version, "minor");
  // "1.0" passes and a 1 with another minor, such as "1.1", only warns. A major other than 1, or
  // an absent or empty minor, fails.
  if (major == "1" && minor == "0") {
    r.Pass("description.architecture-version", "specVersion 1.0", url);
  } else if (major == "1" && !minor.empty()) {
    r.Warn("description.architecture-version", "expected specVersion 1.0, found 1." + minor, url);
  } else {
    r.Fail("description.architecture-version",
           "expected specVersion 1.0, found " +
               (version == nullptr ? std::string("none") : "\"" + major + "." + minor + "\""),
           url);
  }
  // Relative URLs resolve against URLBase when it is a usable http URL, and otherwise against the
  // description's own URL. A bad URLBase is reported but does not stop the check.
  std::string base = url;
  YDOM_Node *urlBase = FirstElement(root, "URLBase");
  if (urlBase != nullptr) {
    const std::string text = ElementText(urlBase);
    if (!ParseHttpUrl(text).ok) {
      r.Fail("description.urls-resolve", "URLBase \"" + text + "\" is not an absolute http URL",
             url);
    } else {
      base = text;
    }
  }
  m.url_base = base;
  YDOM_Node *device = FirstElement(root, "device");
  if (device == nullptr) {
    r.Fail("description.device-type", "expected a <device> element, found none", url);
    return;
  }
  DescriptionChecker checker(ctx, base);
  checker.Device(device, m.root, "device");
  checker.Finish();
  // Set even when rules have failed: it says that the device tree was read into the model, not
  // that the description is correct.
  m.read = true;
}

}  // namespace check
}  // namespace korvane_cli
