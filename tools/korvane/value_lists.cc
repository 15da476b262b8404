// value_lists.cc - reading action responses and property sets.
#include "value_lists.h"

#include "xml_doc.h"

namespace korvane_cli {
namespace {

// Turns parsed device documents into ordered name and value pairs, and digs the error text out of
// a fault document. The depth-first search takes the first match and looks no deeper than level 8,
// counting the start node as 0.
YDOM_Node *FindElement(YDOM_Node *node, const char *name, int depth) {
  if (node == nullptr || depth > 8) return nullptr;
  if (LocalName(node) == name) return node;
  for (YDOM_Node *c : ElementChildren(node))
    if (YDOM_Node *found = FindElement(c, name, depth + 1)) return found;
  return nullptr;
}

}  // namespace

NamedValues ReadActionResponse(YDOM_Document *response) {
  NamedValues values;
  for (YDOM_Node *arg : ElementChildren(RootElement(response))) {
    if (values.size() == kMaxValues) break;
    values.emplace_back(LocalName(arg), RawText(arg));
  }
  return values;
}

NamedValues ReadPropertySet(YDOM_Document *propertySet) {
  NamedValues values;
  for (YDOM_Node *property : Children(RootElement(propertySet), "property")) {
    for (YDOM_Node *variable : ElementChildren(property)) {
      // Leaves both loops at once; a break would end only the inner one and go on to the next
      // property.
      if (values.size() == kMaxValues) return values;
      values.emplace_back(LocalName(variable), RawText(variable));
    }
  }
  return values;
}

std::string ReadErrorDescription(YDOM_Document *doc) {
  if (doc == nullptr) return std::string();
  YDOM_Node *error = FindElement(RootElement(doc), "UPnPError", 0);
  return ChildText(error, "errorDescription");
}

}  // namespace korvane_cli
