// scpd.h - a service description: its actions with their arguments and its
// state variables with data type, default, allowed values or range.  The
// model and its reading are the C++ layer's (korvane/scpd.hpp); the tool
// adds the download and its errors.
#ifndef KORVANE_CLI_SCPD_H
#define KORVANE_CLI_SCPD_H

#include <string>

#include "scpd.hpp"
#include "xml_doc.h"

namespace korvane_cli {

using StateVariable = korvane::StateVariable;
using Argument = korvane::ArgumentInfo;
using Action = korvane::ActionInfo;
using Scpd = korvane::Scpd;

// Reads a service description; throws a device error when the document is
// not one.
Scpd ParseScpd(YDOM_Document *doc, const std::string &url);
// Downloads and reads the service description at url.
Scpd FetchScpd(const std::string &url, int timeoutSeconds);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_SCPD_H
