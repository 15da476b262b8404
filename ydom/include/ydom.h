/**
 * \file
 * \brief ydom.h - the XML document object model of the Korvane library.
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

/** A heap-allocated, NUL-terminated byte string (UTF-8 for parsed text). */
typedef char *DOMString;

/** \brief Node types (the W3C DOM numbering).
 *
 * The library creates elements, attributes, text, CDATA sections and
 * documents; the printer also writes processing instructions. */
enum YDOM_NODE_TYPE {
  YDOM_INVALID_NODE = 0,                /**< No node (the type of a null node). */
  YDOM_ELEMENT_NODE = 1,                /**< An element (YDOM_Element). */
  YDOM_ATTRIBUTE_NODE = 2,              /**< An attribute (YDOM_Attr). */
  YDOM_TEXT_NODE = 3,                   /**< A text node, named "#text". */
  YDOM_CDATA_SECTION_NODE = 4,          /**< A CDATA section, named "#cdata-section". */
  YDOM_ENTITY_REFERENCE_NODE = 5,       /**< Not created by the library. */
  YDOM_ENTITY_NODE = 6,                 /**< Not created by the library. */
  YDOM_PROCESSING_INSTRUCTION_NODE = 7, /**< Not created by the library; printed. */
  YDOM_COMMENT_NODE = 8,                /**< Not created by the library. */
  YDOM_DOCUMENT_NODE = 9,               /**< A document (YDOM_Document), named "#document". */
  YDOM_DOCUMENT_TYPE_NODE = 10,         /**< Not created by the library. */
  YDOM_DOCUMENT_FRAGMENT_NODE = 11,     /**< Not created by the library. */
  YDOM_NOTATION_NODE = 12               /**< Not created by the library. */
};

/** \brief Result codes (1 to 14 are the W3C DOM exception codes). */
enum YDOM_RESULT_CODE {
  YDOM_SUCCESS = 0,                 /**< Success. */
  YDOM_ERR_INDEX_SIZE = 1,          /**< Index beyond the current length. */
  YDOM_ERR_HIERARCHY_REQUEST = 3,   /**< Child not allowed under this parent. */
  YDOM_ERR_WRONG_DOCUMENT = 4,      /**< Nodes of different owner documents. */
  YDOM_ERR_INVALID_CHARACTER = 5,   /**< A name fails the XML name test. */
  YDOM_ERR_NOT_FOUND = 8,           /**< Reference node not where it must be. */
  YDOM_ERR_NOT_SUPPORTED = 9,       /**< A document cannot be imported. */
  YDOM_ERR_INUSE_ATTRIBUTE = 10,    /**< Attribute already owned by an element. */
  YDOM_ERR_SYNTAX = 12,             /**< Malformed XML text. */
  YDOM_ERR_NAMESPACE = 14,          /**< Reserved prefix with the wrong URI. */
  YDOM_ERR_NO_SUCH_FILE = 101,      /**< A file to parse cannot be opened. */
  YDOM_ERR_NO_MEMORY = 102,         /**< An allocation failed. */
  YDOM_END_OF_INPUT = 104,          /**< Parser internal; never returned. */
  YDOM_ERR_INVALID_PARAMETER = 105, /**< A required argument is null/empty. */
  YDOM_ERR_FAILED = 106             /**< Failed for another reason. */
};

/**
 * \brief The record behind every node kind.
 *
 * The fields are in this fixed order.  Every string field is owned by the
 * node (and may be shared with other nodes of a parsed document).  The
 * fields are for reading; change a tree only through the functions below.
 */
typedef struct _YDOM_Node {
  /** Element or attribute: the qualified name as written; "#document",
   * "#text", "#cdata-section" for the others. */
  DOMString nodeName;
  /** The attribute value, text or CDATA content; null for elements and
   * documents unless set. */
  DOMString nodeValue;
  /** One of YDOM_NODE_TYPE (32-bit signed). */
  int32_t nodeType;
  /** The namespace of an element or attribute, or null. */
  DOMString namespaceURI;
  /** The part of the qualified name before its first ':', or null. */
  DOMString prefix;
  /** The part after the first ':' (the whole name without one), or null. */
  DOMString localName;
  /** The parent in the child tree; null for documents, detached nodes and
   * attributes. */
  struct _YDOM_Node *parentNode;
  /** The first child. */
  struct _YDOM_Node *firstChild;
  /** The previous node of the child list (or attribute list). */
  struct _YDOM_Node *previousSibling;
  /** The next node of the child list (or attribute list). */
  struct _YDOM_Node *nextSibling;
  /** The first attribute of an element; null for other kinds. */
  struct _YDOM_Node *firstAttribute;
  /** The document the node belongs to; a document made by
   * ydomDocument_createDocumentEx points to itself. */
  struct _YDOM_Node *ownerDocument;
} YDOM_Node;

/** \brief A document: the node alone, type YDOM_DOCUMENT_NODE, named
 * "#document". */
typedef struct _YDOM_Document {
  YDOM_Node n; /**< The node. */
} YDOM_Document;

/** \brief An element: the node plus its tag name. */
typedef struct _YDOM_Element {
  YDOM_Node n;       /**< The node. */
  DOMString tagName; /**< A second copy (owned by the element) of the name given at creation. */
} YDOM_Element;

/** \brief An attribute: the node plus the element whose attribute list holds
 * it. */
typedef struct _YDOM_Attr {
  YDOM_Node n;                        /**< The node. */
  struct _YDOM_Element *ownerElement; /**< The element, null while the attribute is free. */
} YDOM_Attr;

/** \brief A CDATA section: the node alone, named "#cdata-section".  Text
 * nodes are plain YDOM_Node records named "#text". */
typedef struct _YDOM_CDATASection {
  YDOM_Node n; /**< The node. */
} YDOM_CDATASection;

/** \brief A node list: a singly linked chain of records referring to nodes.
 *
 * The empty list is the null pointer.  The records belong to the caller
 * that received the list; the nodes do not. */
typedef struct _YDOM_NodeList {
  YDOM_Node *nodeItem;         /**< The node of this record. */
  struct _YDOM_NodeList *next; /**< The next record, null at the end. */
} YDOM_NodeList;

/** \brief A named node map of an element's attributes: a chain of records
 * like a node list.
 *
 * The empty map is one record whose nodeItem is null.  Length, item and
 * name lookup walk the element's attribute list from the map's first
 * attribute, so attributes added later are seen through the map. */
typedef struct _YDOM_NamedNodeMap {
  /** The attribute of this record (in the first record: where lookups start). */
  YDOM_Node *nodeItem;
  struct _YDOM_NamedNodeMap *next; /**< The next record, null at the end. */
} YDOM_NamedNodeMap;

/**
 * \name Documents
 * An ...Ex function returns a result code and hands the new object out
 * (the out-parameter is null on failure); the short form returns the object
 * or null.
 * \{
 */

/**
 * \brief Sets every field of a caller's document record to zero/null.
 * \param doc  the record; null is ignored
 */
KORVANE_API void ydomDocument_init(YDOM_Document *doc);
/**
 * \brief A new empty document ("#document", type 9, ownerDocument itself).
 * \param[out] doc  receives the document (the caller frees it with
 *                  ydomDocument_free)
 * \retval YDOM_SUCCESS                made
 * \retval YDOM_ERR_INVALID_PARAMETER  doc is null
 * \retval YDOM_ERR_NO_MEMORY          memory ran out
 */
KORVANE_API int ydomDocument_createDocumentEx(YDOM_Document **doc);
/**
 * \brief A new empty document (as ydomDocument_createDocumentEx).
 * \return the document, or null when memory runs out
 */
KORVANE_API YDOM_Document *ydomDocument_createDocument(void);
/**
 * \brief A new element named tagName (not checked), with prefix, localName
 * and namespaceURI null.
 * \param doc              its owner document
 * \param tagName          the name
 * \param[out] rtElement   receives the element (free until linked)
 * \retval YDOM_SUCCESS                made
 * \retval YDOM_ERR_INVALID_PARAMETER  a null argument
 * \retval YDOM_ERR_NO_MEMORY          memory ran out
 */
KORVANE_API int ydomDocument_createElementEx(YDOM_Document *doc, const char *tagName,
                                             YDOM_Element **rtElement);
/**
 * \brief As ydomDocument_createElementEx; a failure is reported with
 * "Error %d\n" on standard output.
 * \param doc      its owner document
 * \param tagName  the name
 * \return the element, or null
 */
KORVANE_API YDOM_Element *ydomDocument_createElement(YDOM_Document *doc, const char *tagName);
/**
 * \brief A new text node "#text" holding a copy of data.
 * \param doc             its owner document
 * \param data            the text
 * \param[out] textNode   receives the node
 * \retval YDOM_SUCCESS                made
 * \retval YDOM_ERR_INVALID_PARAMETER  a null argument
 * \retval YDOM_ERR_NO_MEMORY          memory ran out
 */
KORVANE_API int ydomDocument_createTextNodeEx(YDOM_Document *doc, const char *data,
                                              YDOM_Node **textNode);
/**
 * \brief As ydomDocument_createTextNodeEx.
 * \param doc   its owner document
 * \param data  the text
 * \return the node, or null
 */
KORVANE_API YDOM_Node *ydomDocument_createTextNode(YDOM_Document *doc, const char *data);
/**
 * \brief A new CDATA section "#cdata-section" holding a copy of data.
 * \param doc           its owner document
 * \param data          the content
 * \param[out] cdNode   receives the node
 * \retval YDOM_SUCCESS                made
 * \retval YDOM_ERR_INVALID_PARAMETER  a null argument
 * \retval YDOM_ERR_NO_MEMORY          memory ran out
 */
KORVANE_API int ydomDocument_createCDATASectionEx(YDOM_Document *doc, const char *data,
                                                  YDOM_CDATASection **cdNode);
/**
 * \brief As ydomDocument_createCDATASectionEx.
 * \param doc   its owner document
 * \param data  the content
 * \return the node, or null
 */
KORVANE_API YDOM_CDATASection *ydomDocument_createCDATASection(YDOM_Document *doc,
                                                               const char *data);
/**
 * \brief A new attribute named name (neither checked nor split), without a
 * value.
 * \param doc             its owner document
 * \param name            the name
 * \param[out] attrNode   receives the attribute
 * \retval YDOM_SUCCESS                made
 * \retval YDOM_ERR_INVALID_PARAMETER  a null argument
 * \retval YDOM_ERR_NO_MEMORY          memory ran out
 */
KORVANE_API int ydomDocument_createAttributeEx(YDOM_Document *doc, const char *name,
                                               YDOM_Attr **attrNode);
/**
 * \brief As ydomDocument_createAttributeEx.
 * \param doc   its owner document
 * \param name  the name
 * \return the attribute, or null
 */
KORVANE_API YDOM_Attr *ydomDocument_createAttribute(YDOM_Document *doc, const char *name);
/**
 * \brief A new element with namespaceURI and the qualified name split into
 * prefix and localName (at its first ':'; not checked).
 *
 * Failures are reported with "Error %d\n" on standard output.
 * \param doc             its owner document
 * \param namespaceURI    the namespace
 * \param qualifiedName   the name
 * \param[out] rtElement  receives the element
 * \retval YDOM_SUCCESS                made
 * \retval YDOM_ERR_INVALID_PARAMETER  a null argument
 * \retval YDOM_ERR_NO_MEMORY          memory ran out
 */
KORVANE_API int ydomDocument_createElementNSEx(YDOM_Document *doc, const char *namespaceURI,
                                               const char *qualifiedName, YDOM_Element **rtElement);
/**
 * \brief As ydomDocument_createElementNSEx.
 * \param doc            its owner document
 * \param namespaceURI   the namespace
 * \param qualifiedName  the name
 * \return the element, or null
 */
KORVANE_API YDOM_Element *ydomDocument_createElementNS(YDOM_Document *doc, const char *namespaceURI,
                                                       const char *qualifiedName);
/**
 * \brief A new attribute with namespaceURI and the qualified name split
 * (not checked), without a value.
 * \param doc             its owner document
 * \param namespaceURI    the namespace
 * \param qualifiedName   the name
 * \param[out] attrNode   receives the attribute
 * \retval YDOM_SUCCESS                made
 * \retval YDOM_ERR_INVALID_PARAMETER  a null argument
 * \retval YDOM_ERR_NO_MEMORY          memory ran out
 */
KORVANE_API int ydomDocument_createAttributeNSEx(YDOM_Document *doc, const char *namespaceURI,
                                                 const char *qualifiedName, YDOM_Attr **attrNode);
/**
 * \brief As ydomDocument_createAttributeNSEx.
 * \param doc            its owner document
 * \param namespaceURI   the namespace
 * \param qualifiedName  the name
 * \return the attribute, or null
 */
KORVANE_API YDOM_Attr *ydomDocument_createAttributeNS(YDOM_Document *doc, const char *namespaceURI,
                                                      const char *qualifiedName);
/**
 * \brief The elements of the subtree (the start node included) whose
 * nodeName equals tagName ("*" matches all), in document order.
 * \param doc      the start node
 * \param tagName  the name
 * \return a new list (the caller frees it with ydomNodeList_free); null when
 *         none match or memory runs out
 */
KORVANE_API YDOM_NodeList *ydomDocument_getElementsByTagName(YDOM_Document *doc,
                                                             const char *tagName);
/**
 * \brief The elements of the subtree whose namespaceURI and localName match
 * ("*" matches any); elements without either never match.
 * \param doc           the start node
 * \param namespaceURI  the namespace, or "*"
 * \param localName     the local name, or "*"
 * \return as ydomDocument_getElementsByTagName
 */
KORVANE_API YDOM_NodeList *ydomDocument_getElementsByTagNameNS(YDOM_Document *doc,
                                                               const char *namespaceURI,
                                                               const char *localName);
/**
 * \brief The first element named tagName in pre-order over the start node,
 * its descendants and its following siblings with theirs; the match is on
 * the name, not on any attribute.
 * \param doc      the start node
 * \param tagName  the name
 * \return the element, or null
 */
KORVANE_API YDOM_Element *ydomDocument_getElementById(YDOM_Document *doc, const char *tagName);
/**
 * \brief Copies a node (deep or not) into doc: the copy and its child tree
 * get doc as owner document.  The copy is detached.
 * \param doc          the new owner document
 * \param importNode   the node to copy (of any document)
 * \param deep         non-zero: with its children
 * \param[out] rtNode  receives the copy (null first)
 * \retval YDOM_SUCCESS                copied
 * \retval YDOM_ERR_INVALID_PARAMETER  a null argument
 * \retval YDOM_ERR_NOT_SUPPORTED      importNode is a document
 * \retval YDOM_ERR_FAILED             the copy cannot be made (memory, or a
 *                                     node of a kind that is not copied)
 */
KORVANE_API int ydomDocument_importNode(YDOM_Document *doc, YDOM_Node *importNode, int deep,
                                        YDOM_Node **rtNode);
/**
 * \brief Frees a document and its whole tree.
 * \param doc  the document; null is ignored
 */
KORVANE_API void ydomDocument_free(YDOM_Document *doc);

/** \} */

/**
 * \name Nodes
 * Getters return the named field, or null (0) for a null node.
 * \{
 */

/**
 * \brief The nodeName of a node.
 * \param nodeptr  the node
 * \return the name, or null
 */
KORVANE_API const char *ydomNode_getNodeName(YDOM_Node *nodeptr);
/**
 * \brief The nodeValue of a node.
 * \param nodeptr  the node
 * \return the value, or null
 */
KORVANE_API const char *ydomNode_getNodeValue(YDOM_Node *nodeptr);
/**
 * \brief Replaces the value of a node with a copy of newNodeValue.
 * \param nodeptr       the node
 * \param newNodeValue  the value (null: no value)
 * \retval YDOM_SUCCESS                set
 * \retval YDOM_ERR_INVALID_PARAMETER  nodeptr is null
 * \retval YDOM_ERR_NO_MEMORY          memory ran out (the old value kept)
 */
KORVANE_API int ydomNode_setNodeValue(YDOM_Node *nodeptr, const char *newNodeValue);
/**
 * \brief The nodeType of a node.
 * \param nodeptr  the node
 * \return one of YDOM_NODE_TYPE, 0 for null
 */
KORVANE_API unsigned short ydomNode_getNodeType(YDOM_Node *nodeptr);
/**
 * \brief The parentNode of a node.
 * \param nodeptr  the node
 * \return the parent, or null
 */
KORVANE_API YDOM_Node *ydomNode_getParentNode(YDOM_Node *nodeptr);
/**
 * \brief The children of a node, in order.
 * \param nodeptr  the node
 * \return a new list (the caller frees it with ydomNodeList_free); the null
 *         list when there are none (or memory runs out)
 */
KORVANE_API YDOM_NodeList *ydomNode_getChildNodes(YDOM_Node *nodeptr);
/**
 * \brief The firstChild of a node.
 * \param nodeptr  the node
 * \return the child, or null
 */
KORVANE_API YDOM_Node *ydomNode_getFirstChild(YDOM_Node *nodeptr);
/**
 * \brief The last child of a node.
 * \param nodeptr  the node
 * \return the child, or null
 */
KORVANE_API YDOM_Node *ydomNode_getLastChild(YDOM_Node *nodeptr);
/**
 * \brief The previousSibling of a node.
 * \param nodeptr  the node
 * \return the sibling, or null
 */
KORVANE_API YDOM_Node *ydomNode_getPreviousSibling(YDOM_Node *nodeptr);
/**
 * \brief The nextSibling of a node.
 * \param nodeptr  the node
 * \return the sibling, or null
 */
KORVANE_API YDOM_Node *ydomNode_getNextSibling(YDOM_Node *nodeptr);
/**
 * \brief A map of an element's attributes.
 * \param nodeptr  the element
 * \return a new map (the caller frees it with ydomNamedNodeMap_free); null
 *         when the node is no element (or memory runs out)
 */
KORVANE_API YDOM_NamedNodeMap *ydomNode_getAttributes(YDOM_Node *nodeptr);
/**
 * \brief The ownerDocument of a node.
 * \param nodeptr  the node
 * \return the document, or null
 */
KORVANE_API YDOM_Document *ydomNode_getOwnerDocument(YDOM_Node *nodeptr);
/**
 * \brief The namespaceURI of a node.
 * \param nodeptr  the node
 * \return the namespace, or null
 */
KORVANE_API const char *ydomNode_getNamespaceURI(YDOM_Node *nodeptr);
/**
 * \brief The prefix of a node.
 * \param nodeptr  the node
 * \return the prefix, or null
 */
KORVANE_API const char *ydomNode_getPrefix(YDOM_Node *nodeptr);
/**
 * \brief The localName of a node.
 * \param nodeptr  the node
 * \return the local name, or null
 */
KORVANE_API const char *ydomNode_getLocalName(YDOM_Node *nodeptr);
/**
 * \brief Links newChild before refChild.
 *
 * An element takes any child but attributes and documents; a document only
 * elements; attributes, text and CDATA sections none.  A child of another
 * parent is unlinked there first.
 * \param nodeptr   the parent
 * \param newChild  the node to link
 * \param refChild  a child of nodeptr, or null to append
 * \retval YDOM_SUCCESS                linked (nothing changes when newChild
 *                                     is refChild)
 * \retval YDOM_ERR_INVALID_PARAMETER  nodeptr or newChild is null
 * \retval YDOM_ERR_HIERARCHY_REQUEST  nodeptr takes no such child, or
 *                                     newChild is nodeptr or one of its
 *                                     ancestors
 * \retval YDOM_ERR_WRONG_DOCUMENT     the two have different owner documents
 * \retval YDOM_ERR_NOT_FOUND          refChild is not a child of nodeptr
 */
KORVANE_API int ydomNode_insertBefore(YDOM_Node *nodeptr, YDOM_Node *newChild, YDOM_Node *refChild);
/**
 * \brief Puts newChild in the place of oldChild.
 * \param nodeptr          the parent
 * \param newChild         the node to link
 * \param oldChild         the child to replace
 * \param[out] returnNode  receives oldChild (unlinked; null when newChild is
 *                         oldChild); when returnNode is null, oldChild is
 *                         freed
 * \retval YDOM_SUCCESS                replaced (nothing changes when newChild
 *                                     is oldChild)
 * \retval YDOM_ERR_INVALID_PARAMETER  nodeptr, newChild or oldChild is null
 * \retval YDOM_ERR_HIERARCHY_REQUEST  as ydomNode_insertBefore
 * \retval YDOM_ERR_WRONG_DOCUMENT     nodeptr and newChild have different
 *                                     owner documents
 * \retval YDOM_ERR_NOT_FOUND          oldChild is not a child of nodeptr
 */
KORVANE_API int ydomNode_replaceChild(YDOM_Node *nodeptr, YDOM_Node *newChild, YDOM_Node *oldChild,
                                      YDOM_Node **returnNode);
/**
 * \brief Unlinks a child.
 * \param nodeptr          the parent
 * \param oldChild         the child
 * \param[out] returnNode  receives oldChild (links cleared); when returnNode
 *                         is null, oldChild is freed with its subtree
 * \retval YDOM_SUCCESS                unlinked
 * \retval YDOM_ERR_INVALID_PARAMETER  nodeptr or oldChild is null
 * \retval YDOM_ERR_NOT_FOUND          oldChild is not a child of nodeptr
 */
KORVANE_API int ydomNode_removeChild(YDOM_Node *nodeptr, YDOM_Node *oldChild,
                                     YDOM_Node **returnNode);
/**
 * \brief Links newChild after the last child (moving it there if it is
 * already a child of nodeptr).
 *
 * A child of another parent is unlinked there first; newChild takes
 * nodeptr's owner document.
 * \param nodeptr   the parent
 * \param newChild  the node to link
 * \retval YDOM_SUCCESS                linked
 * \retval YDOM_ERR_INVALID_PARAMETER  a null argument
 * \retval YDOM_ERR_WRONG_DOCUMENT     newChild has an owner document other
 *                                     than nodeptr's
 * \retval YDOM_ERR_HIERARCHY_REQUEST  as ydomNode_insertBefore
 */
KORVANE_API int ydomNode_appendChild(YDOM_Node *nodeptr, YDOM_Node *newChild);
/**
 * \brief Whether a node has children.
 * \param nodeptr  the node
 * \return 1 when it has, else 0
 */
KORVANE_API int ydomNode_hasChildNodes(YDOM_Node *nodeptr);
/**
 * \brief A detached copy (no parent, siblings or owner document).
 *
 * An element's attributes are always copied.  Elements, attributes, text,
 * CDATA sections and documents are copied; children of other kinds are
 * left out.
 * \param nodeptr  the node
 * \param deep     non-zero: with its children
 * \return the copy (the caller frees it with ydomNode_free), or null for a
 *         null node, a node of another kind, or memory running out
 */
KORVANE_API YDOM_Node *ydomNode_cloneNode(YDOM_Node *nodeptr, int deep);
/**
 * \brief Whether a node is an element with attributes.
 * \param nodeptr  the node
 * \return 1 when it is, else 0
 */
KORVANE_API int ydomNode_hasAttributes(YDOM_Node *nodeptr);
/**
 * \brief Frees a node, its subtree, its attributes and its later siblings.
 * \param nodeptr  the node; null is ignored
 */
KORVANE_API void ydomNode_free(YDOM_Node *nodeptr);

/** \} */

/**
 * \name Attributes and CDATA sections
 * \{
 */

/**
 * \brief ydomNode_free for an attribute.
 * \param attrNode  the attribute; null is ignored
 */
KORVANE_API void ydomAttr_free(YDOM_Attr *attrNode);
/**
 * \brief Sets every field of a caller's CDATA section record to zero/null.
 * \param nodeptr  the record; null is ignored
 */
KORVANE_API void ydomCDATASection_init(YDOM_CDATASection *nodeptr);
/**
 * \brief ydomNode_free for a CDATA section.
 * \param nodeptr  the node; null is ignored
 */
KORVANE_API void ydomCDATASection_free(YDOM_CDATASection *nodeptr);

/** \} */

/**
 * \name Elements
 * \{
 */

/**
 * \brief Sets every field of a caller's element record to zero/null.
 * \param element  the record; null is ignored
 */
KORVANE_API void ydomElement_init(YDOM_Element *element);
/**
 * \brief The tagName of an element.
 * \param element  the element
 * \return the name, or null
 */
KORVANE_API const char *ydomElement_getTagName(YDOM_Element *element);
/**
 * \brief The value of the first attribute whose nodeName equals name.
 * \param element  the element
 * \param name     the attribute's name
 * \return the value, or null (no such attribute, or no value)
 */
KORVANE_API const char *ydomElement_getAttribute(YDOM_Element *element, const char *name);
/**
 * \brief Sets (or adds) the attribute name to a copy of value.
 *
 * The name must pass the XML name test: each byte is one character, the
 * first a name-start character and the others name characters (a byte of
 * 0x80 or above always fails, and so does the empty name).
 * \param element  the element
 * \param name     the attribute's name
 * \param value    the value
 * \retval YDOM_SUCCESS                set
 * \retval YDOM_ERR_INVALID_PARAMETER  a null argument
 * \retval YDOM_ERR_INVALID_CHARACTER  name fails the name test
 * \retval YDOM_ERR_NO_MEMORY          memory ran out
 */
KORVANE_API int ydomElement_setAttribute(YDOM_Element *element, const char *name,
                                         const char *value);
/**
 * \brief Clears the value of the first attribute named name (it stays
 * listed).
 * \param element  the element
 * \param name     the attribute's name
 * \retval YDOM_SUCCESS                cleared, or no such attribute
 * \retval YDOM_ERR_INVALID_PARAMETER  a null argument
 */
KORVANE_API int ydomElement_removeAttribute(YDOM_Element *element, const char *name);
/**
 * \brief The first attribute whose nodeName equals name.
 * \param element  the element
 * \param name     the attribute's name
 * \return the attribute, or null
 */
KORVANE_API YDOM_Attr *ydomElement_getAttributeNode(YDOM_Element *element, const char *name);
/**
 * \brief Adds an attribute, replacing an attribute of the same nodeName in
 * its place.
 * \param element      the element
 * \param newAttr      the attribute (free, of the element's owner document)
 * \param[out] rtAttr  receives the replaced attribute (null when none); when
 *                     rtAttr is null, the replaced one is freed
 * \retval YDOM_SUCCESS                added
 * \retval YDOM_ERR_INVALID_PARAMETER  element or newAttr is null
 * \retval YDOM_ERR_WRONG_DOCUMENT     the owner documents differ
 * \retval YDOM_ERR_INUSE_ATTRIBUTE    newAttr belongs to an element (this
 *                                     one included)
 */
KORVANE_API int ydomElement_setAttributeNode(YDOM_Element *element, YDOM_Attr *newAttr,
                                             YDOM_Attr **rtAttr);
/**
 * \brief Unlinks an attribute (oldAttr itself, or an attribute equal to it:
 * the same name, value, type, namespace URI, prefix and local name) and
 * hands it out.
 * \param element      the element
 * \param oldAttr      the attribute
 * \param[out] rtAttr  receives the attribute unlinked (the caller frees it)
 * \retval YDOM_SUCCESS                unlinked
 * \retval YDOM_ERR_INVALID_PARAMETER  a null argument
 * \retval YDOM_ERR_NOT_FOUND          no such attribute
 */
KORVANE_API int ydomElement_removeAttributeNode(YDOM_Element *element, YDOM_Attr *oldAttr,
                                                YDOM_Attr **rtAttr);
/**
 * \brief As ydomDocument_getElementsByTagName, from an element.
 * \param element  the start node
 * \param tagName  the name
 * \return as ydomDocument_getElementsByTagName
 */
KORVANE_API YDOM_NodeList *ydomElement_getElementsByTagName(YDOM_Element *element,
                                                            const char *tagName);
/**
 * \brief The value of the attribute whose namespaceURI and localName match.
 * \param element       the element
 * \param namespaceURI  the namespace
 * \param localname     the local name
 * \return the value, or null
 */
KORVANE_API const char *ydomElement_getAttributeNS(YDOM_Element *element, const char *namespaceURI,
                                                   const char *localname);
/**
 * \brief Sets (or adds) the attribute of a namespace to a copy of value.
 *
 * An attribute with the same namespace URI and local name gets the value
 * and the new prefix.
 * \param element        the element
 * \param namespaceURI   the namespace
 * \param qualifiedName  the name (split at its first ':')
 * \param value          the value
 * \retval YDOM_SUCCESS                set
 * \retval YDOM_ERR_INVALID_PARAMETER  a null argument
 * \retval YDOM_ERR_INVALID_CHARACTER  qualifiedName fails the name test
 *                                     (see ydomElement_setAttribute)
 * \retval YDOM_ERR_NAMESPACE          the prefix "xml" with a namespace
 *                                     other than
 *                                     "http://www.w3.org/XML/1998/namespace",
 *                                     or the name "xmlns" with one other than
 *                                     "http://www.w3.org/2000/xmlns/"
 * \retval YDOM_ERR_NO_MEMORY          memory ran out
 * \retval YDOM_ERR_FAILED             the new attribute cannot be added
 */
KORVANE_API int ydomElement_setAttributeNS(YDOM_Element *element, const char *namespaceURI,
                                           const char *qualifiedName, const char *value);
/**
 * \brief Clears the value of the attribute whose namespaceURI and localName
 * match (it stays listed).
 * \param element       the element
 * \param namespaceURI  the namespace
 * \param localName     the local name
 * \retval YDOM_SUCCESS                cleared, or no such attribute
 * \retval YDOM_ERR_INVALID_PARAMETER  a null argument
 */
KORVANE_API int ydomElement_removeAttributeNS(YDOM_Element *element, const char *namespaceURI,
                                              const char *localName);
/**
 * \brief The attribute whose namespaceURI and localName match.
 * \param element       the element
 * \param namespaceURI  the namespace
 * \param localName     the local name
 * \return the attribute, or null
 */
KORVANE_API YDOM_Attr *ydomElement_getAttributeNodeNS(YDOM_Element *element,
                                                      const char *namespaceURI,
                                                      const char *localName);
/**
 * \brief As ydomElement_setAttributeNode, matching on localName and
 * namespaceURI.
 *
 * An attribute already in this element's list changes nothing (success,
 * *rcAttr null); one without a local name or namespace URI replaces none.
 * \param element      the element
 * \param newAttr      the attribute
 * \param[out] rcAttr  as rtAttr of ydomElement_setAttributeNode
 * \retval YDOM_SUCCESS                added
 * \retval YDOM_ERR_INVALID_PARAMETER  element or newAttr is null
 * \retval YDOM_ERR_WRONG_DOCUMENT     the owner documents differ
 * \retval YDOM_ERR_INUSE_ATTRIBUTE    newAttr belongs to another element
 */
KORVANE_API int ydomElement_setAttributeNodeNS(YDOM_Element *element, YDOM_Attr *newAttr,
                                               YDOM_Attr **rcAttr);
/**
 * \brief As ydomDocument_getElementsByTagNameNS, from an element.
 * \param element       the start node
 * \param namespaceURI  the namespace, or "*"
 * \param localName     the local name, or "*"
 * \return as ydomDocument_getElementsByTagName
 */
KORVANE_API YDOM_NodeList *ydomElement_getElementsByTagNameNS(YDOM_Element *element,
                                                              const char *namespaceURI,
                                                              const char *localName);
/**
 * \brief Whether an element has an attribute named name.
 * \param element  the element
 * \param name     the attribute's name
 * \return 1 when it has, else 0
 */
KORVANE_API int ydomElement_hasAttribute(YDOM_Element *element, const char *name);
/**
 * \brief Whether an element has an attribute whose namespaceURI and
 * localName match.
 * \param element       the element
 * \param namespaceURI  the namespace
 * \param localName     the local name
 * \return 1 when it has, else 0
 */
KORVANE_API int ydomElement_hasAttributeNS(YDOM_Element *element, const char *namespaceURI,
                                           const char *localName);
/**
 * \brief ydomNode_free for an element.
 * \param element  the element; null is ignored
 */
KORVANE_API void ydomElement_free(YDOM_Element *element);

/** \} */

/**
 * \name Node lists and named node maps
 * Free releases the chain records only.
 * \{
 */

/**
 * \brief The node at a position of a list.
 * \param nList  the list
 * \param index  the position, 0 first
 * \return the node, or null beyond the end
 */
KORVANE_API YDOM_Node *ydomNodeList_item(YDOM_NodeList *nList, uint32_t index);
/**
 * \brief The length of a list.
 * \param nList  the list
 * \return the number of nodes (0 for the null list)
 */
KORVANE_API uint32_t ydomNodeList_length(YDOM_NodeList *nList);
/**
 * \brief Frees a list's records.
 * \param nList  the list; null is ignored
 */
KORVANE_API void ydomNodeList_free(YDOM_NodeList *nList);

/**
 * \brief The number of attributes of a map.
 * \param nnMap  the map
 * \return the number (0 for null)
 */
KORVANE_API uint32_t ydomNamedNodeMap_getLength(YDOM_NamedNodeMap *nnMap);
/**
 * \brief The attribute at a position of a map.
 * \param nnMap  the map
 * \param index  the position, 0 first
 * \return the attribute, or null beyond the end
 */
KORVANE_API YDOM_Node *ydomNamedNodeMap_item(YDOM_NamedNodeMap *nnMap, uint32_t index);
/**
 * \brief The first attribute of a map whose nodeName equals name.
 * \param nnMap  the map
 * \param name   the attribute's name
 * \return the attribute, or null
 */
KORVANE_API YDOM_Node *ydomNamedNodeMap_getNamedItem(YDOM_NamedNodeMap *nnMap, const char *name);
/**
 * \brief Frees a map's records.
 * \param nnMap  the map; null is ignored
 */
KORVANE_API void ydomNamedNodeMap_free(YDOM_NamedNodeMap *nnMap);

/** \} */

/**
 * \name Printing
 * Each returns a new string owned by the caller (free it with
 * ydomFreeDOMString), or null for a null node or when nothing was written.
 * The node handed over is printed with its subtree, not its siblings; a
 * document is printed as its children.  Line breaks are "\r\n" (after a
 * processing instruction "\n"); the declaration is
 * "<?xml version=\"1.0\"?>\r\n".  The print style puts a line break after
 * element tags; the toString style leaves the start and end tag of the
 * element handed to it without one.  Text and attribute values are written
 * with "<", ">", "&" and both quotes escaped and a carriage return as
 * "&#13;" (a raw one would be read back as a line feed); CDATA sections as
 * they are.
 * \{
 */

/**
 * \brief The declaration and the node, in the print style.
 * \param doc  the node (a document or any other node)
 * \return the text, or null
 */
KORVANE_API DOMString ydomPrintDocument(YDOM_Node *doc);
/**
 * \brief The node in the print style, without declaration.
 * \param doc  the node
 * \return the text, or null
 */
KORVANE_API DOMString ydomPrintNode(YDOM_Node *doc);
/**
 * \brief The declaration and the node, in the toString style.
 * \param doc  the node
 * \return the text, or null
 */
KORVANE_API DOMString ydomDocumenttoString(YDOM_Node *doc);
/**
 * \brief The node in the toString style, without declaration.
 * \param doc  the node
 * \return the text, or null
 */
KORVANE_API DOMString ydomNodetoString(YDOM_Node *doc);

/** \} */

/**
 * \name Parsing
 * \{
 */

/**
 * \brief Sets the process-wide replacement character: characters and
 * references that are not allowed are replaced by it instead of failing the
 * parse.
 * \param errorChar  the character; 0 restores strict parsing
 */
KORVANE_API void ydomRelaxParser(char errorChar);
/**
 * \brief Parses a NUL-terminated text (UTF-8; a NUL ends it).
 *
 * Comments, processing instructions and the document type declaration are
 * skipped; whitespace alone between tags makes no node.  Line ends are
 * read as XML reads them: a carriage return followed by a line feed, and a
 * carriage return alone, become one line feed everywhere in the text (only
 * the reference "&#13;" gives a carriage return).  An element's
 * namespaceURI follows the xmlns declarations in scope (its own start tag
 * included); parsed attributes get no namespace URI, and only "xmlns:"
 * attribute names are split into prefix and localName.  Faults are reported
 * on standard output, one line per failing step.
 * \param buffer    the text
 * \param[out] doc  receives the document on YDOM_SUCCESS only (untouched on
 *                  failure); the caller frees it with ydomDocument_free
 * \retval YDOM_SUCCESS                parsed (a text without any element,
 *                                     whitespace alone for one, gives a
 *                                     document without children)
 * \retval YDOM_ERR_INVALID_PARAMETER  a null argument, or the empty text
 * \retval YDOM_ERR_FAILED             malformed markup, or a character or
 *                                     reference that is not allowed (without
 *                                     a replacement character)
 * \retval YDOM_ERR_SYNTAX             an element left open, an end tag that
 *                                     does not match, or a second root
 *                                     element
 * \retval YDOM_ERR_HIERARCHY_REQUEST  text after the root element
 * \retval YDOM_ERR_NO_MEMORY          memory ran out
 */
KORVANE_API int ydomParseBufferEx(const char *buffer, YDOM_Document **doc);
/**
 * \brief As ydomParseBufferEx.
 * \param buffer  the text
 * \return the document, or null
 */
KORVANE_API YDOM_Document *ydomParseBuffer(const char *buffer);
/**
 * \brief Parses the content of a file (as ydomParseBufferEx).
 * \param xmlFile   the file's name
 * \param[out] doc  receives the document on YDOM_SUCCESS only
 * \retval YDOM_ERR_NO_SUCH_FILE  the file cannot be opened
 * \retval YDOM_ERR_SYNTAX        the file is empty, or as ydomParseBufferEx
 * \retval others                 as ydomParseBufferEx
 */
KORVANE_API int ydomLoadDocumentEx(const char *xmlFile, YDOM_Document **doc);
/**
 * \brief As ydomLoadDocumentEx.
 * \param xmlFile  the file's name
 * \return the document, or null
 */
KORVANE_API YDOM_Document *ydomLoadDocument(const char *xmlFile);

/** \} */

/**
 * \name Strings
 * \{
 */

/**
 * \brief A new copy of a text, owned by the caller.
 * \param src  the text
 * \return the copy (free it with ydomFreeDOMString), or null for null (or
 *         when memory runs out)
 */
KORVANE_API DOMString ydomCloneDOMString(const char *src);
/**
 * \brief Frees a string handed out by the library.
 * \param buf  the string; null is ignored
 */
KORVANE_API void ydomFreeDOMString(DOMString buf);

/** \} */

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_YDOM_H */
