// scpd.cc - reading service descriptions.
#include "scpd.h"

#include <strings.h>

#include "errors.h"
#include "http_fetch.h"

namespace korvane_cli {

// Copies a service description out of its XML into plain structs: FetchScpd downloads the
// document, ParseScpd checks the root and reads the action list and the state table into strings,
// so the result does not depend on the document. An argument holds only the name of its state
// variable; Variable() resolves that later with an exact, case-sensitive search. The pointer it
// returns leads into the vector, so it holds only while that Scpd lives unchanged.
const StateVariable *Scpd::Variable(const std::string &name) const {
  for (const StateVariable &v : state_variables)
    if (v.name == name) return &v;
  return nullptr;
}

Scpd ParseScpd(YDOM_Document *doc, const std::string &url) {
  YDOM_Node *root = RootElement(doc);
  if (root == nullptr || LocalName(root) != "scpd")
    throw DeviceError("bad-response", url + " is not a service description");
  Scpd scpd;
  for (YDOM_Node *a : Children(Child(root, "actionList"), "action")) {
    Action action;
    action.name = ChildText(a, "name");
    for (YDOM_Node *g : Children(Child(a, "argumentList"), "argument")) {
      Argument arg;
      arg.name = ChildText(g, "name");
      // A direction other than "out", compared without case, leaves this false, which means "in".
      arg.out = strcasecmp(ChildText(g, "direction").c_str(), "out") == 0;
      arg.retval = Child(g, "retval") != nullptr;
      arg.related_state_variable = ChildText(g, "relatedStateVariable");
      action.arguments.push_back(arg);
    }
    scpd.actions.push_back(action);
  }
  for (YDOM_Node *s : Children(Child(root, "serviceStateTable"), "stateVariable")) {
    StateVariable v;
    v.name = ChildText(s, "name");
    v.data_type = ChildText(s, "dataType");
    YDOM_Node *def = Child(s, "defaultValue");
    // Presence is kept apart from the text, so an empty default differs from none.
    v.has_default = def != nullptr;
    v.default_value = Text(def);
    // sendEvents defaults to yes.
    const std::string events = Attribute(s, "sendEvents");
    v.send_events = events.empty() || strcasecmp(events.c_str(), "yes") == 0;
    for (YDOM_Node *value : Children(Child(s, "allowedValueList"), "allowedValue"))
      v.allowed_values.push_back(Text(value));
    if (YDOM_Node *range = Child(s, "allowedValueRange")) {
      v.range.present = true;
      v.range.minimum = ChildText(range, "minimum");
      v.range.maximum = ChildText(range, "maximum");
      v.range.step = ChildText(range, "step");
    }
    scpd.state_variables.push_back(v);
  }
  return scpd;
}

Scpd FetchScpd(const std::string &url, int timeoutSeconds) {
  if (url.empty()) throw DeviceError("bad-response", "the service has no SCPDURL");
  XmlDocument doc = FetchXml(url, timeoutSeconds);
  return ParseScpd(doc.get(), url);
}

}  // namespace korvane_cli
