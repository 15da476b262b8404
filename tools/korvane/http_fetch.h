// http_fetch.h - downloads a description or service description within the
// tool's time budget and parses it.
//
// Uses the library's HTTP client (UpnpOpenHttpGet, UpnpReadHttpGet), which
// takes a time budget per call: the whole download shares --timeout.  The
// body is bounded (4 MiB); a status other than 200, a body that is not XML,
// a closed connection or the end of the budget are device errors naming
// the URL.  Ctrl-C or SIGTERM during a download ends the process at once.
#ifndef KORVANE_CLI_HTTP_FETCH_H
#define KORVANE_CLI_HTTP_FETCH_H

#include <string>

#include "xml_doc.h"

namespace korvane_cli {

constexpr size_t kMaxDocumentSize = 4 * 1024 * 1024;

// The body of url.  Throws a ToolError.
std::string FetchText(const std::string &url, int timeoutSeconds);
// The body of url parsed as XML.  Throws a ToolError.
XmlDocument FetchXml(const std::string &url, int timeoutSeconds);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_HTTP_FETCH_H
