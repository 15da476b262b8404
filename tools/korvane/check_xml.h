// check_xml.h - reading XML for the checker with the library's DOM: the
// same helpers as the rest of the tool needs, plus the namespace of each
// element, which the checker must see.
#ifndef KORVANE_CLI_CHECK_XML_H
#define KORVANE_CLI_CHECK_XML_H

#include <memory>
#include <string>
#include <vector>

#include <upnp.h>

namespace korvane_cli {
namespace check {

struct XmlFree {
  void operator()(YDOM_Document *doc) const { ydomDocument_free(doc); }
};
using Xml = std::unique_ptr<YDOM_Document, XmlFree>;

// Null when text is not well-formed.
Xml ParseXmlText(const std::string &text);
YDOM_Node *DocumentElement(YDOM_Document *doc);
std::string ElementName(YDOM_Node *node);       // local name
std::string ElementNamespace(YDOM_Node *node);  // namespace URI, or empty
std::vector<YDOM_Node *> Elements(YDOM_Node *parent, const char *name = nullptr);
YDOM_Node *FirstElement(YDOM_Node *parent, const char *name);
std::string ElementText(YDOM_Node *node);     // trimmed
std::string ElementRawText(YDOM_Node *node);  // as it is
std::string ChildValue(YDOM_Node *parent, const char *name);
// The attribute of that local name; *present tells whether there is one.
std::string AttributeValue(YDOM_Node *node, const char *name, bool *present = nullptr);
// The namespace URI of an attribute with that local name, or empty.
std::string AttributeNamespace(YDOM_Node *node, const char *name);

// Escapes &, <, >, " for element text and attribute values.
std::string XmlEscape(const std::string &text);

}  // namespace check
}  // namespace korvane_cli

#endif  // KORVANE_CLI_CHECK_XML_H
