// check_html.cc - the HTML report: one page, its style inline, nothing
// fetched.  The summary and the failures come first, then warnings, then the
// device's tree, then every result by area.
#include <algorithm>

#include "check_report.h"
#include "check_xml.h"

namespace korvane_cli {
namespace check {
namespace {

const char kStyle[] = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222;background:#fafafa}
h1{font-size:1.4em;margin:0 0 .3em} h2{font-size:1.15em;margin:1.4em 0 .4em}
.summary span{display:inline-block;padding:.25em .7em;margin-right:.4em;border-radius:4px;font-weight:600;color:#fff}
.s-pass{background:#2e7d32}.s-warn{background:#b26a00}.s-fail{background:#c62828}.s-skip{background:#757575}
table{border-collapse:collapse;width:100%;background:#fff}
td,th{border-bottom:1px solid #ddd;padding:.3em .5em;text-align:left;vertical-align:top}
th{background:#eee} td.st{font-weight:700;width:4em}
tr.fail td.st{color:#c62828} tr.warn td.st{color:#b26a00} tr.pass td.st{color:#2e7d32} tr.skip td.st{color:#757575}
tr.fail{background:#fdecea} code{font-size:.92em;word-break:break-all} td.id code{white-space:nowrap;word-break:normal}
ul.tree{list-style:none;padding-left:1.2em} ul.tree li{margin:.15em 0}
.verdict-fail{color:#c62828}.verdict-ok{color:#2e7d32}
)";

std::string E(const std::string &s) { return XmlEscape(s); }

std::string Row(const Result &r) {
  return std::string("<tr class=\"") + StatusWord(r.status) + "\"><td class=\"st\">" +
         StatusWord(r.status) + "</td><td class=\"id\"><code>" + E(r.id) + "</code></td><td>" +
         E(r.message) + "</td><td><code>" + E(r.where) + "</code></td><td>" + E(Rule(r.id).clause) +
         "</td></tr>\n";
}

std::string Table(const std::vector<const Result *> &rows, const std::string &id) {
  std::string out = "<table id=\"" + id +
                    "\"><tr><th>status</th><th>rule</th><th>what was expected and seen</th>"
                    "<th>where</th><th>clause</th></tr>\n";
  for (const Result *r : rows) out += Row(*r);
  return out + "</table>\n";
}

void Tree(const CheckDevice &d, std::string &out) {
  out += "<li><b>" + E(d.friendly_name.empty() ? "(no name)" : d.friendly_name) + "</b> <code>" +
         E(d.device_type) + "</code> <code>" + E(d.udn) + "</code>";
  out += "<ul class=\"tree\">";
  for (const CheckService &s : d.services) {
    out +=
        "<li>service <code>" + E(s.service_id) + "</code> <code>" + E(s.service_type) + "</code>";
    if (!s.actions.empty() || !s.variables.empty()) {
      out += "<ul class=\"tree\">";
      for (const CheckAction &a : s.actions) {
        out += "<li>action <b>" + E(a.name) + "</b>(";
        bool first = true;
        for (const CheckArgument &g : a.arguments) {
          out += (first ? "" : ", ") + std::string(g.out ? "out " : "in ") + E(g.name);
          first = false;
        }
        out += ")</li>";
      }
      for (const CheckVariable &v : s.variables)
        out += "<li>variable <b>" + E(v.name) + "</b> " + E(v.data_type) +
               (v.send_events ? " (evented)" : "") + "</li>";
      out += "</ul>";
    }
    out += "</li>";
  }
  for (const CheckDevice &e : d.devices) Tree(e, out);
  out += "</ul></li>";
}

}  // namespace

std::string HtmlReport(const Results &results, const DeviceModel &model) {
  const int pass = results.Count(Status::kPass), warn = results.Count(Status::kWarn),
            fail = results.Count(Status::kFail), skip = results.Count(Status::kSkip);
  const std::string name =
      model.root.friendly_name.empty() ? model.location : model.root.friendly_name;
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\">"
      "<title>korvane check: " +
      E(name) + "</title><style>" + kStyle + "</style></head><body>\n";
  out += "<h1>korvane check: " + E(name) + "</h1>\n<p><code>" + E(model.location) + "</code>";
  if (!model.server.empty()) out += " &mdash; " + E(model.server);
  out += "</p>\n<p id=\"verdict\" class=\"" + std::string(fail ? "verdict-fail" : "verdict-ok") +
         "\"><b>" +
         (fail ? std::to_string(fail) + " rule" + (fail == 1 ? "" : "s") + " failed"
               : std::string("No rule failed")) +
         "</b></p>\n";
  out += "<p class=\"summary\"><span class=\"s-pass\">" + std::to_string(pass) +
         " pass</span><span class=\"s-warn\">" + std::to_string(warn) +
         " warn</span><span class=\"s-fail\">" + std::to_string(fail) +
         " fail</span><span class=\"s-skip\">" + std::to_string(skip) + " skip</span></p>\n";
  for (Status st : {Status::kFail, Status::kWarn}) {
    std::vector<const Result *> rows;
    for (const Result &r : results.all())
      if (r.status == st) rows.push_back(&r);
    if (rows.empty()) continue;
    out += std::string("<h2>") + (st == Status::kFail ? "Failures" : "Warnings") + "</h2>\n";
    out += Table(rows, st == Status::kFail ? "failures" : "warnings");
  }
  if (model.read) {
    out += "<h2>Device</h2>\n<ul class=\"tree\" id=\"tree\">";
    Tree(model.root, out);
    out += "</ul>\n";
  }
  out += "<h2>All rules</h2>\n";
  std::vector<const Result *> rows;
  for (const std::string &area : Areas())
    for (const Result &r : results.all())
      if (r.area == area) rows.push_back(&r);
  out += Table(rows, "all");
  out += "</body></html>\n";
  return out;
}

}  // namespace check
}  // namespace korvane_cli
