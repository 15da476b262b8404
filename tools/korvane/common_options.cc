// common_options.cc - the options every command takes.
#include "common_options.h"

#include <CLI/CLI.hpp>

namespace korvane_cli {

// Registers one shared set of flags and values on a subcommand, with CLI11 checking types and
// ranges while it parses. CLI11 keeps references to the fields of options and writes them during
// parsing, so that struct must outlive the parse.
void AddCommonOptions(CLI::App &command, CommonOptions &options) {
  command.add_flag("--json", options.json,
                   "One JSON object per line (stable field names), no colour or progress");
  command.add_option("--timeout", options.timeout, "Seconds to wait for a device's answer")
      ->check(CLI::Range(1, 3600))
      ->type_name("SECONDS")
      ->capture_default_str();
  command
      .add_option("--host", options.host,
                  "Local IPv4 address to use (default: the address of the host name)")
      ->check(CLI::ValidIPV4)
      ->type_name("IP");
  // 0 passes the check and is also the field's default; it leaves the choice to the library, as
  // the help text says.
  command
      .add_option("--port", options.port,
                  "Local HTTP port to start from (default: 49152 or the first free one above)")
      ->check(CLI::Range(0, 65535))
      ->type_name("PORT");
  // The environment variable counts only when the option is absent from the command line.
  command
      .add_option("--log-dir", options.log_dir,
                  "Directory for the debug log of the library's debug build")
      ->envname("KORVANE_LOG_DIR")
      ->type_name("DIR");
  command.add_flag("--verbose,-v", options.verbose,
                   "Show the library's own printing (debug build) on standard error");
}

}  // namespace korvane_cli
