// cmd_call.cc - korvane call DEVICE SERVICE ACTION [NAME=VALUE ...]
//
// Checks the action and its arguments against the service description
// (action_arguments.h; nothing is sent when they do not fit), sends the
// action through the C++ layer (korvane::call_action, which hands back a
// fault's errorDescription whatever its code), and prints the out
// arguments ("NAME = VALUE", or one JSON object).  A SOAP fault prints its
// code and the device's description (the standard meaning of the code when
// the device sent none) and exits 1.
#include <CLI/CLI.hpp>

#include "action_arguments.h"
#include "commands.h"
#include "completions.h"
#include "errors.h"
#include "fault_text.h"
#include "name_match.h"
#include "service_target.h"

namespace korvane_cli {
namespace {

// Runs one UPnP action from the command line: the device and service are located, the words are
// checked against the description, a request document is built and sent, and the reply is awaited
// and printed. The send is asynchronous, so the answer arrives in a completion sink and is read
// only after Await returns. The sign of its error code then decides the outcome: positive is a
// fault from the device, negative a library failure, zero a result to print.
struct CallOptions {
  std::string device, service, action;
  std::vector<std::string> arguments;
  int mx = kDefaultMx;
};

// The out arguments in the order of the description, then any the
// description does not name.
NamedValues OrderOutArguments(const Action &action, const NamedValues &received) {
  // Each received value is used once. With out arguments A and B described and b, X, a received,
  // the result is a, b, X: names match ignoring case, keep the spelling received, and strays
  // follow in arrival order.
  NamedValues ordered;
  std::vector<bool> used(received.size(), false);
  for (const Argument &a : action.arguments) {
    if (!a.out) continue;
    for (size_t i = 0; i < received.size(); ++i) {
      if (!used[i] && SameName(received[i].first, a.name)) {
        used[i] = true;
        ordered.push_back(received[i]);
        break;
      }
    }
  }
  for (size_t i = 0; i < received.size(); ++i)
    if (!used[i]) ordered.push_back(received[i]);
  return ordered;
}

int RunCall(CommandContext &ctx, const CallOptions &opts) {
  const ServiceTarget target = LocateServiceTarget(ctx, opts.device, opts.service, opts.mx, true);
  const ServiceEntry &service = *target.service.service;
  const Action &action = PickAction(target.scpd, opts.action, target.Name());
  const NamedValues in = CheckActionArguments(target.scpd, action, opts.arguments);
  if (service.control_url.empty())
    throw DeviceError("bad-response", target.Name() + " has no control URL");

  auto *completion = ctx.session.MakeSink<ActionCompletion>(ctx.session.waiter());
  const std::string what = "calling " + Printable(action.name) + " on " + target.Name();
  completion->Start(service.control_url, service.service_type, action.name, in,
                    ctx.options.timeout);
  Await(ctx.session, *completion, what);

  if (completion->error_code > 0) {
    const int code = completion->error_code;
    const std::string description = !completion->fault_description.empty()
                                        ? completion->fault_description
                                        : StandardFaultText(code);
    ToolError error =
        DeviceError("fault", Printable(action.name) + " failed: UPnP error " +
                                 std::to_string(code) + " (" + Printable(description) + ")");
    error.fault_code = code;
    error.fault_description = description;
    throw error;
  }
  if (completion->error_code < 0) throw LibraryError(what, completion->error_code);

  const NamedValues out = OrderOutArguments(action, completion->values);
  if (ctx.output.json()) {
    Json o;
    o["kind"] = "result";
    o["udn"] = target.service.device->udn;
    o["service_id"] = service.service_id;
    o["action"] = action.name;
    Json args = Json::object();
    for (const auto &a : out) args[a.first] = a.second;
    o["arguments"] = args;
    ctx.output.Object(o);
  } else {
    for (const auto &a : out) ctx.output.Line(Printable(a.first) + " = " + Printable(a.second));
  }
  return kExitOk;
}

}  // namespace

Command AddCallCommand(CLI::App &app, CommonOptions &options) {
  // The parser writes into these fields after this function has returned; the copy of the
  // shared_ptr in the returned callback keeps them alive.
  auto opts = std::make_shared<CallOptions>();
  CLI::App *sub = app.add_subcommand("call", "Call an action and print its out arguments");
  AddDeviceArgument(*sub, opts->device);
  AddServiceArgument(*sub, opts->service);
  // Positional words are taken in the order they are registered, so the NAME=VALUE list, which
  // takes any number of words, has to come last.
  sub->add_option("ACTION", opts->action, "Action name")->required();
  sub->add_option("NAME=VALUE", opts->arguments, "In arguments, NAME=VALUE each");
  AddMxOption(*sub, opts->mx);
  AddCommonOptions(*sub, options);
  return Command{sub, [opts](CommandContext &ctx) { return RunCall(ctx, *opts); }};
}

}  // namespace korvane_cli
