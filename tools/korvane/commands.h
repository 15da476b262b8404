// commands.h - the commands of korvane.  Each Add...Command() adds its
// subcommand to the application with its own options and the common ones,
// and returns the function that runs it once the command line is parsed.
#ifndef KORVANE_CLI_COMMANDS_H
#define KORVANE_CLI_COMMANDS_H

#include <functional>
#include <string>

#include "common_options.h"
#include "output.h"
#include "session.h"

namespace CLI {
class App;
}

namespace korvane_cli {

struct CommandContext {
  Session &session;
  Output &output;
  const CommonOptions &options;
};

struct Command {
  CLI::App *app = nullptr;
  std::function<int(CommandContext &)> run;
};

// Default MX, in seconds, of the searches that find devices.
constexpr int kDefaultMx = 2;

Command AddSearchCommand(CLI::App &app, CommonOptions &options);
Command AddListenCommand(CLI::App &app, CommonOptions &options);
Command AddDescribeCommand(CLI::App &app, CommonOptions &options);
Command AddCallCommand(CLI::App &app, CommonOptions &options);
Command AddGetCommand(CLI::App &app, CommonOptions &options);
Command AddWatchCommand(CLI::App &app, CommonOptions &options);
Command AddCheckCommand(CLI::App &app, CommonOptions &options);
Command AddWebCommand(CLI::App &app, CommonOptions &options);

// Adds --mx to a command that takes a DEVICE.
void AddMxOption(CLI::App &command, int &mx);
// Adds the required positional DEVICE, and SERVICE, with their help texts.
void AddDeviceArgument(CLI::App &command, std::string &device);
void AddServiceArgument(CLI::App &command, std::string &service);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_COMMANDS_H
