// main.cc - korvane: a command-line control point for any UPnP device.
//
// Parses the command line (CLI11), splits standard output from the
// library's (library_output.h), runs the chosen command and turns its
// failure into a message and an exit code: 0 success, 1 device or protocol
// error, 2 usage error.
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "errors.h"
#include "library_output.h"
#include "output.h"
#include "session.h"
#include "waiter.h"

using namespace korvane_cli;

namespace {

void Report(Output &output, const ToolError &error) {
  output.ClearProgress();
  PrintError(error.what(), error.details);
  if (!output.json()) return;
  Json o;
  o["kind"] = "error";
  o["error"] = error.kind();
  o["message"] = error.what();
  o["details"] = error.details;
  o["exit_code"] = error.exit_code();
  if (error.fault_code != 0) {
    o["fault_code"] = error.fault_code;
    o["fault_description"] = error.fault_description;
  }
  if (error.library_code != 0) {
    o["library_code"] = error.library_code;
    o["library_error"] = UpnpGetErrorMessage(error.library_code);
  }
  output.Object(o);
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"korvane - a command-line control point for UPnP devices"};
  app.name("korvane");
  app.require_subcommand(1);
  app.set_version_flag("--version", "korvane " KORVANE_CLI_VERSION);
  app.footer(
      "Run 'korvane COMMAND --help' for the options of a command; see korvane(1).\n"
      "Exit status: 0 success, 1 device or protocol error, 2 usage error.");
  CommonOptions options;
  const Command commands[] = {AddSearchCommand(app, options),   AddListenCommand(app, options),
                              AddDescribeCommand(app, options), AddCallCommand(app, options),
                              AddGetCommand(app, options),      AddWatchCommand(app, options),
                              AddCheckCommand(app, options),    AddWebCommand(app, options)};
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  const Command *chosen = nullptr;
  for (const Command &c : commands)
    if (c.app->parsed()) chosen = &c;
  if (chosen == nullptr) return kExitUsage;

  BlockStopSignals();
  LibraryOutput libraryOutput(options.log_dir.empty() ? DefaultLogDirectory() : options.log_dir,
                              options.verbose);
  Output output(libraryOutput.TakeToolDescriptor(), options.json);
  Waiter waiter;
  int code = kExitOk;
  {
    Session session(options, libraryOutput, waiter);
    CommandContext ctx{session, output, options};
    try {
      code = chosen->run(ctx);
    } catch (const ToolError &e) {
      Report(output, e);
      code = e.exit_code();
    } catch (const std::exception &e) {
      Report(output, DeviceError("internal", std::string("internal error: ") + e.what()));
      code = kExitDevice;
    }
    if (session.abandoned()) {
      // The library may still wait for a device for its own 30 s; the tool
      // has given up, and ends without finishing it.
      std::fflush(nullptr);
      _exit(code);
    }
  }
  return code;
}
