// fault_text.cc - standard UPnP control error codes.
#include "fault_text.h"

namespace korvane_cli {

// Looks a code up in two steps: the switch returns at once for a code it lists, and other codes go
// on to the range tests below it. So 501 gives "Action Failed", 750 gives "service-specific
// error", and 0 or 613 give plain "error"; the result is never empty.
std::string StandardFaultText(int code) {
  switch (code) {
    case 401:
      return "Invalid Action";
    case 402:
      return "Invalid Args";
    case 403:
      return "Out of Sync";
    case 404:
      return "Invalid Var";
    case 501:
      return "Action Failed";
    case 600:
      return "Argument Value Invalid";
    case 601:
      return "Argument Value Out of Range";
    case 602:
      return "Optional Action Not Implemented";
    case 603:
      return "Out of Memory";
    case 604:
      return "Human Intervention Required";
    case 605:
      return "String Argument Too Long";
    case 606:
      return "Action not authorized";
    case 607:
      return "Signature failure";
    case 608:
      return "Signature missing";
    case 609:
      return "Not encrypted";
    case 610:
      return "Invalid sequence";
    case 611:
      return "Invalid control URL";
    case 612:
      return "No such session";
    default:
      break;
  }
  // Both ends belong to the range: 799 matches here, 800 goes to the next test.
  if (code >= 700 && code <= 799) return "service-specific error";
  if (code >= 800 && code <= 899) return "vendor-specific error";
  return "error";
}

}  // namespace korvane_cli
