// check_scpd.cc - the service description rules, for every service of
// every device: the document and its namespace, the state table, the
// actions' arguments (related variable, direction, order), data types,
// allowed values and ranges, defaults and sendEvents.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "check_context.h"
#include "check_values.h"
#include "check_xml.h"

namespace korvane_cli {
namespace check {
namespace {

constexpr char kServiceNs[] = "urn:schemas-upnp-org:service-1-0";

// One result per rule per service: failures as found, and a pass when a
// rule found nothing wrong.
class ServiceRules {
 public:
  ServiceRules(Results &results, std::string where) : results_(results), where_(std::move(where)) {}
  // Records the id before reporting, so that PassRest knows the rule already has a result. One
  // rule may report several failures for a service, such as two variables with bad data types.
  // Warn records its id too, so a warning also rules out a later pass.
  void Fail(const std::string &id, const std::string &message) {
    failed_.insert(id);
    results_.Fail(id, message, where_);
  }
  void Warn(const std::string &id, const std::string &message) {
    failed_.insert(id);
    results_.Warn(id, message, where_);
  }
  // Call this last, once the readers have reported. It adds a pass for each listed id that is not
  // in failed_; an id left out of the list gets no pass even when nothing went wrong.
  void PassRest(const std::vector<std::pair<const char *, std::string>> &passes) {
    for (const auto &p : passes)
      if (failed_.count(p.first) == 0) results_.Pass(p.first, p.second, where_);
  }

 private:
  Results &results_;
  std::string where_;
  std::set<std::string> failed_;
};

// Accepts text that strtod consumes to its last character: "2.5" gives 2.5, while "10px" stops at
// the p and is refused. Empty text is refused first, because strtod would leave end at the
// terminator and the last test would take it for a number. *v is written even when a bad tail
// makes the result false.
bool ParseNumber(const std::string &text, double *v) {
  if (text.empty()) return false;
  char *end = nullptr;
  *v = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

// Fills s.variables from the state table, with each problem reported under its own rule id. A
// faulty variable is still appended, so that arguments naming it are not reported as unresolved
// too. The list is not cleared first, so reading the same service twice would list its variables
// twice.
void ReadVariables(YDOM_Node *root, CheckService &s, ServiceRules &rules) {
  YDOM_Node *table = FirstElement(root, "serviceStateTable");
  const std::vector<YDOM_Node *> nodes = Elements(table, "stateVariable");
  if (nodes.empty())
    rules.Fail("scpd.state-table", "expected at least one stateVariable, found none");
  std::set<std::string> names;
  for (YDOM_Node *n : nodes) {
    CheckVariable v;
    v.name = ChildValue(n, "name");
    v.data_type = ChildValue(n, "dataType");
    bool hasSend = false;
    const std::string send = AttributeValue(n, "sendEvents", &hasSend);
    const std::string label = "variable " + (v.name.empty() ? std::string("(no name)") : v.name);
    if (v.name.empty()) rules.Fail("scpd.state-table", "a stateVariable has no name");
    if (!v.name.empty() && !names.insert(v.name).second)
      rules.Fail("scpd.state-table", label + " is declared twice");
    if (hasSend && send != "yes" && send != "no")
      rules.Fail("scpd.send-events",
                 label + ": sendEvents must be yes or no, found \"" + send + "\"");
    // A missing sendEvents counts as yes, the UPnP default. A malformed value such as "true" has
    // been reported above and counts as no.
    v.send_events = !hasSend || send == "yes";
    const bool known = IsUpnpDataType(v.data_type);
    if (!known)
      rules.Fail("scpd.data-type",
                 label + ": dataType \"" + v.data_type + "\" is not a UPnP data type");
    YDOM_Node *list = FirstElement(n, "allowedValueList");
    if (list != nullptr) {
      for (YDOM_Node *a : Elements(list, "allowedValue")) v.allowed.push_back(ElementRawText(a));
      if (v.data_type != "string")
        rules.Fail("scpd.allowed-list-type",
                   label + ": allowedValueList on a " + v.data_type + " (only strings take one)");
      if (v.allowed.empty())
        rules.Fail("scpd.allowed-list-type", label + ": allowedValueList without allowedValue");
    }
    YDOM_Node *range = FirstElement(n, "allowedValueRange");
    if (range != nullptr) {
      v.has_range = true;
      v.minimum = ChildValue(range, "minimum");
      v.maximum = ChildValue(range, "maximum");
      v.step = ChildValue(range, "step");
      // An unknown data type already failed scpd.data-type, so the range is not blamed on it as
      // well; its bounds are still compared as numbers.
      if (known && !IsNumericType(v.data_type)) {
        rules.Fail("scpd.range", label + ": allowedValueRange on a " + v.data_type);
      } else {
        double lo = 0, hi = 0, step = 0;
        const bool loOk = ParseNumber(v.minimum, &lo), hiOk = ParseNumber(v.maximum, &hi);
        if (!loOk || !hiOk) {
          rules.Fail("scpd.range", label + ": minimum \"" + v.minimum + "\" and maximum \"" +
                                       v.maximum + "\" must be numbers");
        } else if (lo > hi) {
          rules.Fail("scpd.range",
                     label + ": minimum " + v.minimum + " is above maximum " + v.maximum);
        } else {
          for (const std::string *bound : {&v.minimum, &v.maximum}) {
            const std::string p = TypeProblem(v.data_type, *bound);
            if (!p.empty()) rules.Fail("scpd.range", label + ": bound " + *bound + " " + p);
          }
          // The step is optional. When given, it must be above zero and no larger than the span:
          // for 0 to 10, a step of 10 passes and 20 fails. When minimum equals maximum the span is
          // 0 and the size test is left out, since no positive step could meet it.
          if (!v.step.empty()) {
            if (!ParseNumber(v.step, &step) || step <= 0) {
              rules.Fail("scpd.range", label + ": step \"" + v.step + "\" is not positive");
            } else if (hi > lo && step > hi - lo) {
              rules.Fail("scpd.range", label + ": step " + v.step + " is larger than the range " +
                                           v.minimum + " to " + v.maximum);
            }
          }
        }
      }
    }
    YDOM_Node *def = FirstElement(n, "defaultValue");
    if (def != nullptr) {
      v.has_default = true;
      v.default_value = ElementRawText(def);
      // ValueProblem gets v itself, so the allowed list and the range must be filled in by now.
      // With an unknown data type the default is stored unchecked.
      const std::string p = known ? ValueProblem(v, v.default_value) : std::string();
      if (!p.empty())
        rules.Fail("scpd.default-value", label + ": defaultValue \"" + v.default_value + "\" " + p);
    }
    s.variables.push_back(v);
  }
}

// Fills s.actions and checks the arguments against the state table. It must run after
// ReadVariables, because s.Variable searches the list built there; run earlier, it would report
// each relatedStateVariable as missing. Missing and repeated names are filed under
// scpd.state-table, like those of variables.
void ReadActions(YDOM_Node *root, CheckService &s, ServiceRules &rules) {
  std::set<std::string> actionNames;
  for (YDOM_Node *an : Elements(FirstElement(root, "actionList"), "action")) {
    CheckAction a;
    a.name = ChildValue(an, "name");
    const std::string label = "action " + (a.name.empty() ? std::string("(no name)") : a.name);
    if (a.name.empty()) rules.Fail("scpd.state-table", "an action has no name");
    if (!a.name.empty() && !actionNames.insert(a.name).second)
      rules.Fail("scpd.state-table", label + " is declared twice");
    std::set<std::string> argNames;
    bool seenOut = false;
    for (YDOM_Node *gn : Elements(FirstElement(an, "argumentList"), "argument")) {
      CheckArgument g;
      g.name = ChildValue(gn, "name");
      g.direction = ChildValue(gn, "direction");
      g.related = ChildValue(gn, "relatedStateVariable");
      g.retval = FirstElement(gn, "retval") != nullptr;
      const std::string glabel = label + " argument " + g.name;
      if (g.name.empty()) rules.Fail("scpd.state-table", label + ": an argument has no name");
      if (!g.name.empty() && !argNames.insert(g.name).second)
        rules.Fail("scpd.state-table", glabel + " is declared twice");
      if (g.direction != "in" && g.direction != "out")
        rules.Fail("scpd.direction",
                   glabel + ": direction must be in or out, found \"" + g.direction + "\"");
      g.out = g.direction == "out";
      // seenOut is updated only after these two tests, so here it speaks of earlier arguments.
      // With the directions out, in the second argument fails; with out, out the second fails only
      // if it carries retval.
      if (g.direction == "in" && seenOut)
        rules.Fail("scpd.argument-order", glabel + ": an in argument after an out argument");
      if (g.retval && (!g.out || (seenOut)))
        rules.Fail("scpd.argument-order", glabel + ": retval must be the first out argument");
      if (g.out) seenOut = true;
      if (s.Variable(g.related) == nullptr)
        rules.Fail("scpd.related-variable",
                   glabel + ": relatedStateVariable \"" + g.related + "\" names no state variable");
      a.arguments.push_back(g);
    }
    s.actions.push_back(a);
  }
}

// Works in stages: fetch, parse, root element, specVersion, then the tables. A missing URL, failed
// fetch or failed parse returns at once and leaves scpd_read as it was, since there is nothing to
// examine. A wrong namespace or version is reported, but reading goes on.
void CheckOne(CheckContext &ctx, CheckService &s, const std::string &udn) {
  Results &r = ctx.results;
  const std::string where = s.scpd_url.empty() ? udn + " " + s.service_id : s.scpd_url;
  if (s.scpd_url.empty()) {
    r.Fail("scpd.fetch", "the service " + s.service_id + " has no usable SCPDURL", where);
    return;
  }
  const HttpAnswer a = ctx.http.Exchange("GET", s.scpd_url, {}, "", ctx.settings.timeout);
  if (!a.ok() || a.status != 200 || a.body.empty()) {
    r.Fail("scpd.fetch",
           "expected 200 with the service description, found " + (a.ok() ? a.status_line : a.error),
           where);
    return;
  }
  r.Pass("scpd.fetch", a.status_line + ", " + std::to_string(a.body.size()) + " bytes", where);
  Xml doc = ParseXmlText(a.body);
  if (!doc) {
    r.Fail("scpd.well-formed", "not well-formed XML", where);
    return;
  }
  r.Pass("scpd.well-formed", "well-formed XML", where);
  YDOM_Node *root = DocumentElement(doc.get());
  const std::string ns = ElementNamespace(root);
  if (ElementName(root) != "scpd" || ns != kServiceNs) {
    r.Fail("scpd.namespace",
           std::string("expected <scpd xmlns=\"") + kServiceNs + "\">, found <" +
               ElementName(root) + "> in namespace \"" + ns + "\"",
           where);
  } else {
    r.Pass("scpd.namespace", std::string("<scpd> in ") + kServiceNs, where);
  }
  YDOM_Node *version = FirstElement(root, "specVersion");
  const std::string major = ChildValue(version, "major"), minor = ChildValue(version, "minor");
  if (major == "1" && minor == "0") {
    r.Pass("scpd.architecture-version", "specVersion 1.0", where);
  } else if (major == "1" && !minor.empty()) {
    r.Warn("scpd.architecture-version", "expected specVersion 1.0, found 1." + minor, where);
  } else {
    r.Fail("scpd.architecture-version",
           "expected specVersion 1.0, found \"" + major + "." + minor + "\"", where);
  }
  ServiceRules rules(r, where);
  ReadVariables(root, s, rules);
  ReadActions(root, s, rules);
  // Set even when rules failed: CheckSoap and InvasiveCalls take it to mean that the lists have
  // been read, not that they are right.
  s.scpd_read = true;
  size_t args = 0;
  for (const CheckAction &x : s.actions) args += x.arguments.size();
  const std::string counts = std::to_string(s.actions.size()) + " actions, " +
                             std::to_string(args) + " arguments, " +
                             std::to_string(s.variables.size()) + " variables";
  rules.PassRest({{"scpd.state-table", counts},
                  {"scpd.related-variable", "every relatedStateVariable exists"},
                  {"scpd.direction", "every direction is in or out"},
                  {"scpd.argument-order", "in arguments come first"},
                  {"scpd.data-type", "every dataType is a UPnP data type"},
                  {"scpd.allowed-list-type", "allowedValueList only on strings"},
                  {"scpd.range", "every allowedValueRange is sane"},
                  {"scpd.default-value", "every defaultValue is valid"},
                  {"scpd.send-events", "sendEvents values are yes or no"}});
}

}  // namespace

// Run this before CheckSoap, which passes over services whose scpd_read is not set. The services
// are taken by reference, so what CheckOne reads stays in ctx.model for the later rules.
void CheckScpds(CheckContext &ctx) {
  for (CheckDevice *d : ctx.model.AllDevices())
    for (CheckService &s : d->services) CheckOne(ctx, s, d->udn);
}

bool CheckAction::HasIn() const {
  return std::any_of(arguments.begin(), arguments.end(),
                     [](const CheckArgument &a) { return !a.out; });
}

// Exact, case-sensitive search in which the first of two equal names wins. Returns null when none
// matches. The pointer leads into variables and goes stale when that vector grows.
const CheckVariable *CheckService::Variable(const std::string &name) const {
  for (const CheckVariable &v : variables)
    if (v.name == name) return &v;
  return nullptr;
}

const CheckAction *CheckService::Action(const std::string &name) const {
  for (const CheckAction &a : actions)
    if (a.name == name) return &a;
  return nullptr;
}

// Lists the root and then the embedded devices depth first, with a stack instead of recursion.
// Children are pushed in reverse so that the first one is popped first: a root holding A and B,
// with A holding C, gives root, A, C, B. The pointers lead into the model and go stale if a
// devices list changes.
std::vector<const CheckDevice *> DeviceModel::AllDevices() const {
  std::vector<const CheckDevice *> out;
  std::vector<const CheckDevice *> stack{&root};
  while (!stack.empty()) {
    const CheckDevice *d = stack.back();
    stack.pop_back();
    out.push_back(d);
    for (auto it = d->devices.rbegin(); it != d->devices.rend(); ++it) stack.push_back(&*it);
  }
  return out;
}

std::vector<CheckDevice *> DeviceModel::AllDevices() {
  std::vector<CheckDevice *> out;
  std::vector<CheckDevice *> stack{&root};
  while (!stack.empty()) {
    CheckDevice *d = stack.back();
    stack.pop_back();
    out.push_back(d);
    for (auto it = d->devices.rbegin(); it != d->devices.rend(); ++it) stack.push_back(&*it);
  }
  return out;
}

}  // namespace check
}  // namespace korvane_cli
