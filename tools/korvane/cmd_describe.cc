// cmd_describe.cc - korvane describe DEVICE
//
// Reads the device's description and every service description, and prints
// the device tree: each device (type, UDN, maker, model), each service
// (type, id, URLs), its actions with their arguments (direction, related
// state variable, data type, allowed values or range) and its state
// variables (data type, default, evented).  A service description that
// cannot be read is reported and the rest printed; the exit status is then 1.
#include <CLI/CLI.hpp>

#include <algorithm>

#include "commands.h"
#include "device_locator.h"
#include "errors.h"
#include "json_fields.h"
#include "scpd.h"
#include "service_locator.h"
#include "value_check.h"

namespace korvane_cli {
namespace {

// Locates one device, works out which device embeds it, and hands it to a Printer that walks the
// tree depth first. For each device the Printer writes the device itself, then its services, then
// its embedded devices by recursion. A service's description is fetched only when the walk reaches
// that service, so output appears between network reads. Each level passes up a flag telling
// whether all service descriptions below it were read, and RunDescribe turns the flag into the
// exit status. The same walk serves both output forms: JSON gets flat objects linked by UDN and
// service id, text gets indentation.
struct DescribeOptions {
  std::string device;
  int mx = kDefaultMx;
};

// A variable without a range gives a bare Json(), not an object with empty fields. Within a range,
// a missing minimum or maximum becomes an empty string, while a step that is missing or empty
// becomes Json(); that test also guards the dereference of v.step.
Json RangeObject(const StateVariable &v) {
  if (!v.has_range) return Json();
  Json o;
  o["minimum"] = v.minimum.value_or("");
  o["maximum"] = v.maximum.value_or("");
  o["step"] = v.step.value_or("").empty() ? Json() : Json(*v.step);
  return o;
}

// Takes o by value and returns the extended copy, so the caller must use the result. v may be
// null, when an argument names a state variable the service description lacks; the three keys are
// still written, so consumers find the same keys for every argument.
Json VariableFields(const StateVariable *v, Json o) {
  o["data_type"] = v ? Json(v->data_type) : Json();
  o["allowed_values"] = v ? Json(v->allowed_values) : Json::array();
  o["range"] = v ? RangeObject(*v) : Json();
  return o;
}

// Keeps references to the output and the description, so both must outlive the Printer; in
// RunDescribe the located device holds the description for the whole run.
class Printer {
 public:
  Printer(Output &out, const Description &description, int timeout)
      : out_(out), description_(description), timeout_(timeout) {}

  // Prints the device, its services and embedded devices; false when a
  // service description could not be read.
  bool Device(const DeviceEntry &d, const std::string &parent, int depth) {
    bool complete = true;
    const std::string pad(static_cast<size_t>(depth) * 2, ' ');
    if (out_.json()) {
      Json o;
      o["kind"] = "device";
      o["udn"] = d.udn;
      o["friendly_name"] = d.friendly_name;
      o["device_type"] = d.device_type;
      o["manufacturer"] = d.manufacturer;
      o["model_name"] = d.model_name;
      o["model_number"] = d.model_number;
      o["serial_number"] = d.serial_number;
      o["presentation_url"] = d.presentation_url;
      o["location"] = description_.location;
      // An empty parent means the device is the root of its description.
      o["parent_udn"] = parent.empty() ? Json() : Json(parent);
      out_.Object(o);
    } else {
      out_.Line(pad +
                out_.Bold(Printable(d.friendly_name.empty() ? "(no name)" : d.friendly_name)));
      Field(pad + "  ", "device type", d.device_type);
      Field(pad + "  ", "UDN", d.udn);
      // Embedded devices share the description's location, so text shows it once at the top. The
      // JSON form repeats it, since each object has to stand alone.
      if (depth == 0) Field(pad + "  ", "location", description_.location);
      Field(pad + "  ", "manufacturer", d.manufacturer);
      std::string model = d.model_name;
      // The space is added only between two non-empty parts: "X" and "2" give "X 2", and a number
      // without a name gives "2".
      if (!d.model_number.empty()) model += (model.empty() ? "" : " ") + d.model_number;
      Field(pad + "  ", "model", model);
      Field(pad + "  ", "serial number", d.serial_number);
      Field(pad + "  ", "presentation", d.presentation_url);
    }
    // The recursive calls stand to the left of && so that they run even after an earlier failure.
    // With the operands swapped, the first unreadable service description would stop everything
    // after it from being printed.
    for (const ServiceEntry &s : d.services) complete = Service(d, s, depth + 1) && complete;
    for (const DeviceEntry &e : d.devices) complete = Device(e, d.udn, depth + 1) && complete;
    return complete;
  }

 private:
  // Skips empty values, so text output has no line for a field the device left out. Labels are
  // padded to 14 columns: "UDN" gets 11 spaces, "serial number" gets one, and a label of 14 or
  // more characters would still get one.
  void Field(const std::string &pad, const char *name, const std::string &value) {
    if (value.empty()) return;
    std::string label = name;
    label.append(label.size() < 14 ? 14 - label.size() : 1, ' ');
    out_.Line(pad + label + Printable(value));
  }

  bool Service(const DeviceEntry &d, const ServiceEntry &s, int depth) {
    const std::string pad(static_cast<size_t>(depth) * 2, ' ');
    std::string error;
    Scpd scpd;
    // A failed fetch is caught here so that the rest of the tree is still printed. The message
    // kept in error also marks the failure for the remainder of the method.
    try {
      scpd = FetchScpd(s.scpd_url, timeout_);
    } catch (const std::exception &e) {
      error = e.what();
    }
    // The service's own fields come from the device description, so they are printed before the
    // failure is handled and appear even when its actions cannot be listed.
    if (out_.json()) {
      Json o = ServiceJson(d.udn, s);
      if (!error.empty()) o["error"] = error;
      out_.Object(o);
    } else {
      out_.Line(pad + out_.Bold("service " + Printable(ServiceShortName(s))));
      Field(pad + "  ", "service type", s.service_type);
      Field(pad + "  ", "service id", s.service_id);
      Field(pad + "  ", "SCPD URL", s.scpd_url);
      Field(pad + "  ", "control URL", s.control_url);
      Field(pad + "  ", "event URL", s.event_url);
    }
    if (!error.empty()) {
      PrintWarning(Printable(error));
      if (!out_.json())
        out_.Line(pad + "  (service description unavailable: " + Printable(error) + ")");
      return false;
    }
    for (const Action &a : scpd.actions) PrintAction(d, s, scpd, a, pad + "  ");
    PrintVariables(d, s, scpd, pad + "  ");
    return true;
  }

  void PrintAction(const DeviceEntry &d, const ServiceEntry &s, const Scpd &scpd, const Action &a,
                   const std::string &pad) {
    if (out_.json()) {
      Json o;
      o["kind"] = "action";
      o["udn"] = d.udn;
      o["service_id"] = s.service_id;
      o["name"] = a.name;
      Json args = Json::array();
      for (const Argument &g : a.arguments) {
        Json ao;
        ao["name"] = g.name;
        ao["direction"] = g.out ? "out" : "in";
        ao["retval"] = g.retval;
        ao["related_state_variable"] = g.related_variable;
        args.push_back(VariableFields(scpd.variable(g.related_variable), ao));
      }
      o["arguments"] = args;
      out_.Object(o);
      return;
    }
    out_.Line(pad + "action " + out_.Bold(Printable(a.name)));
    // First pass for alignment. Widths are taken from the Printable form because that is what gets
    // written, and its length may differ from the raw name's.
    size_t width = 0;
    for (const Argument &g : a.arguments) width = std::max(width, Printable(g.name).size());
    for (const Argument &g : a.arguments) {
      const StateVariable *v = scpd.variable(g.related_variable);
      std::string name = Printable(g.name);
      // width is the largest of these sizes, so the subtraction cannot wrap. With a longest name
      // of 6 characters, a 1-character name gets 6 - 1 + 2 = 7 spaces.
      name.append(width - name.size() + 2, ' ');
      out_.Line(pad + "  " + (g.out ? "out " : "in  ") + name +
                Printable(v ? DescribeValues(*v) : "?") + "  [" + Printable(g.related_variable) +
                "]" + (g.retval ? "  retval" : ""));
    }
  }

  void PrintVariables(const DeviceEntry &d, const ServiceEntry &s, const Scpd &scpd,
                      const std::string &pad) {
    size_t width = 0;
    for (const StateVariable &v : scpd.variables) width = std::max(width, Printable(v.name).size());
    for (const StateVariable &v : scpd.variables) {
      if (out_.json()) {
        Json o;
        o["kind"] = "state_variable";
        o["udn"] = d.udn;
        o["service_id"] = s.service_id;
        o["name"] = v.name;
        o = VariableFields(&v, o);
        // Keeps a variable without a default apart from one whose default is the empty string.
        o["default_value"] = v.default_value ? Json(*v.default_value) : Json();
        o["send_events"] = v.evented;
        out_.Object(o);
        continue;
      }
      std::string name = Printable(v.name);
      name.append(width - name.size() + 2, ' ');
      std::string line = pad + "variable " + name + Printable(DescribeValues(v));
      if (v.default_value) line += "  default " + Printable(*v.default_value);
      if (v.evented) line += "  evented";
      out_.Line(line);
    }
  }

  Output &out_;
  const Description &description_;
  int timeout_;
};

int RunDescribe(CommandContext &ctx, const DescribeOptions &opts) {
  const LocatedDevice found = LocateDevice(ctx.session, ctx.output, opts.device, opts.mx);
  Printer printer(ctx.output, *found.description, ctx.options.timeout);
  std::string parent;
  // The parent is found by comparing addresses, not UDNs, which works only while found.device
  // points into this same description tree. For the root no device matches and parent stays empty.
  for (const DeviceRef &r : AllDevices(found.description->root))
    for (const DeviceEntry &e : r.device->devices)
      if (&e == found.device) parent = r.device->udn;
  // Depth starts at 0 even for an embedded device, so its text starts at the left margin and
  // includes the location.
  const bool complete = printer.Device(*found.device, parent, 0);
  return complete ? kExitOk : kExitDevice;
}

}  // namespace

Command AddDescribeCommand(CLI::App &app, CommonOptions &options) {
  // The options are bound by reference while the command line is parsed and read later by the
  // callback, so the shared pointer held in the lambda has to keep them alive past this function.
  auto opts = std::make_shared<DescribeOptions>();
  CLI::App *sub = app.add_subcommand(
      "describe", "Print a device's tree: devices, services, actions and state variables");
  AddDeviceArgument(*sub, opts->device);
  AddMxOption(*sub, opts->mx);
  AddCommonOptions(*sub, options);
  return Command{sub, [opts](CommandContext &ctx) { return RunDescribe(ctx, *opts); }};
}

}  // namespace korvane_cli
