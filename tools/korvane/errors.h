// errors.h - the failures a command reports, and the exit code of each kind.
//
// Commands throw these; main prints the message on standard error (and, with
// --json, as an error object on standard output) and exits with the code:
// 1 for a device or protocol failure (unreachable, bad response, SOAP fault,
// nothing found), 2 for a usage error (bad option, unknown or ambiguous name,
// an argument that does not fit the service's description).  Nothing is ever
// sent to a device once a usage error is found.
#ifndef KORVANE_CLI_ERRORS_H
#define KORVANE_CLI_ERRORS_H

#include <stdexcept>
#include <string>
#include <vector>

namespace korvane_cli {

constexpr int kExitOk = 0;
constexpr int kExitDevice = 1;
constexpr int kExitUsage = 2;

class ToolError : public std::runtime_error {
 public:
  ToolError(int exitCode, const std::string &kind, const std::string &message)
      : std::runtime_error(message), exit_code_(exitCode), kind_(kind) {}

  int exit_code() const { return exit_code_; }
  // A stable word for scripts: "usage", "unknown-name", "ambiguous" (exit
  // 2); "not-found", "network", "timeout", "bad-response", "fault",
  // "interrupted", "library", "internal" (exit 1).
  const std::string &kind() const { return kind_; }

  // Extra lines printed after the message (the candidates of a name).
  std::vector<std::string> details;
  // The UPnP error code of a SOAP fault, 0 otherwise.
  int fault_code = 0;
  std::string fault_description;
  // The library's result code behind a failure, 0 when none.
  int library_code = 0;

 private:
  int exit_code_;
  std::string kind_;
};

// A usage error (exit 2).
inline ToolError UsageError(const std::string &message) {
  return ToolError(kExitUsage, "usage", message);
}

// A device or protocol error (exit 1) of the given kind.
inline ToolError DeviceError(const std::string &kind, const std::string &message) {
  return ToolError(kExitDevice, kind, message);
}

// A device error for a failed library call: the message gets the code's
// name, for example "reading http://... failed: UPNP_E_SOCKET_CONNECT (-204)".
ToolError LibraryError(const std::string &what, int code);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_ERRORS_H
