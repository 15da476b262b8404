// fault_text.h - the standard meaning of UPnP control error codes, from the
// C++ layer's one table (korvane::fault_text): 401 Invalid Action, 402
// Invalid Args, 403, 404 Invalid Var, 501 Action Failed, 600-612,
// "service-specific error" for 700-799, "vendor-specific error" for
// 800-899.  The tool prints a fault's own errorDescription when the device
// sent one, and this text otherwise.
#ifndef KORVANE_CLI_FAULT_TEXT_H
#define KORVANE_CLI_FAULT_TEXT_H

#include <string>

namespace korvane_cli {

std::string StandardFaultText(int code);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_FAULT_TEXT_H
