// Tests of the node family: getters, values, child lists, insertion rules,
// cloning and freeing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ydom.h"
#include "ydom_test_util.h"

using namespace ydomtest;

namespace {

// Test fixture for the node family. gtest builds a new fixture for each test, so each starts with
// its own empty document in doc_. Local NodePtr holders in a test body are destroyed before the
// fixture, so loose nodes are released while the document they were made from still exists.
class NodeTest : public testing::Test {
 protected:
  void SetUp() override {
    doc_.reset(ydomDocument_createDocument());
    // A fatal failure in SetUp makes gtest skip the test body, so the helpers can use doc()
    // without a null check.
    ASSERT_TRUE(doc_);
  }
  YDOM_Document *doc() { return doc_.get(); }
  // The new element names doc() as its owner document but is not yet in any tree. A test has to
  // append it somewhere, hold it in a NodePtr or free it itself.
  YDOM_Node *Elem(const char *name) { return N(ydomDocument_createElement(doc(), name)); }
  YDOM_Node *Text(const char *v) { return ydomDocument_createTextNode(doc(), v); }
  // Names of the children of n, and a check of every link on the way.
  std::string Children(YDOM_Node *n) {
    std::string out;
    // Starting from null makes the first pass check that the first child has no previous sibling.
    YDOM_Node *prev = nullptr;
    for (YDOM_Node *c = n->firstChild; c; c = c->nextSibling) {
      // The checks here are EXPECT, not ASSERT, because gtest's fatal assertions return without a
      // value and do not compile in a function that returns a string.
      EXPECT_EQ(c->parentNode, n);
      EXPECT_EQ(c->previousSibling, prev);
      prev = c;
      if (!out.empty()) out += ",";
      // Text nodes show their value and other kinds their name, so an element "child" followed by
      // the text "t" gives "child,t".
      out += c->nodeType == YDOM_TEXT_NODE ? Str(c->nodeValue) : Str(c->nodeName);
    }
    // With no children prev is still null, so this also requires the last child of an empty list
    // to be null.
    EXPECT_EQ(ydomNode_getLastChild(n), prev);
    return out;
  }
  DocPtr doc_;
};

// A null node is valid input throughout the interface: pointer getters answer null, the type and
// the has-queries answer 0, and the setter reports an error code instead of crashing.
TEST_F(NodeTest, GettersOfNullAreNull) {
  EXPECT_EQ(ydomNode_getNodeName(nullptr), nullptr);
  EXPECT_EQ(ydomNode_getNodeValue(nullptr), nullptr);
  EXPECT_EQ(ydomNode_getNodeType(nullptr), 0);
  EXPECT_EQ(ydomNode_getParentNode(nullptr), nullptr);
  EXPECT_EQ(ydomNode_getChildNodes(nullptr), nullptr);
  EXPECT_EQ(ydomNode_getFirstChild(nullptr), nullptr);
  EXPECT_EQ(ydomNode_getLastChild(nullptr), nullptr);
  EXPECT_EQ(ydomNode_getPreviousSibling(nullptr), nullptr);
  EXPECT_EQ(ydomNode_getNextSibling(nullptr), nullptr);
  EXPECT_EQ(ydomNode_getAttributes(nullptr), nullptr);
  EXPECT_EQ(ydomNode_getOwnerDocument(nullptr), nullptr);
  EXPECT_EQ(ydomNode_getNamespaceURI(nullptr), nullptr);
  EXPECT_EQ(ydomNode_getPrefix(nullptr), nullptr);
  EXPECT_EQ(ydomNode_getLocalName(nullptr), nullptr);
  EXPECT_EQ(ydomNode_hasChildNodes(nullptr), 0);
  EXPECT_EQ(ydomNode_hasAttributes(nullptr), 0);
  EXPECT_EQ(ydomNode_cloneNode(nullptr, 1), nullptr);
  EXPECT_EQ(ydomNode_setNodeValue(nullptr, "x"), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomElement_getTagName(nullptr), nullptr);
}

TEST_F(NodeTest, GettersReturnTheFields) {
  DocPtr d = Parse("<s:r xmlns:s='urn:s' a='1'><x>t</x><y/></s:r>");
  ASSERT_TRUE(d);
  YDOM_Node *r = N(d.get())->firstChild;
  YDOM_Node *x = r->firstChild;
  YDOM_Node *y = x->nextSibling;
  EXPECT_STREQ(ydomNode_getNodeName(r), "s:r");
  EXPECT_STREQ(ydomElement_getTagName(E(r)), "s:r");
  // An element has no value of its own; its text is in a child text node, as the next check shows.
  EXPECT_EQ(ydomNode_getNodeValue(r), nullptr);
  EXPECT_STREQ(ydomNode_getNodeValue(x->firstChild), "t");
  EXPECT_EQ(ydomNode_getNodeType(r), YDOM_ELEMENT_NODE);
  EXPECT_EQ(ydomNode_getNodeType(x->firstChild), YDOM_TEXT_NODE);
  EXPECT_EQ(ydomNode_getNodeType(N(d.get())), YDOM_DOCUMENT_NODE);
  EXPECT_EQ(ydomNode_getParentNode(x), r);
  EXPECT_EQ(ydomNode_getParentNode(N(d.get())), nullptr);
  EXPECT_EQ(ydomNode_getFirstChild(r), x);
  EXPECT_EQ(ydomNode_getLastChild(r), y);
  EXPECT_EQ(ydomNode_getLastChild(y), nullptr);
  EXPECT_EQ(ydomNode_getNextSibling(x), y);
  EXPECT_EQ(ydomNode_getPreviousSibling(y), x);
  EXPECT_EQ(ydomNode_getOwnerDocument(x), d.get());
  EXPECT_STREQ(ydomNode_getNamespaceURI(r), "urn:s");
  EXPECT_STREQ(ydomNode_getPrefix(r), "s");
  EXPECT_STREQ(ydomNode_getLocalName(r), "r");
  EXPECT_EQ(ydomNode_hasChildNodes(r), 1);
  EXPECT_EQ(ydomNode_hasChildNodes(y), 0);
  EXPECT_EQ(ydomNode_hasAttributes(r), 1);
  EXPECT_EQ(ydomNode_hasAttributes(x), 0);
  // An attribute is a node too, but the query answers 0 for it even though the element that owns
  // it has attributes.
  EXPECT_EQ(ydomNode_hasAttributes(r->firstAttribute), 0);
}

TEST_F(NodeTest, SetNodeValue) {
  YDOM_Node *t = Text("old");
  // The node is never put in a tree, so this holder is what releases it at the end of the test.
  NodePtr kt(t);
  EXPECT_EQ(ydomNode_setNodeValue(t, "new"), YDOM_SUCCESS);
  EXPECT_STREQ(t->nodeValue, "new");
  EXPECT_EQ(ydomNode_setNodeValue(t, nullptr), YDOM_SUCCESS);
  // Setting null clears the value, so a later read gives null and not an empty string.
  EXPECT_EQ(t->nodeValue, nullptr);
  YDOM_Node *e = Elem("e");  // any kind accepts a value
  NodePtr ke(e);
  EXPECT_EQ(ydomNode_setNodeValue(e, "v"), YDOM_SUCCESS);
  EXPECT_STREQ(ydomNode_getNodeValue(e), "v");
  // Values of parsed nodes are replaced the same way.
  DocPtr d = Parse("<a>x</a>");
  YDOM_Node *px = N(d.get())->firstChild->firstChild;
  EXPECT_EQ(ydomNode_setNodeValue(px, "y"), YDOM_SUCCESS);
  // Two changes in a row cover both cases: the first replaces the string stored by the parser, the
  // second a string stored by an earlier set.
  EXPECT_EQ(ydomNode_setNodeValue(px, "z"), YDOM_SUCCESS);
  EXPECT_EQ(Take(ydomPrintNode(N(d.get()))), "<a>z</a>\r\n");
}

TEST_F(NodeTest, ChildListsAndAttributeMaps) {
  DocPtr d = Parse("<r a='1' b='2' c='3'><x/>t<y/></r>");
  YDOM_Node *r = N(d.get())->firstChild;
  // The list is a separate object that the caller owns, hence the ListPtr; the nodes it refers to
  // still belong to the document.
  ListPtr kids(ydomNode_getChildNodes(r));
  ASSERT_EQ(ydomNodeList_length(kids.get()), 3u);
  EXPECT_STREQ(ydomNodeList_item(kids.get(), 0)->nodeName, "x");
  EXPECT_STREQ(ydomNodeList_item(kids.get(), 1)->nodeValue, "t");
  EXPECT_STREQ(ydomNodeList_item(kids.get(), 2)->nodeName, "y");
  // Valid indexes run from 0 to length - 1, so index 3 of a list of 3 gives null.
  EXPECT_EQ(ydomNodeList_item(kids.get(), 3), nullptr);
  EXPECT_EQ(ydomNodeList_item(nullptr, 0), nullptr);
  EXPECT_EQ(ydomNodeList_length(nullptr), 0u);
  // No children: the empty (null) list.
  YDOM_Node *x = r->firstChild;
  ListPtr none(ydomNode_getChildNodes(x));
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_EQ(ydomNodeList_length(none.get()), 0u);
  EXPECT_EQ(ydomNodeList_item(none.get(), 0), nullptr);

  MapPtr map(ydomNode_getAttributes(r));
  ASSERT_EQ(ydomNamedNodeMap_getLength(map.get()), 3u);
  // Items follow the order in the source text: a is 0, b is 1 and c is 2.
  EXPECT_STREQ(ydomNamedNodeMap_item(map.get(), 1)->nodeName, "b");
  EXPECT_EQ(ydomNamedNodeMap_item(map.get(), 3), nullptr);
  EXPECT_STREQ(ydomNamedNodeMap_getNamedItem(map.get(), "c")->nodeValue, "3");
  EXPECT_EQ(ydomNamedNodeMap_getNamedItem(map.get(), "d"), nullptr);
  EXPECT_EQ(ydomNamedNodeMap_getNamedItem(map.get(), nullptr), nullptr);
  EXPECT_EQ(ydomNamedNodeMap_getNamedItem(nullptr, "a"), nullptr);
  EXPECT_EQ(ydomNamedNodeMap_getLength(nullptr), 0u);
  EXPECT_EQ(ydomNamedNodeMap_item(nullptr, 0), nullptr);
  // The map walks the element's list, so later attributes are seen.
  ASSERT_EQ(ydomElement_setAttribute(E(r), "d", "4"), YDOM_SUCCESS);
  // The map was fetched before "d" was added, yet its length goes from 3 to 4 without fetching it
  // again.
  EXPECT_EQ(ydomNamedNodeMap_getLength(map.get()), 4u);
  EXPECT_STREQ(ydomNamedNodeMap_getNamedItem(map.get(), "d")->nodeValue, "4");
  // An element without attributes: a map of length 0; a text node: null.
  MapPtr empty(ydomNode_getAttributes(x));
  // This differs from child lists: an element with no children has a null list, but an element
  // with no attributes still gets a map object, which has to be freed.
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(empty->nodeItem, nullptr);
  EXPECT_EQ(ydomNamedNodeMap_getLength(empty.get()), 0u);
  EXPECT_EQ(ydomNamedNodeMap_item(empty.get(), 0), nullptr);
  EXPECT_EQ(ydomNode_getAttributes(x->nextSibling), nullptr);
}

// Appending puts a node at the end of the list, first unlinking it from wherever it was. Nothing
// here needs a NodePtr, because r hangs under doc() and the other nodes all end up below r.
TEST_F(NodeTest, AppendChild) {
  YDOM_Node *r = Elem("r");
  ASSERT_EQ(ydomNode_appendChild(N(doc()), r), YDOM_SUCCESS);
  EXPECT_EQ(r->parentNode, N(doc()));
  YDOM_Node *a = Elem("a"), *b = Elem("b"), *c = Elem("c");
  EXPECT_EQ(ydomNode_appendChild(r, a), YDOM_SUCCESS);
  EXPECT_EQ(ydomNode_appendChild(r, b), YDOM_SUCCESS);
  EXPECT_EQ(ydomNode_appendChild(r, c), YDOM_SUCCESS);
  EXPECT_EQ(Children(r), "a,b,c");
  // Appending the first child again moves it to the end.
  EXPECT_EQ(ydomNode_appendChild(r, a), YDOM_SUCCESS);
  EXPECT_EQ(Children(r), "b,c,a");
  // A child of another parent moves here and leaves that list intact.
  EXPECT_EQ(ydomNode_appendChild(c, a), YDOM_SUCCESS);
  // Children walks the links of both lists, so this pair of checks shows that a left the old list
  // without a gap and that its parent is now c.
  EXPECT_EQ(Children(r), "b,c");
  EXPECT_EQ(Children(c), "a");
  // A node without owner document (a clone) takes the parent's.
  YDOM_Node *clone = ydomNode_cloneNode(b, 0);
  EXPECT_EQ(clone->ownerDocument, nullptr);
  EXPECT_EQ(ydomNode_appendChild(r, clone), YDOM_SUCCESS);
  EXPECT_EQ(clone->ownerDocument, N(doc()));
  // The clone of b is also named b and goes to the end, which is why the name appears twice.
  EXPECT_EQ(Children(r), "b,c,b");
}

struct RefusalCase {
  const char *what;
  int code;
};

// Each refused call has to return its own error code and leave the tree alone. The tree is
// document > r > (child, "t"). The cases share these nodes, so a call that wrongly succeeded would
// also disturb later cases. A document passed as a child is reported as YDOM_ERR_WRONG_DOCUMENT,
// not as a hierarchy error.
TEST_F(NodeTest, InsertionRefusals) {
  YDOM_Node *r = Elem("r");
  ASSERT_EQ(ydomNode_appendChild(N(doc()), r), YDOM_SUCCESS);
  YDOM_Node *child = Elem("child");
  ASSERT_EQ(ydomNode_appendChild(r, child), YDOM_SUCCESS);
  YDOM_Node *text = Text("t");
  ASSERT_EQ(ydomNode_appendChild(r, text), YDOM_SUCCESS);
  YDOM_Node *loose = Elem("loose");
  // The insertions of this node are expected to fail, so no parent takes it over and the test has
  // to keep ownership. The same goes for the other held nodes below.
  NodePtr kloose(loose);
  YDOM_Node *attr = N(ydomDocument_createAttribute(doc(), "a"));
  NodePtr kattr(attr);
  // Declared before kforeign so that it is destroyed after it: the foreign element is released
  // first, then the document that made it.
  DocPtr other(ydomDocument_createDocument());
  YDOM_Node *foreign = N(ydomDocument_createElement(other.get(), "f"));
  NodePtr kforeign(foreign);
  YDOM_Node *looseText = Text("x");
  NodePtr klt(looseText);

  struct Case {
    const char *what;
    // The call runs while the table is being initialised, in the order of the rows. By the time
    // the loop compares results, all the calls have been made.
    int got;
    int want;
  } cases[] = {
      {"null parent", ydomNode_appendChild(nullptr, loose), YDOM_ERR_INVALID_PARAMETER},
      {"null child", ydomNode_appendChild(r, nullptr), YDOM_ERR_INVALID_PARAMETER},
      {"to itself", ydomNode_appendChild(r, r), YDOM_ERR_HIERARCHY_REQUEST},
      {"to a descendant", ydomNode_appendChild(child, r), YDOM_ERR_HIERARCHY_REQUEST},
      {"element to text", ydomNode_appendChild(text, loose), YDOM_ERR_HIERARCHY_REQUEST},
      {"text to document", ydomNode_appendChild(N(doc()), looseText), YDOM_ERR_HIERARCHY_REQUEST},
      {"attribute to element", ydomNode_appendChild(r, attr), YDOM_ERR_HIERARCHY_REQUEST},
      {"document to element", ydomNode_appendChild(r, N(other.get())), YDOM_ERR_WRONG_DOCUMENT},
      {"other document", ydomNode_appendChild(r, foreign), YDOM_ERR_WRONG_DOCUMENT},
      {"insert: null", ydomNode_insertBefore(r, nullptr, child), YDOM_ERR_INVALID_PARAMETER},
      {"insert: other document", ydomNode_insertBefore(r, foreign, child), YDOM_ERR_WRONG_DOCUMENT},
      {"insert: into text", ydomNode_insertBefore(text, loose, nullptr),
       YDOM_ERR_HIERARCHY_REQUEST},
      {"insert: ancestor", ydomNode_insertBefore(child, r, nullptr), YDOM_ERR_HIERARCHY_REQUEST},
      {"insert: reference elsewhere", ydomNode_insertBefore(child, loose, text),
       YDOM_ERR_NOT_FOUND},
      {"replace: null old", ydomNode_replaceChild(r, loose, nullptr, nullptr),
       YDOM_ERR_INVALID_PARAMETER},
      {"replace: old elsewhere", ydomNode_replaceChild(child, loose, text, nullptr),
       YDOM_ERR_NOT_FOUND},
      {"replace: ancestor", ydomNode_replaceChild(child, r, text, nullptr),
       YDOM_ERR_HIERARCHY_REQUEST},
      {"replace: other document", ydomNode_replaceChild(r, foreign, text, nullptr),
       YDOM_ERR_WRONG_DOCUMENT},
      {"remove: null", ydomNode_removeChild(r, nullptr, nullptr), YDOM_ERR_INVALID_PARAMETER},
      {"remove: not a child", ydomNode_removeChild(child, text, nullptr), YDOM_ERR_NOT_FOUND},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Checked after all the refusals: r still has its two children in order, with their links
  // intact.
  EXPECT_EQ(Children(r), "child,t");
  EXPECT_EQ(loose->parentNode, nullptr);
}

// A null reference node means append. The list grows as "c", then "a,c", then "a,b,c". Since r is
// never attached to the document, kr owns it and the children that join it.
TEST_F(NodeTest, InsertBefore) {
  YDOM_Node *r = Elem("r");
  NodePtr kr(r);
  YDOM_Node *a = Elem("a"), *b = Elem("b"), *c = Elem("c");
  ASSERT_EQ(ydomNode_insertBefore(r, c, nullptr), YDOM_SUCCESS);  // appends
  ASSERT_EQ(ydomNode_insertBefore(r, a, c), YDOM_SUCCESS);        // first
  ASSERT_EQ(ydomNode_insertBefore(r, b, c), YDOM_SUCCESS);        // middle
  EXPECT_EQ(Children(r), "a,b,c");
  EXPECT_EQ(r->firstChild, a);
  // c is already in the list, so it is unlinked from the end before being linked in front of a:
  // "a,b,c" becomes "c,a,b" and not "c,a,b,c".
  ASSERT_EQ(ydomNode_insertBefore(r, c, a), YDOM_SUCCESS);  // moves
  EXPECT_EQ(Children(r), "c,a,b");
  // Here the node is its own reference. Unlinking it first would lose the position to insert at,
  // so this case must leave the list as it is.
  ASSERT_EQ(ydomNode_insertBefore(r, a, a), YDOM_SUCCESS);  // stays
  EXPECT_EQ(Children(r), "c,a,b");
  // A node without owner document is refused here.
  YDOM_Node *clone = ydomNode_cloneNode(a, 0);
  NodePtr kc(clone);
  // This is stricter than ydomNode_appendChild, which gives such a clone the parent's document.
  // The refused clone stays with the test, so kc releases it.
  EXPECT_EQ(ydomNode_insertBefore(r, clone, a), YDOM_ERR_WRONG_DOCUMENT);
}

// Covers who owns a node after it leaves the list: the caller if an out-parameter is given,
// otherwise the library frees it. Nodes still under r at the end are released through kr.
TEST_F(NodeTest, ReplaceAndRemove) {
  YDOM_Node *r = Elem("r");
  NodePtr kr(r);
  YDOM_Node *a = Elem("a"), *b = Elem("b"), *c = Elem("c"), *n = Elem("n");
  for (YDOM_Node *x : {a, b, c}) ASSERT_EQ(ydomNode_appendChild(r, x), 0);
  ASSERT_EQ(ydomNode_appendChild(b, Text("inner")), 0);
  YDOM_Node *old = nullptr;
  ASSERT_EQ(ydomNode_replaceChild(r, n, b, &old), YDOM_SUCCESS);
  EXPECT_EQ(Children(r), "a,n,c");
  ASSERT_EQ(old, b);
  // The parent and sibling links must be cleared. ydomNode_free also takes later siblings, so if b
  // still pointed to c, freeing b below would free c while r still lists it.
  EXPECT_EQ(b->parentNode, nullptr);
  EXPECT_EQ(b->previousSibling, nullptr);
  EXPECT_EQ(b->nextSibling, nullptr);
  EXPECT_STREQ(b->firstChild->nodeValue, "inner");  // keeps its subtree
  ydomNode_free(b);
  // Replacing a node by itself changes nothing and hands nothing out.
  old = a;
  ASSERT_EQ(ydomNode_replaceChild(r, c, c, &old), YDOM_SUCCESS);
  // old was set to a before the call, so null here proves that the call wrote to it and did not
  // just leave it untouched.
  EXPECT_EQ(old, nullptr);
  EXPECT_EQ(Children(r), "a,n,c");
  // Removing with an out-parameter hands the node back.
  ASSERT_EQ(ydomNode_removeChild(r, a, &old), YDOM_SUCCESS);
  EXPECT_EQ(old, a);
  EXPECT_EQ(Children(r), "n,c");
  ydomNode_free(a);
  // Without one the subtree is freed (LeakSanitizer checks that).
  ASSERT_EQ(ydomNode_appendChild(c, Text("x")), 0);
  ASSERT_EQ(ydomNode_removeChild(r, c, nullptr), YDOM_SUCCESS);
  EXPECT_EQ(Children(r), "n");
  // With no out-parameter the replaced n is freed by the call, so n must not be used after this
  // line.
  ASSERT_EQ(ydomNode_replaceChild(r, Elem("m"), n, nullptr), YDOM_SUCCESS);
  EXPECT_EQ(Children(r), "m");
  // Appends after removals still find the true last child.
  ASSERT_EQ(ydomNode_appendChild(r, Elem("z")), 0);
  EXPECT_EQ(Children(r), "m,z");
}

TEST_F(NodeTest, Clone) {
  // The prefix p has no xmlns declaration, and the assertion below shows that the parser accepts
  // this. The mix of text, element and text lets the copy be checked for order.
  DocPtr d = Parse("<r a='1' p:b='2'>one<c x='y'>two</c>three</r>");
  ASSERT_TRUE(d);
  YDOM_Node *r = N(d.get())->firstChild;
  NodePtr deep(ydomNode_cloneNode(r, 1));
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->parentNode, nullptr);
  // A copy belongs to no document until it is inserted or imported, so the caller has to own it;
  // NodePtr does that here.
  EXPECT_EQ(deep->ownerDocument, nullptr);
  EXPECT_EQ(deep->nextSibling, nullptr);
  EXPECT_STREQ(E(deep.get())->tagName, "r");
  EXPECT_EQ(Take(ydomNodetoString(deep.get())),
            "<r a=\"1\" p:b=\"2\">one<c x=\"y\">two</c>three</r>");
  // The copied attribute must point to the copied element. If it kept the source's pointer, it
  // would refer to a node that can be freed independently.
  EXPECT_EQ(A(deep->firstAttribute)->ownerElement, E(deep.get()));
  // The name of a copy is split again.
  EXPECT_STREQ(deep->firstAttribute->nextSibling->prefix, "p");
  EXPECT_STREQ(deep->firstAttribute->nextSibling->localName, "b");
  EXPECT_EQ(Children(deep.get()), "one,c,three");
  NodePtr shallow(ydomNode_cloneNode(r, 0));
  // A shallow copy still carries the attributes; what it leaves out is the children.
  EXPECT_EQ(Take(ydomNodetoString(shallow.get())), "<r a=\"1\" p:b=\"2\"></r>");
  // An attribute alone, without the ones after it.
  NodePtr attr(ydomNode_cloneNode(r->firstAttribute, 1));
  EXPECT_STREQ(attr->nodeValue, "1");
  // In the source p:b follows this attribute. The copy must not link to it, or freeing the copy
  // would reach an attribute of the source element.
  EXPECT_EQ(attr->nextSibling, nullptr);
  EXPECT_EQ(A(attr.get())->ownerElement, nullptr);
  NodePtr text(ydomNode_cloneNode(r->firstChild, 1));
  EXPECT_STREQ(text->nodeValue, "one");
  // Documents: a new empty document, with copies of the children if deep.
  NodePtr docCopy(ydomNode_cloneNode(N(d.get()), 1));
  EXPECT_EQ(docCopy->nodeType, YDOM_DOCUMENT_NODE);
  EXPECT_STREQ(docCopy->nodeName, "#document");
  EXPECT_EQ(docCopy->ownerDocument, nullptr);
  EXPECT_EQ(Take(ydomPrintNode(docCopy.get())), Take(ydomPrintNode(N(d.get()))));
  NodePtr docShallow(ydomNode_cloneNode(N(d.get()), 0));
  EXPECT_EQ(docShallow->firstChild, nullptr);
  // Unsupported types give no copy.
  YDOM_Node pi{};
  // The node lives on the stack and is zeroed apart from its type, so it must not be given to
  // ydomNode_free.
  pi.nodeType = YDOM_PROCESSING_INSTRUCTION_NODE;
  EXPECT_EQ(ydomNode_cloneNode(&pi, 1), nullptr);
  // Names made by createElement get split in the copy.
  YDOM_Node *plain = Elem("s:Body");
  NodePtr kp(plain);
  NodePtr pc(ydomNode_cloneNode(plain, 0));
  // The copy of "s:Body" has the prefix "s" and the local name "Body", although the source was
  // made from the whole name alone.
  EXPECT_STREQ(pc->prefix, "s");
  EXPECT_STREQ(pc->localName, "Body");
}

// Parsing, cloning, importing, searching and freeing all have to handle 200000 nested elements. A
// function that called itself once per level could run out of stack at this depth.
TEST_F(NodeTest, DeepCloneOfDeepTree) {
  std::string text;
  const int depth = 200000;
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  DocPtr d = Parse(text);
  ASSERT_TRUE(d);
  NodePtr copy(ydomNode_cloneNode(N(d.get())->firstChild, 1));
  ASSERT_TRUE(copy);
  DocPtr other(ydomDocument_createDocument());
  YDOM_Node *imported = nullptr;
  ASSERT_EQ(ydomDocument_importNode(other.get(), copy.get(), 1, &imported), YDOM_SUCCESS);
  // importNode makes a copy for the other document but does not attach it, so it is freed here and
  // not together with that document.
  ydomNode_free(imported);
  ListPtr all(ydomElement_getElementsByTagName(E(copy.get()), "a"));
  // The search starts at the outermost <a>, and the count equals the full depth, so the starting
  // element itself is included in the result.
  EXPECT_EQ(ydomNodeList_length(all.get()), static_cast<uint32_t>(depth));
}

// Freeing a node that is still linked releases it and the siblings after it, and the parent's list
// is cut off before it. To free a single child, take it out with ydomNode_removeChild first, which
// clears its sibling links.
TEST_F(NodeTest, FreeingANodeInAListTakesItsLaterSiblings) {
  YDOM_Node *r = Elem("r");
  ASSERT_EQ(ydomNode_appendChild(N(doc()), r), YDOM_SUCCESS);
  for (const char *n : {"a", "b", "c", "d"})
    ASSERT_EQ(ydomNode_appendChild(r, Elem(n)), YDOM_SUCCESS);
  ydomNode_free(r->firstChild->nextSibling);  // b, c and d
  EXPECT_EQ(Children(r), "a");
  // The append needs the current last child. That was d and is now a; a remembered pointer to d
  // would refer to freed memory.
  ASSERT_EQ(ydomNode_appendChild(r, Elem("e")), YDOM_SUCCESS);
  EXPECT_EQ(Children(r), "a,e");
  ydomNode_free(r->firstChild);  // a and e; the list is left empty
  EXPECT_EQ(r->firstChild, nullptr);
  EXPECT_EQ(Children(r), "");
}

// A node taken out through the out-parameter belongs to the caller, with its subtree, attributes
// and strings. It must stay readable and changeable after the document it was parsed into is gone.
TEST_F(NodeTest, DetachedParsedNodesOutliveTheirDocument) {
  DocPtr d = Parse("<r><keep a='1'>text</keep><drop/></r>");
  ASSERT_TRUE(d);
  YDOM_Node *r = N(d.get())->firstChild;
  YDOM_Node *keep = nullptr;
  ASSERT_EQ(ydomNode_removeChild(r, r->firstChild, &keep), YDOM_SUCCESS);
  // Releases the document, r and <drop/>, while keep remains valid.
  d.reset();
  EXPECT_STREQ(keep->firstChild->nodeValue, "text");
  EXPECT_STREQ(ydomElement_getAttribute(E(keep), "a"), "1");
  ASSERT_EQ(ydomNode_setNodeValue(keep->firstChild, "changed"), YDOM_SUCCESS);
  EXPECT_EQ(Take(ydomNodetoString(keep)), "<keep a=\"1\">changed</keep>");
  ydomNode_free(keep);
}

}  // namespace

namespace {

// Every kind of change to a parsed document: the document is then freed,
// and what was added is freed with it while what was taken out survives
// (AddressSanitizer and LeakSanitizer check both).
TEST(ParsedDocumentChanges, AreFreedOrKeptCorrectly) {
  using Change = std::function<YDOM_Node *(YDOM_Document *, YDOM_Node * root)>;
  // Each entry pairs a label for failure messages with a change to make. The function returns the
  // node it took out, which the caller must then free, or null when nothing is left outside the
  // document.
  const std::vector<std::pair<const char *, Change>> changes = {
      {"append a new element",
       [](YDOM_Document *d, YDOM_Node *r) {
         // The new element is now part of the parsed tree, so releasing the document has to
         // release it as well, although the parser did not create it.
         ydomNode_appendChild(r, N(ydomDocument_createElement(d, "n")));
         return static_cast<YDOM_Node *>(nullptr);
       }},
      {"insert a new text",
       [](YDOM_Document *d, YDOM_Node *r) {
         ydomNode_insertBefore(r, ydomDocument_createTextNode(d, "t"), r->firstChild);
         return static_cast<YDOM_Node *>(nullptr);
       }},
      {"set a new attribute",
       [](YDOM_Document *, YDOM_Node *r) {
         ydomElement_setAttribute(E(r), "new", "v");
         return static_cast<YDOM_Node *>(nullptr);
       }},
      {"change a value",
       [](YDOM_Document *, YDOM_Node *r) {
         // Changes the text "x" inside <a>, so a parsed node ends up holding a string that was
         // stored after parsing.
         ydomNode_setNodeValue(r->firstChild->firstChild, "changed");
         return static_cast<YDOM_Node *>(nullptr);
       }},
      {"remove a child and keep it",
       [](YDOM_Document *, YDOM_Node *r) {
         YDOM_Node *out = nullptr;
         ydomNode_removeChild(r, r->firstChild, &out);
         return out;
       }},
      {"replace a child and keep the old one",
       [](YDOM_Document *d, YDOM_Node *r) {
         YDOM_Node *out = nullptr;
         // The new n takes the place of <a>. The old <a> comes back through out with its text, so
         // one node is added and one is taken out in the same step.
         ydomNode_replaceChild(r, N(ydomDocument_createElement(d, "n")), r->firstChild, &out);
         return out;
       }},
      {"remove an attribute node and keep it",
       [](YDOM_Document *, YDOM_Node *r) {
         YDOM_Attr *out = nullptr;
         ydomElement_removeAttributeNode(E(r), A(r->firstAttribute), &out);
         return N(out);
       }},
      {"replace an attribute node and keep the old one",
       [](YDOM_Document *d, YDOM_Node *r) {
         // The name matches the k='1' already on the root, so setting this node displaces the old
         // attribute and hands it back in out.
         YDOM_Attr *a = ydomDocument_createAttribute(d, "k");
         YDOM_Attr *out = nullptr;
         ydomElement_setAttributeNode(E(r), a, &out);
         return N(out);
       }},
      {"free part of the tree",
       [](YDOM_Document *, YDOM_Node *r) {
         // Frees <b/> together with its later sibling <c>, leaving <a>. Releasing the document
         // afterwards must not free those two again.
         ydomNode_free(r->firstChild->nextSibling);
         return static_cast<YDOM_Node *>(nullptr);
       }},
      {"move a child out to a new element",
       [](YDOM_Document *d, YDOM_Node *r) {
         // holder is made by the document but never attached to its tree. Appending <a> moves it
         // out of the parsed tree, and returning holder lets both outlive the document.
         YDOM_Node *holder = N(ydomDocument_createElement(d, "h"));
         ydomNode_appendChild(holder, r->firstChild);
         return holder;
       }},
  };
  for (const auto &c : changes) {
    // A new document for each change keeps the cases independent. Its shape matters to them: a
    // first child with text, a sibling after it, and one attribute on the root.
    DocPtr doc = Parse("<r k='1'><a>x</a><b/><c>y</c></r>");
    ASSERT_TRUE(doc);
    YDOM_Node *kept = c.second(doc.get(), N(doc.get())->firstChild);
    // Printed while the document still exists, to compare with the same node printed after the
    // document is gone.
    std::string before = kept ? Take(ydomNodetoString(kept)) : "";
    doc.reset();
    if (kept != nullptr) {
      EXPECT_EQ(Take(ydomNodetoString(kept)), before) << c.first;
      ydomNode_free(kept);
    }
  }
}

}  // namespace

namespace {

// Deep and wide trees built through the interface: appends stay cheap and
// printing, cloning and freeing walk them without recursion.
TEST(ApiBuiltTrees, DeepAndWide) {
  DocPtr doc(ydomDocument_createDocument());
  // Starts at the document node, so the first d becomes the root element and each later one goes
  // inside the one before.
  YDOM_Node *cur = N(doc.get());
  const int depth = 300000;
  for (int i = 0; i < depth; ++i) {
    YDOM_Node *e = N(ydomDocument_createElement(doc.get(), "d"));
    ASSERT_EQ(ydomNode_appendChild(cur, e), YDOM_SUCCESS);
    cur = e;
  }
  YDOM_Node *wide = N(ydomDocument_createElement(doc.get(), "w"));
  ASSERT_EQ(ydomNode_appendChild(cur, wide), YDOM_SUCCESS);
  for (int i = 0; i < 100000; ++i) {
    // Each append has to find the end of the list without walking it. With a walk, 100000 appends
    // would take about 5 billion steps.
    ASSERT_EQ(ydomNode_appendChild(wide, ydomDocument_createTextNode(doc.get(), "x")),
              YDOM_SUCCESS);
  }
  std::string text = Take(ydomPrintNode(N(doc.get())));
  // With line breaks counted, each d takes 5 characters to open ("<d>" and a two-character line
  // end) and 6 to close. The opening <w> takes 3 because text follows it directly, then come
  // 100000 characters of text and 6 to close. The total is 3300000 + 3 + 100000 + 6 = 3400009.
  EXPECT_EQ(text.size(), 5u * depth + 6u * depth + 3 + 100000 + 6);
  NodePtr copy(ydomNode_cloneNode(N(doc.get()), 1));
  // Equal output shows that the copy kept the full depth and all the text nodes. Both trees are
  // then released by their holders, which walks the same depth again.
  EXPECT_EQ(Take(ydomPrintNode(copy.get())), text);
}

}  // namespace
