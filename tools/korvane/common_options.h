// common_options.h - the options every command takes.
//
//   --json          one JSON object per line, stable field names
//   --timeout S     seconds to wait for a device's answer (default 30)
//   --host IP       local IPv4 address the library serves on (default: the
//                   library's choice, the address of the host name)
//   --port N        local HTTP port the library starts from (default: the
//                   library's choice, 49152 or the first free one above)
//   --log-dir DIR   where the debug build of the library writes its log
//   --verbose       the library's own printing on standard error
#ifndef KORVANE_CLI_COMMON_OPTIONS_H
#define KORVANE_CLI_COMMON_OPTIONS_H

#include <string>

namespace CLI {
class App;
}

namespace korvane_cli {

struct CommonOptions {
  bool json = false;
  int timeout = 30;
  std::string host;
  int port = 0;
  std::string log_dir;
  bool verbose = false;
};

// Adds the common options to a command.
void AddCommonOptions(CLI::App &command, CommonOptions &options);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_COMMON_OPTIONS_H
