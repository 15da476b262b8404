/*
 * ydom.h - the XML document object model of the Korvane library.
 *
 * C99 and C++ compatible.  A document is a tree of plain records linked by
 * pointers, parsed from text (ydomParseBuffer, ydomLoadDocument), built and
 * changed with the functions below and printed back to text
 * (ydomPrintDocument, ydomNodetoString and their siblings).
 *
 * Ownership:
 *   - A document owns its whole tree; ydomDocument_free releases it.
 *   - A node linked into no tree belongs to whoever created or detached it
 *     and is released with ydomNode_free (or one of its aliases
 *     ydomElement_free, ydomAttr_free, ydomCDATASection_free,
 *     ydomDocument_free, which all do the same).  ydomNode_free releases the
 *     node, its children and attributes, and every node that follows it in
 *     its sibling chain; a node freed while still in a list is cut out of
 *     that list together with its later siblings.
 *   - Strings returned by getters belong to the node and stay valid until
 *     the node changes them or is freed.  They are read-only: the nodes of
 *     a parsed document share one copy of each name, namespace URI and
 *     value that repeats.  Strings returned by the printers
 *     and by ydomCloneDOMString belong to the caller, released with
 *     ydomFreeDOMString.
 *   - Node lists and named node maps returned by queries belong to the
 *     caller (ydomNodeList_free, ydomNamedNodeMap_free); they only refer to
 *     nodes and never own them.
 *   - Records set up by the caller with the _init functions are the
 *     caller's own storage: they may be given to the getters, searches,
 *     printers and clone and passed as an owner document, but never to a
 *     function that changes, links, unlinks or frees nodes.  Only nodes
 *     made by this library are changed, linked and freed.
 *
 * Threads: the DOM takes no locks.  A document and every node, list and map
 * made from it are used by one thread at a time.  Different documents may be
 * parsed, built and printed on different threads at once; the replacement
 * character of ydomRelaxParser is process-wide and meant to be set once
 * before parsing starts.
 *
 * Every function accepts null pointers without crashing: a getter returns
 * null (or 0), an operation returning a code returns
 * YDOM_ERR_INVALID_PARAMETER.  Text arguments are copied.
 */
#ifndef KORVANE_YDOM_H
#define KORVANE_YDOM_H

#include <stdint.h>

#include "korvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A heap-allocated, NUL-terminated byte string (UTF-8 for parsed text). */
typedef char *DOMString;

/* Node types (the W3C DOM numbering).  The library creates elements,
 * attributes, text, CDATA sections and documents; the printer also writes
 * processing instructions. */
enum YDOM_NODE_TYPE {
  YDOM_INVALID_NODE = 0,
  YDOM_ELEMENT_NODE = 1,
  YDOM_ATTRIBUTE_NODE = 2,
  YDOM_TEXT_NODE = 3,
  YDOM_CDATA_SECTION_NODE = 4,
  YDOM_ENTITY_REFERENCE_NODE = 5,
  YDOM_ENTITY_NODE = 6,
  YDOM_PROCESSING_INSTRUCTION_NODE = 7,
  YDOM_COMMENT_NODE = 8,
  YDOM_DOCUMENT_NODE = 9,
  YDOM_DOCUMENT_TYPE_NODE = 10,
  YDOM_DOCUMENT_FRAGMENT_NODE = 11,
  YDOM_NOTATION_NODE = 12
};

/* Result codes (1 to 14 are the W3C DOM exception codes). */
enum YDOM_RESULT_CODE {
  YDOM_SUCCESS = 0,
  YDOM_ERR_INDEX_SIZE = 1,           /* index beyond the current length */
  YDOM_ERR_HIERARCHY_REQUEST = 3,    /* child not allowed under this parent */
  YDOM_ERR_WRONG_DOCUMENT = 4,       /* nodes of different owner documents */
  YDOM_ERR_INVALID_CHARACTER = 5,    /* a name fails the XML name test */
  YDOM_ERR_NOT_FOUND = 8,            /* reference node not where it must be */
  YDOM_ERR_NOT_SUPPORTED = 9,        /* a document cannot be imported */
  YDOM_ERR_INUSE_ATTRIBUTE = 10,     /* attribute already owned by an element */
  YDOM_ERR_SYNTAX = 12,              /* malformed XML text */
  YDOM_ERR_NAMESPACE = 14,           /* reserved prefix with the wrong URI */
  YDOM_ERR_NO_SUCH_FILE = 101,       /* a file to parse cannot be opened */
  YDOM_ERR_NO_MEMORY = 102,          /* an allocation failed */
  YDOM_END_OF_INPUT = 104,           /* parser internal; never returned */
  YDOM_ERR_INVALID_PARAMETER = 105,  /* a required argument is null/empty */
  YDOM_ERR_FAILED = 106              /* failed for another reason */
};

/*
 * The record behind every node kind.  Fields, in this fixed order:
 *   nodeName        element/attribute: qualified name as written;
 *                   "#document", "#text", "#cdata-section" for the others
 *   nodeValue       attribute value, text or CDATA content; null for
 *                   elements and documents unless set
 *   nodeType        one of YDOM_NODE_TYPE (32-bit signed)
 *   namespaceURI    namespace of an element or attribute, or null
 *   prefix          part of the qualified name before its first ':', or null
 *   localName       part after the first ':' (the whole name without one),
 *                   or null
 *   parentNode      parent in the child tree; null for documents, detached
 *                   nodes and attributes
 *   firstChild      first child
 *   previousSibling previous node of the child list (or attribute list)
 *   nextSibling     next node of the child list (or attribute list)
 *   firstAttribute  first attribute of an element; null for other kinds
 *   ownerDocument   document the node belongs to; a document made by
 *                   ydomDocument_createDocumentEx points to itself
 * Every string field is owned by the node (and may be shared with other
 * nodes of a parsed document).  The fields are for reading; change a tree
 * only through the functions below.
 */
typedef struct _YDOM_Node {
  DOMString nodeName;
  DOMString nodeValue;
  int32_t nodeType;
  DOMString namespaceURI;
  DOMString prefix;
  DOMString localName;
  struct _YDOM_Node *parentNode;
  struct _YDOM_Node *firstChild;
  struct _YDOM_Node *previousSibling;
  struct _YDOM_Node *nextSibling;
  struct _YDOM_Node *firstAttribute;
  struct _YDOM_Node *ownerDocument;
} YDOM_Node;

/* A document: the node alone, type YDOM_DOCUMENT_NODE, named "#document". */
typedef struct _YDOM_Document {
  YDOM_Node n;
} YDOM_Document;

/* An element: the node plus tagName, a second copy (owned by the element)
 * of the name given at creation. */
typedef struct _YDOM_Element {
  YDOM_Node n;
  DOMString tagName;
} YDOM_Element;

/* An attribute: the node plus the element whose attribute list holds it
 * (null while the attribute is free). */
typedef struct _YDOM_Attr {
  YDOM_Node n;
  struct _YDOM_Element *ownerElement;
} YDOM_Attr;

/* A CDATA section: the node alone, named "#cdata-section".  Text nodes are
 * plain YDOM_Node records named "#text". */
typedef struct _YDOM_CDATASection {
  YDOM_Node n;
} YDOM_CDATASection;

/* A node list: a singly linked chain of records referring to nodes.  The
 * empty list is the null pointer.  The records belong to the caller that
 * received the list; the nodes do not. */
typedef struct _YDOM_NodeList {
  YDOM_Node *nodeItem;
  struct _YDOM_NodeList *next;
} YDOM_NodeList;

/* A named node map of an element's attributes: a chain of records like a
 * node list; the empty map is one record whose nodeItem is null.  Length,
 * item and name lookup walk the element's attribute list from the map's
 * first attribute, so attributes added later are seen through the map. */
typedef struct _YDOM_NamedNodeMap {
  YDOM_Node *nodeItem;
  struct _YDOM_NamedNodeMap *next;
} YDOM_NamedNodeMap;

/* ------------------------------------------------------------------------
 * Documents.  An ...Ex function returns a result code and hands the new
 * object out (the out-parameter is null on failure); the short form returns
 * the object or null.
 * ------------------------------------------------------------------------ */

/* Sets every field of the record to zero/null. */
KORVANE_API void ydomDocument_init(YDOM_Document *doc);
/* New empty document ("#document", type 9, ownerDocument itself). */
KORVANE_API int ydomDocument_createDocumentEx(YDOM_Document **doc);
KORVANE_API YDOM_Document *ydomDocument_createDocument(void);
/* New element named tagName (not checked), prefix/localName/namespaceURI
 * null.  The short form reports "Error %d\n" on failure. */
KORVANE_API int ydomDocument_createElementEx(YDOM_Document *doc,
                                             const char *tagName,
                                             YDOM_Element **rtElement);
KORVANE_API YDOM_Element *ydomDocument_createElement(YDOM_Document *doc,
                                                     const char *tagName);
/* New text node "#text" holding a copy of data. */
KORVANE_API int ydomDocument_createTextNodeEx(YDOM_Document *doc,
                                              const char *data,
                                              YDOM_Node **textNode);
KORVANE_API YDOM_Node *ydomDocument_createTextNode(YDOM_Document *doc,
                                                   const char *data);
/* New CDATA section "#cdata-section" holding a copy of data. */
KORVANE_API int ydomDocument_createCDATASectionEx(YDOM_Document *doc,
                                                  const char *data,
                                                  YDOM_CDATASection **cdNode);
KORVANE_API YDOM_CDATASection *ydomDocument_createCDATASection(
    YDOM_Document *doc, const char *data);
/* New attribute named name (neither checked nor split), no value. */
KORVANE_API int ydomDocument_createAttributeEx(YDOM_Document *doc,
                                               const char *name,
                                               YDOM_Attr **attrNode);
KORVANE_API YDOM_Attr *ydomDocument_createAttribute(YDOM_Document *doc,
                                                    const char *name);
/* New element with namespaceURI and the qualified name split into prefix
 * and localName.  Failures are reported with "Error %d\n". */
KORVANE_API int ydomDocument_createElementNSEx(YDOM_Document *doc,
                                               const char *namespaceURI,
                                               const char *qualifiedName,
                                               YDOM_Element **rtElement);
KORVANE_API YDOM_Element *ydomDocument_createElementNS(
    YDOM_Document *doc, const char *namespaceURI, const char *qualifiedName);
/* New attribute with namespaceURI and the qualified name split. */
KORVANE_API int ydomDocument_createAttributeNSEx(YDOM_Document *doc,
                                                 const char *namespaceURI,
                                                 const char *qualifiedName,
                                                 YDOM_Attr **attrNode);
KORVANE_API YDOM_Attr *ydomDocument_createAttributeNS(
    YDOM_Document *doc, const char *namespaceURI, const char *qualifiedName);
/* Elements of the subtree (the start node included) whose nodeName equals
 * tagName ("*" matches all), in document order; null when none match. */
KORVANE_API YDOM_NodeList *ydomDocument_getElementsByTagName(
    YDOM_Document *doc, const char *tagName);
/* Elements whose namespaceURI and localName match ("*" matches any). */
KORVANE_API YDOM_NodeList *ydomDocument_getElementsByTagNameNS(
    YDOM_Document *doc, const char *namespaceURI, const char *localName);
/* First element named tagName in pre-order over the start node, its
 * descendants and its following siblings with theirs; the match is on the
 * name, not on any attribute. */
KORVANE_API YDOM_Element *ydomDocument_getElementById(YDOM_Document *doc,
                                                      const char *tagName);
/* Copies importNode (deep or not) into doc: the copy and its child tree get
 * doc as owner document.  A document cannot be imported. */
KORVANE_API int ydomDocument_importNode(YDOM_Document *doc,
                                        YDOM_Node *importNode, int deep,
                                        YDOM_Node **rtNode);
/* Frees the document and its whole tree (null ignored). */
KORVANE_API void ydomDocument_free(YDOM_Document *doc);

/* ------------------------------------------------------------------------
 * Nodes.  Getters return the named field, or null (0) for a null node.
 * ------------------------------------------------------------------------ */

KORVANE_API const char *ydomNode_getNodeName(YDOM_Node *nodeptr);
KORVANE_API const char *ydomNode_getNodeValue(YDOM_Node *nodeptr);
/* Replaces the value with a copy of newNodeValue (null: no value). */
KORVANE_API int ydomNode_setNodeValue(YDOM_Node *nodeptr,
                                      const char *newNodeValue);
KORVANE_API unsigned short ydomNode_getNodeType(YDOM_Node *nodeptr);
KORVANE_API YDOM_Node *ydomNode_getParentNode(YDOM_Node *nodeptr);
/* New list of the children in order (the null list when there are none). */
KORVANE_API YDOM_NodeList *ydomNode_getChildNodes(YDOM_Node *nodeptr);
KORVANE_API YDOM_Node *ydomNode_getFirstChild(YDOM_Node *nodeptr);
KORVANE_API YDOM_Node *ydomNode_getLastChild(YDOM_Node *nodeptr);
KORVANE_API YDOM_Node *ydomNode_getPreviousSibling(YDOM_Node *nodeptr);
KORVANE_API YDOM_Node *ydomNode_getNextSibling(YDOM_Node *nodeptr);
/* New map of an element's attributes; null when the node is no element. */
KORVANE_API YDOM_NamedNodeMap *ydomNode_getAttributes(YDOM_Node *nodeptr);
KORVANE_API YDOM_Document *ydomNode_getOwnerDocument(YDOM_Node *nodeptr);
KORVANE_API const char *ydomNode_getNamespaceURI(YDOM_Node *nodeptr);
KORVANE_API const char *ydomNode_getPrefix(YDOM_Node *nodeptr);
KORVANE_API const char *ydomNode_getLocalName(YDOM_Node *nodeptr);
/* Links newChild before refChild (null refChild: appends). */
KORVANE_API int ydomNode_insertBefore(YDOM_Node *nodeptr, YDOM_Node *newChild,
                                      YDOM_Node *refChild);
/* Puts newChild in the place of oldChild; oldChild is handed out through
 * returnNode, or freed when returnNode is null. */
KORVANE_API int ydomNode_replaceChild(YDOM_Node *nodeptr, YDOM_Node *newChild,
                                      YDOM_Node *oldChild,
                                      YDOM_Node **returnNode);
/* Unlinks oldChild; it is handed out through returnNode (links cleared), or
 * freed with its subtree when returnNode is null. */
KORVANE_API int ydomNode_removeChild(YDOM_Node *nodeptr, YDOM_Node *oldChild,
                                     YDOM_Node **returnNode);
/* Links newChild after the last child (moving it there if it is already a
 * child of nodeptr).  A child of another parent is unlinked there first. */
KORVANE_API int ydomNode_appendChild(YDOM_Node *nodeptr, YDOM_Node *newChild);
KORVANE_API int ydomNode_hasChildNodes(YDOM_Node *nodeptr);
/* A detached copy (no parent, siblings or owner document); an element's
 * attributes are always copied, its children when deep is non-zero. */
KORVANE_API YDOM_Node *ydomNode_cloneNode(YDOM_Node *nodeptr, int deep);
KORVANE_API int ydomNode_hasAttributes(YDOM_Node *nodeptr);
/* Frees the node, its subtree, its attributes and its later siblings. */
KORVANE_API void ydomNode_free(YDOM_Node *nodeptr);

/* ------------------------------------------------------------------------
 * Attributes and CDATA sections.
 * ------------------------------------------------------------------------ */

KORVANE_API void ydomAttr_free(YDOM_Attr *attrNode);
KORVANE_API void ydomCDATASection_init(YDOM_CDATASection *nodeptr);
KORVANE_API void ydomCDATASection_free(YDOM_CDATASection *nodeptr);

/* ------------------------------------------------------------------------
 * Elements.
 * ------------------------------------------------------------------------ */

KORVANE_API void ydomElement_init(YDOM_Element *element);
KORVANE_API const char *ydomElement_getTagName(YDOM_Element *element);
/* Value of the first attribute whose nodeName equals name, or null. */
KORVANE_API const char *ydomElement_getAttribute(YDOM_Element *element,
                                                 const char *name);
/* Sets (or adds) the attribute name to a copy of value; the name must pass
 * the XML name test (YDOM_ERR_INVALID_CHARACTER). */
KORVANE_API int ydomElement_setAttribute(YDOM_Element *element,
                                         const char *name, const char *value);
/* Clears the value of the first attribute named name (it stays listed). */
KORVANE_API int ydomElement_removeAttribute(YDOM_Element *element,
                                            const char *name);
KORVANE_API YDOM_Attr *ydomElement_getAttributeNode(YDOM_Element *element,
                                                    const char *name);
/* Adds newAttr, replacing an attribute of the same nodeName in its place;
 * the replaced one is handed out (or freed when rtAttr is null). */
KORVANE_API int ydomElement_setAttributeNode(YDOM_Element *element,
                                             YDOM_Attr *newAttr,
                                             YDOM_Attr **rtAttr);
/* Unlinks oldAttr (or an attribute equal to it) and hands it out. */
KORVANE_API int ydomElement_removeAttributeNode(YDOM_Element *element,
                                                YDOM_Attr *oldAttr,
                                                YDOM_Attr **rtAttr);
KORVANE_API YDOM_NodeList *ydomElement_getElementsByTagName(
    YDOM_Element *element, const char *tagName);
KORVANE_API const char *ydomElement_getAttributeNS(YDOM_Element *element,
                                                   const char *namespaceURI,
                                                   const char *localname);
KORVANE_API int ydomElement_setAttributeNS(YDOM_Element *element,
                                           const char *namespaceURI,
                                           const char *qualifiedName,
                                           const char *value);
KORVANE_API int ydomElement_removeAttributeNS(YDOM_Element *element,
                                              const char *namespaceURI,
                                              const char *localName);
KORVANE_API YDOM_Attr *ydomElement_getAttributeNodeNS(YDOM_Element *element,
                                                      const char *namespaceURI,
                                                      const char *localName);
/* As setAttributeNode, matching on localName and namespaceURI. */
KORVANE_API int ydomElement_setAttributeNodeNS(YDOM_Element *element,
                                               YDOM_Attr *newAttr,
                                               YDOM_Attr **rcAttr);
KORVANE_API YDOM_NodeList *ydomElement_getElementsByTagNameNS(
    YDOM_Element *element, const char *namespaceURI, const char *localName);
KORVANE_API int ydomElement_hasAttribute(YDOM_Element *element,
                                         const char *name);
KORVANE_API int ydomElement_hasAttributeNS(YDOM_Element *element,
                                           const char *namespaceURI,
                                           const char *localName);
KORVANE_API void ydomElement_free(YDOM_Element *element);

/* ------------------------------------------------------------------------
 * Node lists and named node maps (free releases the chain records only).
 * ------------------------------------------------------------------------ */

KORVANE_API YDOM_Node *ydomNodeList_item(YDOM_NodeList *nList,
                                         uint32_t index);
KORVANE_API uint32_t ydomNodeList_length(YDOM_NodeList *nList);
KORVANE_API void ydomNodeList_free(YDOM_NodeList *nList);

KORVANE_API uint32_t ydomNamedNodeMap_getLength(YDOM_NamedNodeMap *nnMap);
KORVANE_API YDOM_Node *ydomNamedNodeMap_item(YDOM_NamedNodeMap *nnMap,
                                             uint32_t index);
KORVANE_API YDOM_Node *ydomNamedNodeMap_getNamedItem(YDOM_NamedNodeMap *nnMap,
                                                     const char *name);
KORVANE_API void ydomNamedNodeMap_free(YDOM_NamedNodeMap *nnMap);

/* ------------------------------------------------------------------------
 * Printing.  Each returns a new string owned by the caller (free it with
 * ydomFreeDOMString), or null for a null node or when nothing was written.
 * Line breaks are "\r\n" (after a processing instruction "\n"); the
 * declaration is "<?xml version=\"1.0\"?>\r\n".  The print style puts a
 * line break after element tags; the toString style leaves the start and
 * end tag of the element handed to it without one.
 * ------------------------------------------------------------------------ */

KORVANE_API DOMString ydomPrintDocument(YDOM_Node *doc);
KORVANE_API DOMString ydomPrintNode(YDOM_Node *doc);
KORVANE_API DOMString ydomDocumenttoString(YDOM_Node *doc);
KORVANE_API DOMString ydomNodetoString(YDOM_Node *doc);

/* ------------------------------------------------------------------------
 * Parsing.
 * ------------------------------------------------------------------------ */

/* Sets the process-wide replacement character: characters and references
 * that are not allowed are replaced by it instead of failing the parse.
 * 0 restores strict parsing. */
KORVANE_API void ydomRelaxParser(char errorChar);
/* Parses a NUL-terminated text (UTF-8; a NUL ends it).  The document is
 * handed out on YDOM_SUCCESS only (the out-parameter is untouched on
 * failure).  Comments, processing instructions and the document type
 * declaration are skipped; whitespace alone between tags makes no node.
 * An element's namespaceURI follows the xmlns declarations in scope (its
 * own start tag included); parsed attributes get no namespace URI, and
 * only "xmlns:" attribute names are split into prefix and localName.
 * Faults are reported on standard output, one line per failing step. */
KORVANE_API int ydomParseBufferEx(const char *buffer, YDOM_Document **doc);
KORVANE_API YDOM_Document *ydomParseBuffer(const char *buffer);
/* Parses the content of a file (YDOM_ERR_NO_SUCH_FILE when it cannot be
 * opened, YDOM_ERR_SYNTAX when empty). */
KORVANE_API int ydomLoadDocumentEx(const char *xmlFile, YDOM_Document **doc);
KORVANE_API YDOM_Document *ydomLoadDocument(const char *xmlFile);

/* ------------------------------------------------------------------------
 * Strings.
 * ------------------------------------------------------------------------ */

/* A new copy of src (null for null), owned by the caller. */
KORVANE_API DOMString ydomCloneDOMString(const char *src);
/* Frees a string handed out by the library (null ignored). */
KORVANE_API void ydomFreeDOMString(DOMString buf);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_YDOM_H */
