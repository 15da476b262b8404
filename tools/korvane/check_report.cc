// check_report.cc - text and JSON output of the check.
#include "check_report.h"

#include <algorithm>

namespace korvane_cli {
namespace check {
namespace {

// Turns a finished result list into JSON objects or aligned text, with totals at the end of both.
// PrintResults walks Areas() on the outside and the results on the inside, so output is grouped by
// area while each group keeps the order of recording. Clauses are looked up through Rule() while
// printing, since a Result carries just its id.
std::string Upper(const char *word) {
  std::string s = word;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

}  // namespace

void PrintResults(Output &output, const Results &results, const std::string &location) {
  const int pass = results.Count(Status::kPass), warn = results.Count(Status::kWarn),
            fail = results.Count(Status::kFail), skip = results.Count(Status::kSkip);
  if (output.json()) {
    // A result whose area is missing from Areas() is printed in neither form, yet still enters the
    // totals.
    for (const std::string &area : Areas())
      for (const Result &r : results.all()) {
        if (r.area != area) continue;
        Json o;
        o["kind"] = "rule";
        o["id"] = r.id;
        o["area"] = r.area;
        o["status"] = StatusWord(r.status);
        o["message"] = r.message;
        o["where"] = r.where;
        o["clause"] = Rule(r.id).clause;
        output.Object(o);
      }
    Json s;
    s["kind"] = "summary";
    s["pass"] = pass;
    s["warn"] = warn;
    s["fail"] = fail;
    s["skip"] = skip;
    s["location"] = location;
    output.Object(s);
    return;
  }
  // The widest id over all areas, so columns line up across groups and the subtraction below
  // cannot wrap: with ssdp.ext (8) and ssdp.max-age (12), the first gets 4 spaces.
  size_t width = 0;
  for (const Result &r : results.all()) width = std::max(width, r.id.size());
  for (const std::string &area : Areas()) {
    bool header = false;
    for (const Result &r : results.all()) {
      if (r.area != area) continue;
      if (!header) {
        output.Line(output.Bold(area));
        header = true;
      }
      std::string id = r.id;
      id.append(width - id.size(), ' ');
      std::string line =
          "  " + Upper(StatusWord(r.status)) + "  " + id + "  " + Printable(r.message);
      if (!r.where.empty()) line += "  [" + Printable(r.where) + "]";
      // What is wrong says which clause it breaks.
      if (r.status == Status::kFail || r.status == Status::kWarn)
        line += "  (" + std::string(Rule(r.id).clause) + ")";
      output.Line(line);
    }
  }
  // Only failures turn the verdict to FAIL; a run with warnings, or with no results at all, reads
  // OK.
  output.Line(std::string(fail > 0 ? "FAIL" : "OK") + ": " + std::to_string(pass) + " pass, " +
              std::to_string(warn) + " warn, " + std::to_string(fail) + " fail, " +
              std::to_string(skip) + " skip  (" + Printable(location) + ")");
}

}  // namespace check
}  // namespace korvane_cli
