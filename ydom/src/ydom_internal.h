// ydom_internal.h - helpers shared by the document and element families.
#ifndef KORVANE_YDOM_INTERNAL_H
#define KORVANE_YDOM_INTERNAL_H

#include "ydom.h"

namespace ydom {

// A new heap node of the given type named with a copy of name (elements
// also get tagName), a copy of value when not null, and, with split set,
// the name split into prefix and localName and a copy of namespaceURI.
// ownerDocument is doc (which may be null).  Null when out of memory.
YDOM_Node *NewNamedNode(YDOM_Document *doc, int type, const char *name, const char *value,
                        const char *namespaceURI, bool split);

// The elements of the subtree at start (start included) in document order
// whose nodeName equals tagName ("*": all); null when none match.
YDOM_NodeList *ElementsByTagName(YDOM_Node *start, const char *tagName);

// As ElementsByTagName, matching namespaceURI and localName ("*": any).
YDOM_NodeList *ElementsByTagNameNS(YDOM_Node *start, const char *namespaceURI,
                                   const char *localName);

}  // namespace ydom

#endif  // KORVANE_YDOM_INTERNAL_H
