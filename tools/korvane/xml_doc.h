// xml_doc.h - small helpers over the library's DOM for reading UPnP
// documents: an owning document pointer, child elements by local name
// (prefixes and namespaces are not looked at, as devices differ there), and
// the text of an element.  The reading rules are the C++ layer's
// (korvane/xml.hpp); these are the tool's names for them.
#ifndef KORVANE_CLI_XML_DOC_H
#define KORVANE_CLI_XML_DOC_H

#include <memory>
#include <string>
#include <vector>

#include <upnp.h>

#include "xml.hpp"

namespace korvane_cli {

using XmlDocument = korvane::detail::DocumentPtr;

// Parses text; null when it is not well-formed XML.
XmlDocument ParseXml(const std::string &text);

// The first element child of the document.
YDOM_Node *RootElement(YDOM_Document *doc);
// The local name of an element (the part after a prefix).
std::string LocalName(YDOM_Node *node);
// The first element child of parent with that local name, or null.
YDOM_Node *Child(YDOM_Node *parent, const char *name);
// Every element child of parent with that local name, in order.
std::vector<YDOM_Node *> Children(YDOM_Node *parent, const char *name);
// Every element child of parent, in order.
std::vector<YDOM_Node *> ElementChildren(YDOM_Node *parent);
// The text and CDATA content directly inside element, with surrounding
// white space removed; empty for a null element.
std::string Text(YDOM_Node *element);
// The same without removing white space (values of arguments and events).
std::string RawText(YDOM_Node *element);
// Text(Child(parent, name)).
std::string ChildText(YDOM_Node *parent, const char *name);
// The value of the attribute with that local name, or empty.
std::string Attribute(YDOM_Node *element, const char *name);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_XML_DOC_H
