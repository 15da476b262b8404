// check_soap.cc - the soap rules: actions without in arguments, an unknown
// action, missing and extra arguments, the fault form, QueryStateVariable,
// and with --invasive the actions with in arguments.
#include "check_soap.h"

#include <algorithm>
#include <set>

#include "check_values.h"
#include "check_xml.h"

namespace korvane_cli {
namespace check {
namespace {

constexpr char kEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr char kEncoding[] = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr char kControlNs[] = "urn:schemas-upnp-org:control-1-0";
constexpr char kUnknownAction[] = "KorvaneCheckNoSuchAction";
constexpr char kExtraArgument[] = "KorvaneCheckExtraArgument";

// True when the attribute name of element is in the envelope namespace
// (by its namespace, or by the envelope's own prefix).
bool EnvelopeAttribute(YDOM_Node *element, const char *name) {
  // The namespace lookup settles the usual case. The loop below is the fallback for when it does
  // not give the envelope namespace, and compares prefixes as written.
  if (AttributeNamespace(element, name) == kEnvelopeNs) return true;
  const char *prefix = ydomNode_getPrefix(element);
  for (YDOM_Node *a = element->firstAttribute; a != nullptr; a = a->nextSibling) {
    const char *qname = ydomNode_getNodeName(a);
    if (qname == nullptr || ElementName(a) != name) continue;
    const std::string q = qname;
    const size_t colon = q.find(':');
    // The first attribute with the right local name decides. On an element with prefix s,
    // "s:encodingStyle" gives true, while a bare "encodingStyle" has no colon and gives false,
    // because an unprefixed attribute does not take its element's namespace.
    return colon != std::string::npos && prefix != nullptr && q.substr(0, colon) == prefix;
  }
  return false;
}

std::string Describe(const SoapOutcome &o) {
  if (!o.http.ok()) return o.http.error;
  if (o.fault) return o.http.status_line + ", UPnPError " + std::to_string(o.error_code);
  return o.http.status_line;
}

// The grade of a refusal that must be 402 (or 401 for an unknown action).
void GradeRefusal(Results &r, const char *id, const SoapOutcome &o, int code,
                  const std::string &what, const std::string &where) {
  // The transport has to be tested first: without an answer, fault is still false, and the next
  // branch would report the call as accepted.
  if (!o.http.ok()) {
    r.Fail(id, what + ": " + o.http.error, where);
  } else if (!o.fault) {
    r.Fail(id,
           what + " was accepted: " + o.http.status_line + ", expected UPnPError " +
               std::to_string(code),
           where);
  } else if (o.error_code != code) {
    // The device did refuse, only with another code, so this is a warning; accepting the call is
    // the failure.
    r.Warn(id,
           what + " gave UPnPError " + std::to_string(o.error_code) + ", expected " +
               std::to_string(code),
           where);
  } else {
    r.Pass(id, what + " gave UPnPError " + std::to_string(code), where);
  }
}

// Runs the SOAP rules for one service. The calls leave their faults in faults_ and their envelope
// counts in the members below, and Faults grades both afterwards. It keeps references to the
// context and the service, so both must outlive it.
class ServiceSoap {
 public:
  ServiceSoap(CheckContext &ctx, CheckService &s)
      : ctx_(ctx), r_(ctx.results), s_(s), where_(s.control_url) {}

  // Faults has to follow ReadOnly, Unknown and Invalid, because it grades what those three
  // collected. Query comes after it and reports under its own id alone; its answers are not
  // counted in the fault and envelope rules.
  void Run() {
    for (const CheckAction &a : s_.actions)
      if (!a.HasIn()) ReadOnly(a);
    if (!responses_) r_.Skip("soap.response", "no action without in arguments", where_);
    Unknown();
    Invalid();
    Faults();
    Query();
  }

 private:
  // Calls an action that needs no input and grades the answer in steps: transport and body, fault,
  // status, response element, then the out arguments. The first three return on failure, while a
  // wrong element name or namespace is reported and the arguments are still compared. Values that
  // pass the name check are kept in known_values for InvasiveCalls.
  void ReadOnly(const CheckAction &a) {
    const std::string where = where_ + " " + a.name;
    const SoapOutcome o = SoapCall(ctx_, s_.control_url, s_.service_type, a.name, {});
    ++responses_;
    Envelope(o, where);
    if (!o.http.ok() || !o.body_problem.empty()) {
      r_.Fail(
          "soap.response",
          "expected " + a.name + "Response, found " + (o.http.ok() ? o.body_problem : o.http.error),
          where);
      return;
    }
    if (o.fault) {
      faults_.push_back(o);
      r_.Warn("soap.response",
              "answered UPnPError " + std::to_string(o.error_code) + " instead of " + a.name +
                  "Response",
              where);
      return;
    }
    if (o.http.status != 200) {
      r_.Fail("soap.response", "expected 200, found " + o.http.status_line, where);
      return;
    }
    if (o.response_name != a.name + "Response" || o.response_ns != s_.service_type) {
      r_.Fail("soap.response",
              "expected <" + a.name + "Response> in namespace " + s_.service_type + ", found <" +
                  o.response_name + "> in \"" + o.response_ns + "\"",
              where);
    } else {
      r_.Pass("soap.response", a.name + "Response in " + s_.service_type, where);
    }
    std::vector<std::string> expected;
    for (const CheckArgument &g : a.arguments)
      if (g.out) expected.push_back(g.name);
    std::vector<std::string> got;
    for (const auto &v : o.values) got.push_back(v.first);
    // Compares names and order together, so expected A, B against found B, A fails. The return
    // below is also what lets the later loop index o.values by the positions in expected, since
    // both lists then have the same length.
    if (got != expected) {
      auto join = [](const std::vector<std::string> &l) {
        std::string out;
        for (const std::string &x : l) out += (out.empty() ? "" : ", ") + x;
        return out.empty() ? std::string("none") : out;
      };
      r_.Fail("soap.out-arguments",
              "expected out arguments " + join(expected) + ", found " + join(got), where);
      return;
    }
    std::string problem;
    for (size_t i = 0; i < expected.size(); ++i) {
      const CheckArgument *g = nullptr;
      for (const CheckArgument &x : a.arguments)
        if (x.name == expected[i]) g = &x;
      const CheckVariable *v = g ? s_.Variable(g->related) : nullptr;
      // The related variable is not in the state table, which scpd.related-variable has already
      // reported; there is no type to check the value against.
      if (v == nullptr) continue;
      // Stored under the variable's name, not the argument's, so that InvasiveCalls can find the
      // current value from an in argument of another action. It is stored before the value is
      // judged, so an invalid one is kept as well.
      s_.known_values[v->name] = o.values[i].second;
      const std::string p = ValueProblem(*v, o.values[i].second);
      if (!p.empty() && problem.empty())
        problem = expected[i] + " \"" + o.values[i].second.substr(0, 80) + "\" " + p;
    }
    if (!problem.empty()) {
      r_.Fail("soap.out-arguments", problem, where);
    } else {
      r_.Pass("soap.out-arguments", std::to_string(expected.size()) + " out arguments in order",
              where);
    }
  }

  // Reports a bad envelope at once but leaves the pass to Faults, so that a service gets one pass
  // instead of one per call. An answer that is missing or has an unusable body is not counted, and
  // its envelope is not graded here.
  void Envelope(const SoapOutcome &o, const std::string &where) {
    if (!o.http.ok() || !o.body_problem.empty()) return;
    if (!o.envelope_problem.empty()) {
      envelopeFailed_ = true;
      r_.Fail("soap.envelope", o.envelope_problem, where);
    }
    ++envelopes_;
  }

  void Unknown() {
    const SoapOutcome o = SoapCall(ctx_, s_.control_url, s_.service_type, kUnknownAction, {});
    Envelope(o, where_ + " " + kUnknownAction);
    if (o.fault) faults_.push_back(o);
    GradeRefusal(r_, "soap.unknown-action", o, 401,
                 std::string("the unknown action ") + kUnknownAction, where_);
  }

  // Tries at most two calls, both expected to give 402: the first action without in arguments is
  // sent an extra one, and the first action with in arguments is sent none. Each break ends the
  // search after one sample. The results share an id and differ in their where text.
  void Invalid() {
    bool tried = false;
    for (const CheckAction &a : s_.actions) {
      if (a.HasIn()) continue;
      const SoapOutcome o =
          SoapCall(ctx_, s_.control_url, s_.service_type, a.name, {{kExtraArgument, "1"}});
      Envelope(o, where_ + " " + a.name);
      if (o.fault) faults_.push_back(o);
      GradeRefusal(r_, "soap.invalid-arguments", o, 402,
                   a.name + " with the extra argument " + kExtraArgument, where_ + " " + a.name);
      tried = true;
      break;
    }
    for (const CheckAction &a : s_.actions) {
      if (!a.HasIn()) continue;
      const SoapOutcome o = SoapCall(ctx_, s_.control_url, s_.service_type, a.name, {});
      Envelope(o, where_ + " " + a.name);
      if (o.fault) faults_.push_back(o);
      GradeRefusal(r_, "soap.invalid-arguments", o, 402, a.name + " without its in arguments",
                   where_ + " " + a.name);
      tried = true;
      break;
    }
    if (!tried) r_.Skip("soap.invalid-arguments", "the service has no actions", where_);
  }

  // One result covers the faults of all earlier calls; if several are malformed, the message
  // describes the last. The envelope pass is given here too, but only if at least one answer was
  // counted and none failed.
  void Faults() {
    if (faults_.empty()) {
      r_.Skip("soap.fault-form", "the service gave no fault", where_);
    } else {
      std::string problem;
      for (const SoapOutcome &f : faults_)
        if (!f.fault_problem.empty()) problem = f.fault_problem;
      if (!problem.empty()) {
        r_.Fail("soap.fault-form", problem, where_);
      } else {
        r_.Pass("soap.fault-form",
                std::to_string(faults_.size()) + " faults: 500, s:Client, UPnPError", where_);
      }
    }
    if (envelopes_ > 0 && !envelopeFailed_)
      r_.Pass("soap.envelope",
              std::to_string(envelopes_) + " answers with a SOAP 1.1 envelope and encodingStyle",
              where_);
  }

  // Asks for each variable in turn and warns at most once, quoting the first problem. A value of
  // the wrong type still counts as answered, so the message can read "3 of 3 answered" followed by
  // a complaint. A service without variables gets no result.
  void Query() {
    std::string problem;
    int answered = 0;
    for (const CheckVariable &v : s_.variables) {
      const SoapOutcome o =
          SoapCall(ctx_, s_.control_url, kControlNs, "QueryStateVariable", {{"varName", v.name}});
      if (!o.http.ok() || o.fault || o.http.status != 200 || !o.body_problem.empty()) {
        if (problem.empty())
          problem = v.name + ": " + (o.body_problem.empty() ? Describe(o) : o.body_problem);
        continue;
      }
      if (o.response_name != "QueryStateVariableResponse" || o.values.size() != 1) {
        if (problem.empty())
          problem = v.name + ": expected <QueryStateVariableResponse> with one <return>, found <" +
                    o.response_name + ">";
        continue;
      }
      const std::string p = ValueProblem(v, o.values[0].second);
      if (!p.empty() && problem.empty())
        problem = v.name + ": \"" + o.values[0].second.substr(0, 80) + "\" " + p;
      ++answered;
    }
    if (s_.variables.empty()) return;
    if (!problem.empty()) {
      r_.Warn("soap.query-state-variable",
              std::to_string(answered) + " of " + std::to_string(s_.variables.size()) +
                  " answered; " + problem,
              where_);
    } else {
      r_.Pass("soap.query-state-variable",
              "all " + std::to_string(s_.variables.size()) + " variables answered", where_);
    }
  }

  CheckContext &ctx_;
  Results &r_;
  CheckService &s_;
  std::string where_;
  std::vector<SoapOutcome> faults_;
  int responses_ = 0;
  int envelopes_ = 0;
  bool envelopeFailed_ = false;
};

// Candidate values of an in argument, best first.
std::vector<std::string> Candidates(const CheckVariable &v) {
  // Order matters, because InvasiveCalls takes the first entry, or the first that differs from the
  // current value. A variable with default 5 and range 0 to 10 gives 5, 0, 10.
  std::vector<std::string> out;
  if (v.has_default) out.push_back(v.default_value);
  for (const std::string &a : v.allowed) out.push_back(a);
  if (v.has_range) {
    out.push_back(v.minimum);
    out.push_back(v.maximum);
  }
  if (v.data_type == "boolean") {
    out.push_back("0");
    out.push_back("1");
  }
  // The two fallbacks apply only when the description offers nothing. Other types, such as dates,
  // can end with an empty list, which makes InvasiveCalls skip the action.
  if (out.empty() && IsNumericType(v.data_type)) out.push_back("0");
  if (out.empty() && v.data_type == "string") out.push_back("");
  return out;
}

}  // namespace

// Builds the request, sends it and sorts what is wrong with the answer into separate fields,
// leaving the grading to the callers. Check http.ok() and then body_problem before the rest: when
// either shows a failure, the function returned early and the response fields still hold their
// defaults. An envelope problem does not stop the reading.
SoapOutcome SoapCall(CheckContext &ctx, const std::string &controlUrl,
                     const std::string &serviceType, const std::string &action,
                     const ArgumentValues &arguments) {
  std::string args;
  // Arguments are written in the order given, which is the order of the action's declaration when
  // InvasiveCalls builds the list. Values are escaped so that a & or < in one cannot break the
  // XML.
  for (const auto &a : arguments)
    args += "<" + a.first + ">" + XmlEscape(a.second) + "</" + a.first + ">";
  const std::string body = std::string("<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"") +
                           kEnvelopeNs + "\" s:encodingStyle=\"" + kEncoding +
                           "\"><s:Body><u:" + action + " xmlns:u=\"" + XmlEscape(serviceType) +
                           "\">" + args + "</u:" + action + "></s:Body></s:Envelope>\r\n";
  SoapOutcome o;
  o.http = ctx.http.Exchange("POST", controlUrl,
                             {{"CONTENT-TYPE", "text/xml; charset=\"utf-8\""},
                              {"SOAPACTION", "\"" + serviceType + "#" + action + "\""}},
                             body, ctx.settings.timeout);
  if (!o.http.ok()) return o;
  Xml doc = ParseXmlText(o.http.body);
  if (!doc) {
    o.body_problem = o.http.status_line + " with a body that is not well-formed XML";
    return o;
  }
  YDOM_Node *env = DocumentElement(doc.get());
  if (ElementName(env) != "Envelope" || ElementNamespace(env) != kEnvelopeNs) {
    o.envelope_problem = "expected <Envelope> in " + std::string(kEnvelopeNs) + ", found <" +
                         ElementName(env) + "> in \"" + ElementNamespace(env) + "\"";
  } else {
    bool present = false;
    const std::string style = AttributeValue(env, "encodingStyle", &present);
    // The attribute must be there, hold the encoding URI exactly and belong to the envelope
    // namespace; a right value on an unqualified attribute is still a problem.
    if (!present || style != kEncoding || !EnvelopeAttribute(env, "encodingStyle"))
      o.envelope_problem = std::string("expected the envelope's encodingStyle=\"") + kEncoding +
                           "\" in its namespace, found " +
                           (present ? "\"" + style + "\"" : std::string("none"));
  }
  const std::vector<YDOM_Node *> bodies = Elements(env, "Body");
  if (bodies.size() != 1) {
    o.body_problem = "expected one <Body>, found " + std::to_string(bodies.size());
    return o;
  }
  YDOM_Node *first = FirstElement(bodies[0], nullptr);
  if (first == nullptr) {
    o.body_problem = "an empty <Body>";
    return o;
  }
  o.response_name = ElementName(first);
  o.response_ns = ElementNamespace(first);
  // An element called Fault in another namespace is read as an ordinary response, and the name
  // checks of the callers then reject it.
  if (o.response_name == "Fault" && o.response_ns == kEnvelopeNs) {
    o.fault = true;
    const std::string code = ChildValue(first, "faultcode");
    const std::string text = ChildValue(first, "faultstring");
    YDOM_Node *error = FirstElement(FirstElement(first, "detail"), "UPnPError");
    const std::string errorCode = ChildValue(error, "errorCode");
    // atoi gives 0 for a missing or non-numeric code. It would read "402x" as 402, so the chain
    // below also requires that errorCode consists of digits.
    o.error_code = std::atoi(errorCode.c_str());
    // Only the first deviation is kept. The faultcode test looks at the last 7 characters, so any
    // prefix will do: "s:Client" passes, "s:Server" does not, and "Client" is too short. The
    // length test comes first because size() - 7 would wrap around on a shorter text.
    if (o.http.status != 500) {
      o.fault_problem = "a fault with status " + o.http.status_line + ", expected 500";
    } else if (code.size() < 7 || code.compare(code.size() - 7, 7, ":Client") != 0) {
      o.fault_problem = "faultcode \"" + code + "\", expected s:Client";
    } else if (text != "UPnPError") {
      o.fault_problem = "faultstring \"" + text + "\", expected UPnPError";
    } else if (error == nullptr || ElementNamespace(error) != kControlNs) {
      o.fault_problem = std::string("expected detail/UPnPError in ") + kControlNs;
    } else if (errorCode.empty() ||
               errorCode.find_first_not_of("0123456789") != std::string::npos) {
      o.fault_problem = "errorCode \"" + errorCode + "\" is not a number";
    }
    return o;
  }
  for (YDOM_Node *c : Elements(first, nullptr))
    o.values.emplace_back(ElementName(c), ElementRawText(c));
  return o;
}

// Needs CheckScpds to have run. Services without a description that could be read are passed over
// silently, since their scpd rules have already failed.
void CheckSoap(CheckContext &ctx) {
  for (CheckDevice *d : ctx.model.AllDevices())
    for (CheckService &s : d->services) {
      if (!s.scpd_read) continue;
      if (s.control_url.empty()) {
        ctx.results.Skip("soap.response", "no usable controlURL", d->udn + " " + s.service_id);
        continue;
      }
      ServiceSoap(ctx, s).Run();
    }
}

// Calls the actions with in arguments, which may change the device's state, so it does nothing
// unless the invasive setting is on. invasive_done is set before the first call, so a second run
// does not repeat them. Run CheckSoap first: it fills known_values, and without those no old value
// can be put back.
void InvasiveCalls(CheckContext &ctx, CheckService &s) {
  if (!ctx.settings.invasive || s.invasive_done || s.control_url.empty() || !s.scpd_read) return;
  s.invasive_done = true;
  Results &r = ctx.results;
  for (const CheckAction &a : s.actions) {
    if (!a.HasIn()) continue;
    const std::string where = s.control_url + " " + a.name;
    ArgumentValues values, restore;
    bool restorable = false;
    std::string missing;
    for (const CheckArgument &g : a.arguments) {
      if (g.out) continue;
      const CheckVariable *v = s.Variable(g.related);
      const std::vector<std::string> c = v ? Candidates(*v) : std::vector<std::string>();
      if (c.empty()) {
        missing = g.name;
        break;
      }
      // v cannot be null here, because a null variable gives an empty candidate list and leaves
      // the loop above.
      const auto known = v ? s.known_values.find(v->name) : s.known_values.end();
      std::string chosen = c[0];
      if (known != s.known_values.end()) {
        // Prefers a value that differs from the current one, so that the call really changes
        // something. For a boolean last read as 0 the candidates 0, 1 give 1; restore gets 0 and
        // the action becomes restorable. If no candidate differs, the first is sent.
        for (const std::string &x : c)
          if (x != known->second) {
            chosen = x;
            break;
          }
        restore.emplace_back(g.name, known->second);
        restorable = restorable || known->second != chosen;
      } else {
        // The old value is unknown, so the restoring call repeats the value just sent; the action
        // still needs a value for this argument.
        restore.emplace_back(g.name, chosen);
      }
      values.emplace_back(g.name, chosen);
    }
    if (!missing.empty()) {
      r.Skip("soap.invasive-call", "no default or allowed value for " + missing, where);
      continue;
    }
    const SoapOutcome o = SoapCall(ctx, s.control_url, s.service_type, a.name, values);
    std::string sent;
    for (const auto &v : values) sent += (sent.empty() ? "" : ", ") + v.first + "=" + v.second;
    if (!o.http.ok() || !o.body_problem.empty()) {
      r.Fail("soap.invasive-call", sent + ": " + (o.http.ok() ? o.body_problem : o.http.error),
             where);
    } else if (o.fault) {
      r.Warn("soap.invasive-call",
             sent + ": refused with UPnPError " + std::to_string(o.error_code), where);
    } else if (o.response_name != a.name + "Response" || o.response_ns != s.service_type) {
      r.Fail("soap.invasive-call",
             sent + ": expected <" + a.name + "Response> in " + s.service_type + ", found <" +
                 o.response_name + "> in \"" + o.response_ns + "\"",
             where);
    } else {
      std::string names, expected;
      for (const auto &v : o.values) names += (names.empty() ? "" : ", ") + v.first;
      for (const CheckArgument &g : a.arguments)
        if (g.out) expected += (expected.empty() ? "" : ", ") + g.name;
      // Wrong out arguments are filed under soap.out-arguments, and the call itself still passes,
      // because the action was carried out and answered by name.
      if (names != expected) {
        r.Fail("soap.out-arguments",
               sent + ": expected out arguments " + (expected.empty() ? "none" : expected) +
                   ", found " + (names.empty() ? "none" : names),
               where);
      }
      r.Pass("soap.invasive-call", sent + ": " + a.name + "Response", where);
      // Repeats the same action with the values read earlier, but only after an accepted call that
      // changed at least one of them.
      if (restorable) SoapCall(ctx, s.control_url, s.service_type, a.name, restore);
    }
  }
}

}  // namespace check
}  // namespace korvane_cli
