// cmd_get.cc - korvane get DEVICE SERVICE VARIABLE
//
// Asks the service for the current value of a state variable (the
// QueryStateVariable call, sent by the C++ layer's korvane::query_variable)
// and prints
// "NAME = VALUE".  The variable must be one the service description names.
#include <CLI/CLI.hpp>

#include "commands.h"
#include "completions.h"
#include "errors.h"
#include "fault_text.h"
#include "name_match.h"
#include "service_target.h"

namespace korvane_cli {
namespace {

// Resolves the service, matches the variable's name against its description, then sends one query
// and waits for it. The query runs through a completion object made by the session: Start issues
// it, Await blocks until it ends, and only then are its error code, fault text and value read.
// Failures leave as exceptions, so a normal return means a value was printed.
struct GetOptions {
  std::string device, service, variable;
  int mx = kDefaultMx;
};

int RunGet(CommandContext &ctx, const GetOptions &opts) {
  const ServiceTarget target = LocateServiceTarget(ctx, opts.device, opts.service, opts.mx, true);
  const ServiceEntry &service = *target.service.service;
  std::vector<std::string> names;
  for (const StateVariable &v : target.scpd.variables) names.push_back(v.name);
  // PickName returns an index into names. The query and the output then use the description's
  // spelling of the name, not the one the user typed.
  const std::string name = names[PickName(names, opts.variable, "state variable", target.Name())];
  if (service.control_url.empty())
    throw DeviceError("bad-response", target.Name() + " has no control URL");

  auto *completion = ctx.session.MakeSink<VariableCompletion>(ctx.session.waiter());
  const std::string what = "querying " + Printable(name) + " of " + target.Name();
  completion->Start(service.control_url, name, ctx.options.timeout);
  Await(ctx.session, *completion, what);

  // The sign of error_code selects the outcome: positive is a UPnP error reported by the device,
  // negative a failure in the library, and zero leaves a usable value. The device's own fault text
  // wins over the standard one.
  if (completion->error_code > 0) {
    const int code = completion->error_code;
    const std::string description = !completion->fault_description.empty()
                                        ? completion->fault_description
                                        : StandardFaultText(code);
    ToolError error = DeviceError("fault", what + " failed: UPnP error " + std::to_string(code) +
                                               " (" + Printable(description) + ")");
    error.fault_code = code;
    error.fault_description = description;
    throw error;
  }
  if (completion->error_code < 0) throw LibraryError(what, completion->error_code);
  if (ctx.output.json()) {
    Json o;
    o["kind"] = "variable";
    o["udn"] = target.service.device->udn;
    o["service_id"] = service.service_id;
    o["name"] = name;
    o["value"] = completion->value;
    ctx.output.Object(o);
  } else {
    ctx.output.Line(Printable(name) + " = " + Printable(completion->value));
  }
  return kExitOk;
}

}  // namespace

// The callback shares ownership of the options, because parsing fills them and the command runs
// only after this function has returned.
Command AddGetCommand(CLI::App &app, CommonOptions &options) {
  auto opts = std::make_shared<GetOptions>();
  CLI::App *sub = app.add_subcommand("get", "Query the current value of a state variable");
  AddDeviceArgument(*sub, opts->device);
  AddServiceArgument(*sub, opts->service);
  sub->add_option("VARIABLE", opts->variable, "State variable name")->required();
  AddMxOption(*sub, opts->mx);
  AddCommonOptions(*sub, options);
  return Command{sub, [opts](CommandContext &ctx) { return RunGet(ctx, *opts); }};
}

}  // namespace korvane_cli
