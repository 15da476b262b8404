// check_report.h - how "korvane check" prints its results: text grouped by
// area with a summary line, one JSON object per rule and a summary object,
// or a self-contained HTML page with the device's tree and every result,
// failures first.
#ifndef KORVANE_CLI_CHECK_REPORT_H
#define KORVANE_CLI_CHECK_REPORT_H

#include <string>

#include "check_model.h"
#include "check_rules.h"
#include "output.h"

namespace korvane_cli {
namespace check {

// Prints results (text or JSON, as output is set up).
void PrintResults(Output &output, const Results &results, const std::string &location);
// The HTML page.
std::string HtmlReport(const Results &results, const DeviceModel &model);

}  // namespace check
}  // namespace korvane_cli

#endif  // KORVANE_CLI_CHECK_REPORT_H
