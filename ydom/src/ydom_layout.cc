// ydom_layout.cc - compile-time checks of the public record layouts.
//
// The records of ydom.h cross the exported interface field by field, so
// their order, sizes and offsets are part of the ABI.  These assertions stop
// the build when a change would move a field.
#include <cstddef>
#include <cstdint>

#include "ydom.h"

namespace {

// Pins the field offsets, record sizes and numeric constants of ydom.h with assertions that are
// evaluated while compiling and leave nothing to run. Offsets are counted in units of one pointer,
// so the same lines hold for 4-byte and 8-byte pointers. Adding, reordering or resizing a field
// fails the build here, and such a change then also concerns programs built against the old
// layout.
constexpr std::size_t kPtr = sizeof(void *);

static_assert(sizeof(int32_t) == 4, "32-bit node type");
static_assert(offsetof(YDOM_Node, nodeName) == 0, "YDOM_Node.nodeName");
static_assert(offsetof(YDOM_Node, nodeValue) == kPtr, "YDOM_Node.nodeValue");
static_assert(offsetof(YDOM_Node, nodeType) == 2 * kPtr, "YDOM_Node.nodeType");
// nodeType fills a whole pointer slot whatever its own width: with 8-byte pointers it starts at 16
// and namespaceURI at 24, with 4-byte pointers at 8 and 12.
static_assert(offsetof(YDOM_Node, namespaceURI) == 3 * kPtr, "YDOM_Node.namespaceURI");
static_assert(offsetof(YDOM_Node, prefix) == 4 * kPtr, "YDOM_Node.prefix");
static_assert(offsetof(YDOM_Node, localName) == 5 * kPtr, "YDOM_Node.localName");
static_assert(offsetof(YDOM_Node, parentNode) == 6 * kPtr, "YDOM_Node.parentNode");
static_assert(offsetof(YDOM_Node, firstChild) == 7 * kPtr, "YDOM_Node.firstChild");
static_assert(offsetof(YDOM_Node, previousSibling) == 8 * kPtr, "YDOM_Node.previousSibling");
static_assert(offsetof(YDOM_Node, nextSibling) == 9 * kPtr, "YDOM_Node.nextSibling");
static_assert(offsetof(YDOM_Node, firstAttribute) == 10 * kPtr, "YDOM_Node.firstAttribute");
static_assert(offsetof(YDOM_Node, ownerDocument) == 11 * kPtr, "YDOM_Node.ownerDocument");
static_assert(sizeof(YDOM_Node) == 12 * kPtr, "YDOM_Node size");

// With the node as first member, a pointer to one of these records and a pointer to its node hold
// the same address, which the casts in ydom_node.cc rely on.
static_assert(offsetof(YDOM_Document, n) == 0, "YDOM_Document.n");
static_assert(sizeof(YDOM_Document) == sizeof(YDOM_Node), "YDOM_Document size");
static_assert(offsetof(YDOM_Element, n) == 0, "YDOM_Element.n");
static_assert(offsetof(YDOM_Element, tagName) == sizeof(YDOM_Node), "YDOM_Element.tagName");
static_assert(sizeof(YDOM_Element) == sizeof(YDOM_Node) + kPtr, "YDOM_Element size");
static_assert(offsetof(YDOM_Attr, n) == 0, "YDOM_Attr.n");
static_assert(offsetof(YDOM_Attr, ownerElement) == sizeof(YDOM_Node), "YDOM_Attr.ownerElement");
static_assert(sizeof(YDOM_Attr) == sizeof(YDOM_Node) + kPtr, "YDOM_Attr size");
static_assert(offsetof(YDOM_CDATASection, n) == 0, "YDOM_CDATASection.n");
static_assert(sizeof(YDOM_CDATASection) == sizeof(YDOM_Node), "YDOM_CDATASection size");

static_assert(offsetof(YDOM_NodeList, nodeItem) == 0, "YDOM_NodeList.nodeItem");
static_assert(offsetof(YDOM_NodeList, next) == kPtr, "YDOM_NodeList.next");
static_assert(sizeof(YDOM_NodeList) == 2 * kPtr, "YDOM_NodeList size");
static_assert(offsetof(YDOM_NamedNodeMap, nodeItem) == 0, "YDOM_NamedNodeMap.nodeItem");
static_assert(offsetof(YDOM_NamedNodeMap, next) == kPtr, "YDOM_NamedNodeMap.next");
static_assert(sizeof(YDOM_NamedNodeMap) == 2 * kPtr, "YDOM_NamedNodeMap size");

// The width of an enum is the compiler's choice, and options such as -fshort-enums would shrink
// it.
static_assert(sizeof(enum YDOM_NODE_TYPE) == 4, "node type is 32-bit");
static_assert(YDOM_ELEMENT_NODE == 1 && YDOM_ATTRIBUTE_NODE == 2 && YDOM_TEXT_NODE == 3 &&
                  YDOM_CDATA_SECTION_NODE == 4 && YDOM_PROCESSING_INSTRUCTION_NODE == 7 &&
                  YDOM_DOCUMENT_NODE == 9,
              "W3C node type numbering");
// The exported functions return these codes as plain int, so callers may have the numbers compiled
// in.
static_assert(YDOM_ERR_SYNTAX == 12 && YDOM_ERR_NAMESPACE == 14 && YDOM_ERR_NO_MEMORY == 102 &&
                  YDOM_ERR_INVALID_PARAMETER == 105 && YDOM_ERR_FAILED == 106,
              "result code values");

}  // namespace
