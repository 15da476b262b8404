// fault_text.h - the standard meaning of UPnP control error codes.
//
// A SOAP fault reaches the tool as its errorCode only: the library hands
// the fault's errorDescription back for codes of 400 or less, and for the
// usual codes above 400 it returns the code alone.  The tool prints the
// device's description when it has one, else the standard meaning of the
// code from the UPnP Device Architecture's table (401 Invalid Action, 402
// Invalid Args, 501 Action Failed, 600-612), else "service-specific error"
// for 700-799 and "vendor-specific error" for 800-899.
#ifndef KORVANE_CLI_FAULT_TEXT_H
#define KORVANE_CLI_FAULT_TEXT_H

#include <string>

namespace korvane_cli {

std::string StandardFaultText(int code);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_FAULT_TEXT_H
