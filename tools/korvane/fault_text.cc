// fault_text.cc - standard UPnP control error codes.
#include "fault_text.h"

#include "result.hpp"

namespace korvane_cli {

std::string StandardFaultText(int code) { return korvane::fault_text(code); }

}  // namespace korvane_cli
