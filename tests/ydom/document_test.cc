// Tests of the document family: creation, searches, import and reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ydom.h"
#include "ydom_test_util.h"

using namespace ydomtest;

namespace {

// Checks how documents make nodes, find elements and copy nodes from one document to another. The
// fixture provides an empty document for the creation tests, while the search and import tests
// parse small texts of their own. New nodes name their document as owner but hang in no tree, so
// each is kept in a holder until it is appended. Many functions come in two forms: the one ending
// in Ex returns an error code and fills an out-parameter, the other returns the node or null.
class DocumentTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ydomDocument_createDocumentEx(&raw_), YDOM_SUCCESS);
    doc_.reset(raw_);
  }
  YDOM_Document *raw_ = nullptr;
  DocPtr doc_;
};

// The records are filled with 0x5A first, so a field that init forgets shows up as garbage rather
// than as a lucky zero. A null record is accepted and ignored.
TEST(Document, InitZeroesTheRecord) {
  YDOM_Document d;
  std::memset(&d, 0x5A, sizeof d);
  ydomDocument_init(&d);
  EXPECT_EQ(d.n.nodeName, nullptr);
  EXPECT_EQ(d.n.nodeType, 0);
  EXPECT_EQ(d.n.ownerDocument, nullptr);
  ydomDocument_init(nullptr);
  YDOM_Element e;
  std::memset(&e, 0x5A, sizeof e);
  ydomElement_init(&e);
  EXPECT_EQ(e.tagName, nullptr);
  EXPECT_EQ(e.n.firstChild, nullptr);
  ydomElement_init(nullptr);
  YDOM_CDATASection c;
  std::memset(&c, 0x5A, sizeof c);
  ydomCDATASection_init(&c);
  EXPECT_EQ(c.n.nodeValue, nullptr);
  ydomCDATASection_init(nullptr);
}

TEST_F(DocumentTest, NewDocument) {
  YDOM_Node *d = N(raw_);
  EXPECT_STREQ(d->nodeName, "#document");
  EXPECT_EQ(d->nodeType, YDOM_DOCUMENT_NODE);
  // A document is its own owner, unlike a node made from it, which points to the document.
  EXPECT_EQ(d->ownerDocument, d);
  EXPECT_EQ(d->firstChild, nullptr);
  EXPECT_EQ(d->nodeValue, nullptr);
  EXPECT_EQ(ydomDocument_createDocumentEx(nullptr), YDOM_ERR_INVALID_PARAMETER);
  DocPtr other(ydomDocument_createDocument());
  ASSERT_TRUE(other);
  EXPECT_NE(other.get(), raw_);
}

// Covers each kind of node the document can make. The holders are locals and the document is a
// fixture member, so the nodes are released before the document they point to.
TEST_F(DocumentTest, CreatedNodes) {
  YDOM_Element *e = nullptr;
  ASSERT_EQ(ydomDocument_createElementEx(raw_, "s:Body", &e), YDOM_SUCCESS);
  NodePtr ke(N(e));
  EXPECT_STREQ(e->n.nodeName, "s:Body");
  EXPECT_STREQ(e->tagName, "s:Body");
  EXPECT_NE(e->tagName, e->n.nodeName);  // two copies
  // The form without a namespace keeps "s:Body" as one name and leaves prefix and local name null.
  // The NS form below splits it at the colon into "s" and "Body".
  EXPECT_EQ(e->n.prefix, nullptr);
  EXPECT_EQ(e->n.localName, nullptr);
  EXPECT_EQ(e->n.namespaceURI, nullptr);
  EXPECT_EQ(e->n.nodeType, YDOM_ELEMENT_NODE);
  EXPECT_EQ(e->n.ownerDocument, N(raw_));

  YDOM_Element *ns = ydomDocument_createElementNS(raw_, "urn:s", "s:Body");
  NodePtr kns(N(ns));
  EXPECT_STREQ(ns->n.prefix, "s");
  EXPECT_STREQ(ns->n.localName, "Body");
  EXPECT_STREQ(ns->n.namespaceURI, "urn:s");
  EXPECT_STREQ(ns->tagName, "s:Body");
  YDOM_Element *plain = ydomDocument_createElementNS(raw_, "urn:x", "Body");
  NodePtr kplain(N(plain));
  // Without a colon the prefix stays null and the whole name becomes the local name.
  EXPECT_EQ(plain->n.prefix, nullptr);
  EXPECT_STREQ(plain->n.localName, "Body");

  YDOM_Node *t = ydomDocument_createTextNode(raw_, "a&b");
  NodePtr kt(t);
  EXPECT_STREQ(t->nodeName, "#text");
  EXPECT_STREQ(t->nodeValue, "a&b");
  EXPECT_EQ(t->nodeType, YDOM_TEXT_NODE);
  EXPECT_EQ(t->ownerDocument, N(raw_));

  YDOM_CDATASection *c = ydomDocument_createCDATASection(raw_, "<x>");
  NodePtr kc(N(c));
  EXPECT_STREQ(c->n.nodeName, "#cdata-section");
  EXPECT_STREQ(c->n.nodeValue, "<x>");
  EXPECT_EQ(c->n.nodeType, YDOM_CDATA_SECTION_NODE);

  YDOM_Attr *a = ydomDocument_createAttribute(raw_, "p:n");
  NodePtr ka(N(a));
  EXPECT_STREQ(a->n.nodeName, "p:n");
  // An attribute starts without a value, and it has to be given one separately.
  EXPECT_EQ(a->n.nodeValue, nullptr);
  EXPECT_EQ(a->n.prefix, nullptr);  // neither checked nor split
  EXPECT_EQ(a->ownerElement, nullptr);
  EXPECT_EQ(a->n.nodeType, YDOM_ATTRIBUTE_NODE);

  YDOM_Attr *ans = ydomDocument_createAttributeNS(raw_, "urn:p", "p:n");
  NodePtr kans(N(ans));
  EXPECT_STREQ(ans->n.prefix, "p");
  EXPECT_STREQ(ans->n.localName, "n");
  EXPECT_STREQ(ans->n.namespaceURI, "urn:p");
  // The text arguments are copied.
  std::string mutable_name = "zz";
  YDOM_Element *copy = ydomDocument_createElement(raw_, mutable_name.c_str());
  NodePtr kcopy(N(copy));
  // Changing the source string after the call shows that the node doesn't point into the caller's
  // memory.
  mutable_name[0] = 'y';
  EXPECT_STREQ(copy->n.nodeName, "zz");
}

// The out-pointers start at the invalid address 1, so a null found afterwards must have been
// written by the failing call. Callers can rely on that null instead of keeping a stale pointer.
TEST_F(DocumentTest, CreationWithNullArguments) {
  YDOM_Element *e = reinterpret_cast<YDOM_Element *>(1);
  YDOM_Node *n = reinterpret_cast<YDOM_Node *>(1);
  YDOM_Attr *a = reinterpret_cast<YDOM_Attr *>(1);
  YDOM_CDATASection *c = reinterpret_cast<YDOM_CDATASection *>(1);
  EXPECT_EQ(ydomDocument_createElementEx(nullptr, "a", &e), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(ydomDocument_createElementEx(raw_, nullptr, &e), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomDocument_createElementEx(raw_, "a", nullptr), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomDocument_createTextNodeEx(raw_, nullptr, &n), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(ydomDocument_createTextNodeEx(nullptr, "x", &n), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomDocument_createCDATASectionEx(raw_, nullptr, &c), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(ydomDocument_createAttributeEx(raw_, nullptr, &a), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(ydomDocument_createAttributeNSEx(raw_, nullptr, "a", &a), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomDocument_createAttributeNSEx(raw_, "u", nullptr, &a), YDOM_ERR_INVALID_PARAMETER);
  // The short forms have no way to return a code, so a failure shows as a null node.
  EXPECT_EQ(ydomDocument_createTextNode(nullptr, "x"), nullptr);
  EXPECT_EQ(ydomDocument_createCDATASection(nullptr, "x"), nullptr);
  EXPECT_EQ(ydomDocument_createAttribute(raw_, nullptr), nullptr);
  EXPECT_EQ(ydomDocument_createAttributeNS(raw_, "u", nullptr), nullptr);
}

// Creating an element reports a failure on standard output, which is captured around each call.
// Every capture must be fetched before the next one starts.
TEST_F(DocumentTest, CreateElementReportsFailures) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(ydomDocument_createElement(raw_, nullptr), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("::ydomDocument_createElement), line "), std::string::npos) << out;
  // The expected ending ": Error 105" plus its newline is 12 characters long, and the newline
  // count below makes sure the failure is reported once.
  EXPECT_EQ(out.substr(out.size() - 12), ": Error 105\n");
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);

  YDOM_Element *e = reinterpret_cast<YDOM_Element *>(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ydomDocument_createElementNSEx(raw_, nullptr, "a", &e), YDOM_ERR_INVALID_PARAMETER);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(e, nullptr);
  // Here the Ex form writes the report itself and names itself in it, besides returning the code
  // and clearing the pointer.
  EXPECT_NE(out.find("::ydomDocument_createElementNSEx), line "), std::string::npos);
  EXPECT_NE(out.find(": Error 105\n"), std::string::npos);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ydomDocument_createElementNS(raw_, "u", nullptr), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout(), "");
  // Successes write nothing.
  testing::internal::CaptureStdout();
  NodePtr ok(N(ydomDocument_createElementNS(raw_, "u", "a")));
  NodePtr ok2(N(ydomDocument_createElement(raw_, "a")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Turns a result list into strings such as "device@1", the node name plus the value of its first
// attribute. That tells elements of the same name apart and makes the order of the list part of
// the comparison.
std::vector<std::string> Names(YDOM_NodeList *l) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < ydomNodeList_length(l); ++i) {
    YDOM_Node *n = ydomNodeList_item(l, i);
    out.push_back(Str(n->nodeName) +
                  (n->firstAttribute ? "@" + Str(n->firstAttribute->nodeValue) : ""));
  }
  return out;
}

// The k values number the elements below the root in document order. Three are plain "device"
// elements in urn:d, one is "p:device" in urn:p, so searches by full name and by namespace give
// different answers.
const char kSearchDoc[] =
    "<root xmlns='urn:d' xmlns:p='urn:p'>"
    "<device k='1'><device k='2'/><p:device k='3'/></device>"
    "<service k='4'><device k='5'/></service>"
    "</root>";

// Names are compared as written, prefix included, so "device" doesn't find "p:device". The star
// finds 6 elements: the root, four devices and the service.
TEST(DocumentSearch, ByTagName) {
  DocPtr doc = Parse(kSearchDoc);
  ASSERT_TRUE(doc);
  ListPtr devices(ydomDocument_getElementsByTagName(doc.get(), "device"));
  EXPECT_EQ(Names(devices.get()), (std::vector<std::string>{"device@1", "device@2", "device@5"}));
  ListPtr all(ydomDocument_getElementsByTagName(doc.get(), "*"));
  EXPECT_EQ(ydomNodeList_length(all.get()), 6u);
  // A search without a match gives null, not an empty list, so callers must test the result before
  // using it.
  EXPECT_EQ(ydomDocument_getElementsByTagName(doc.get(), "none"), nullptr);
  EXPECT_EQ(ydomDocument_getElementsByTagName(doc.get(), nullptr), nullptr);
  EXPECT_EQ(ydomDocument_getElementsByTagName(nullptr, "a"), nullptr);
  // The element form starts with the element itself when it matches.
  YDOM_Element *first = E(ydomNodeList_item(devices.get(), 0));
  ListPtr sub(ydomElement_getElementsByTagName(first, "device"));
  EXPECT_EQ(Names(sub.get()), (std::vector<std::string>{"device@1", "device@2"}));
  ListPtr subAll(ydomElement_getElementsByTagName(first, "*"));
  EXPECT_EQ(Names(subAll.get()), (std::vector<std::string>{"device@1", "device@2", "p:device@3"}));
  EXPECT_EQ(ydomElement_getElementsByTagName(nullptr, "*"), nullptr);
}

// The namespace and the local name are compared separately, and a star stands for any value in
// either place. "*" with "device" finds 4 elements, because "p:device" has the local name "device"
// too.
TEST(DocumentSearch, ByNamespace) {
  DocPtr doc = Parse(kSearchDoc);
  ASSERT_TRUE(doc);
  ListPtr d(ydomDocument_getElementsByTagNameNS(doc.get(), "urn:d", "device"));
  EXPECT_EQ(Names(d.get()), (std::vector<std::string>{"device@1", "device@2", "device@5"}));
  ListPtr p(ydomDocument_getElementsByTagNameNS(doc.get(), "urn:p", "*"));
  EXPECT_EQ(Names(p.get()), (std::vector<std::string>{"p:device@3"}));
  ListPtr any(ydomDocument_getElementsByTagNameNS(doc.get(), "*", "device"));
  EXPECT_EQ(ydomNodeList_length(any.get()), 4u);
  EXPECT_EQ(ydomDocument_getElementsByTagNameNS(doc.get(), "urn:x", "*"), nullptr);
  EXPECT_EQ(ydomDocument_getElementsByTagNameNS(doc.get(), nullptr, "*"), nullptr);
  EXPECT_EQ(ydomDocument_getElementsByTagNameNS(doc.get(), "*", nullptr), nullptr);
  YDOM_Element *service = ydomDocument_getElementById(doc.get(), "service");
  // The start element counts as a match here as well, so the list opens with the service and goes
  // on with the device below it.
  ListPtr under(ydomElement_getElementsByTagNameNS(service, "*", "*"));
  EXPECT_EQ(Names(under.get()), (std::vector<std::string>{"service@4", "device@5"}));
  EXPECT_EQ(ydomElement_getElementsByTagNameNS(nullptr, "*", "*"), nullptr);
  // Elements built without a namespace never match.
  YDOM_Element *bare = ydomDocument_createElement(doc.get(), "device");
  NodePtr kb(N(bare));
  EXPECT_EQ(ydomElement_getElementsByTagNameNS(bare, "*", "*"), nullptr);
}

// The lookup compares the node name and returns the first hit in document order. The attribute
// value "1" therefore finds nothing, while "device" finds the one with k='1'.
TEST(DocumentSearch, ByIdMatchesTheName) {
  DocPtr doc = Parse(kSearchDoc);
  ASSERT_TRUE(doc);
  YDOM_Element *e = ydomDocument_getElementById(doc.get(), "device");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->n.firstAttribute->nodeValue, "1");
  EXPECT_NE(ydomDocument_getElementById(doc.get(), "root"), nullptr);
  EXPECT_EQ(ydomDocument_getElementById(doc.get(), "1"), nullptr);
  EXPECT_EQ(ydomDocument_getElementById(doc.get(), nullptr), nullptr);
  EXPECT_EQ(ydomDocument_getElementById(nullptr, "root"), nullptr);
  // From a start node the following siblings are searched as well.
  YDOM_Node *firstDevice = N(e);
  // The first device has no service below it, so the hit with k='4' can come only from the sibling
  // after it. The cast is there because the function is declared to take a document.
  YDOM_Element *svc =
      ydomDocument_getElementById(reinterpret_cast<YDOM_Document *>(firstDevice), "service");
  ASSERT_NE(svc, nullptr);
  EXPECT_STREQ(svc->n.firstAttribute->nodeValue, "4");
}

TEST(DocumentImport, CopiesIntoAnotherDocument) {
  DocPtr src = Parse("<r><a x='1'>t<b/></a></r>");
  ASSERT_TRUE(src);
  DocPtr dst(ydomDocument_createDocument());
  // Steps from the document to "r" and from there to "a", the element to be copied.
  YDOM_Node *a = N(src.get())->firstChild->firstChild;
  YDOM_Node *copy = reinterpret_cast<YDOM_Node *>(1);
  ASSERT_EQ(ydomDocument_importNode(dst.get(), a, 1, &copy), YDOM_SUCCESS);
  NodePtr kc(copy);
  // The new owner must reach the whole copied subtree, so the element, its text and the nested "b"
  // are each checked. A node still naming the source document would be left with a dangling
  // pointer once that document is freed.
  EXPECT_EQ(copy->ownerDocument, N(dst.get()));
  EXPECT_EQ(copy->firstChild->ownerDocument, N(dst.get()));
  EXPECT_EQ(copy->firstChild->nextSibling->ownerDocument, N(dst.get()));
  EXPECT_EQ(copy->parentNode, nullptr);
  EXPECT_STREQ(copy->firstAttribute->nodeValue, "1");
  // Appending moves the copy into the tree of dst, so the holder gives it up; otherwise it would
  // be freed twice.
  ASSERT_EQ(ydomNode_appendChild(N(dst.get()), kc.release()), YDOM_SUCCESS);
  // The printer writes an empty element with separate start and end tags and a line break after
  // each end tag, and it puts attribute values in double quotes.
  EXPECT_EQ(Take(ydomNodetoString(N(dst.get()))), "<a x=\"1\">t<b></b>\r\n</a>\r\n");

  YDOM_Node *shallow = nullptr;
  // A shallow import drops the children but keeps the attributes, as they belong to the element
  // itself.
  ASSERT_EQ(ydomDocument_importNode(dst.get(), a, 0, &shallow), YDOM_SUCCESS);
  NodePtr ks(shallow);
  EXPECT_EQ(shallow->firstChild, nullptr);
  EXPECT_NE(shallow->firstAttribute, nullptr);

  YDOM_Node *out = reinterpret_cast<YDOM_Node *>(1);
  // A document node can't be imported into another document, and the refusal also clears the
  // out-pointer.
  EXPECT_EQ(ydomDocument_importNode(dst.get(), N(src.get()), 1, &out), YDOM_ERR_NOT_SUPPORTED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ydomDocument_importNode(nullptr, a, 1, &out), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomDocument_importNode(dst.get(), nullptr, 1, &out), YDOM_ERR_INVALID_PARAMETER);
}

// Every release function takes null without effect, so cleanup code needs no test of its own
// before calling one.
TEST(DocumentFree, NullIsIgnored) {
  ydomDocument_free(nullptr);
  ydomNode_free(nullptr);
  ydomElement_free(nullptr);
  ydomAttr_free(nullptr);
  ydomCDATASection_free(nullptr);
  ydomFreeDOMString(nullptr);
  ydomNodeList_free(nullptr);
  ydomNamedNodeMap_free(nullptr);
}

}  // namespace
