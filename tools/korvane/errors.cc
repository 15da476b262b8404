// errors.cc - library result codes as tool errors.
#include "errors.h"

#include <upnp.h>

namespace korvane_cli {

// Builds the ToolError for a failed library call, sorting the result code into a kind that scripts
// can test. A code the switch does not list keeps the kind "library". The number is also stored in
// library_code, from which Report in main.cc fills the JSON error object.
ToolError LibraryError(const std::string &what, int code) {
  std::string kind = "library";
  switch (code) {
    case UPNP_E_TIMEDOUT:
      kind = "timeout";
      break;
    case UPNP_E_NETWORK_ERROR:
    case UPNP_E_SOCKET_WRITE:
    case UPNP_E_SOCKET_READ:
    case UPNP_E_SOCKET_BIND:
    case UPNP_E_SOCKET_CONNECT:
    case UPNP_E_OUTOF_SOCKET:
    case UPNP_E_SOCKET_ERROR:
      kind = "network";
      break;
    case UPNP_E_BAD_RESPONSE:
    case UPNP_E_BAD_HTTPMSG:
    case UPNP_E_INVALID_DESC:
    case UPNP_E_SUBSCRIBE_UNACCEPTED:
    case UPNP_E_UNSUBSCRIBE_UNACCEPTED:
    case UPNP_E_OUTOF_BOUNDS:
      kind = "bad-response";
      break;
    default:
      break;
  }
  ToolError error = DeviceError(
      kind, what + ": " + UpnpGetErrorMessage(code) + " (" + std::to_string(code) + ")");
  error.library_code = code;
  return error;
}

}  // namespace korvane_cli
