// Tests of the element family: attributes by name, by namespace and as
// nodes.
#include <gtest/gtest.h>

#include <string>

#include "ydom.h"
#include "ydom_test_util.h"

using namespace ydomtest;

namespace {

// Exercises the attributes of an element through three ways of access: by name, by namespace with
// local name, and as attribute nodes. All three work on one linked list that starts at the
// element, and the tests compare that list as a line of text after the changes. Ownership is the
// other theme: setting an attribute node gives it to the element, while replacing or removing one
// can hand it back. Refused calls must leave the list as it was.
const char kXmlNs[] = "http://www.w3.org/XML/1998/namespace";
const char kXmlnsNs[] = "http://www.w3.org/2000/xmlns/";

// Supplies a document whose root element is "e", without attributes. Once appended, the element
// belongs to the document, so el_ is a plain pointer and mustn't be freed separately.
class ElementTest : public testing::Test {
 protected:
  void SetUp() override {
    doc_.reset(ydomDocument_createDocument());
    el_ = ydomDocument_createElement(doc_.get(), "e");
    ASSERT_EQ(ydomNode_appendChild(N(doc_.get()), N(el_)), YDOM_SUCCESS);
  }
  // Makes an attribute that is in no element yet. The caller owns it until a setAttributeNode call
  // accepts it.
  YDOM_Attr *Attr(const char *name, const char *value) {
    YDOM_Attr *a = ydomDocument_createAttribute(doc_.get(), name);
    ydomNode_setNodeValue(N(a), value);
    return a;
  }
  // "name=value" of every attribute, checking both links of each.
  std::string Attrs() {
    std::string out;
    YDOM_Node *prev = nullptr;
    for (YDOM_Node *a = el_->n.firstAttribute; a; a = a->nextSibling) {
      // Each attribute must point back to the one visited before it, null for the first, so a
      // wrongly linked insertion or removal fails here even when the text looks right.
      EXPECT_EQ(a->previousSibling, prev);
      EXPECT_EQ(A(a)->ownerElement, el_);
      prev = a;
      if (!out.empty()) out += " ";
      out += Str(a->nodeName) + "=" + Str(a->nodeValue);
    }
    return out;
  }
  DocPtr doc_;
  YDOM_Element *el_ = nullptr;
};

// Setting an existing name changes its value and keeps its place, so "a" stays in front of "b".
TEST_F(ElementTest, SetGetRemoveByName) {
  EXPECT_EQ(ydomElement_setAttribute(el_, "a", "1"), YDOM_SUCCESS);
  EXPECT_EQ(ydomElement_setAttribute(el_, "b", "2"), YDOM_SUCCESS);
  EXPECT_EQ(ydomElement_setAttribute(el_, "a", "one"), YDOM_SUCCESS);
  EXPECT_EQ(Attrs(), "a=one b=2");
  EXPECT_STREQ(ydomElement_getAttribute(el_, "b"), "2");
  EXPECT_EQ(ydomElement_getAttribute(el_, "c"), nullptr);
  EXPECT_EQ(ydomElement_hasAttribute(el_, "a"), 1);
  EXPECT_EQ(ydomElement_hasAttribute(el_, "c"), 0);
  YDOM_Attr *node = ydomElement_getAttributeNode(el_, "a");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->n.ownerDocument, N(doc_.get()));
  EXPECT_EQ(ydomElement_getAttributeNode(el_, "c"), nullptr);
  // Removing leaves the attribute in place without a value.
  EXPECT_EQ(ydomElement_removeAttribute(el_, "a"), YDOM_SUCCESS);
  EXPECT_EQ(ydomElement_getAttribute(el_, "a"), nullptr);
  EXPECT_EQ(ydomElement_hasAttribute(el_, "a"), 1);
  // Removing a name that isn't there counts as success and adds nothing to the list.
  EXPECT_EQ(ydomElement_removeAttribute(el_, "zz"), YDOM_SUCCESS);
  EXPECT_EQ(Attrs(), "a=(null) b=2");
}

// A name starts with an ASCII letter, "_" or ":", and may go on with digits, "-" and "." as well.
// Bytes above ASCII are refused at any place: "\xC3\xA9" is the UTF-8 form of one accented letter.
// Every name goes through both setters, which must agree.
TEST_F(ElementTest, NameTest) {
  struct Case {
    const char *name;
    int code;
  } cases[] = {
      {"ok", YDOM_SUCCESS},
      {"_u", YDOM_SUCCESS},
      {":c", YDOM_SUCCESS},
      {"a-b.c9", YDOM_SUCCESS},
      {"p:q", YDOM_SUCCESS},
      {"1abc", YDOM_ERR_INVALID_CHARACTER},
      {"-a", YDOM_ERR_INVALID_CHARACTER},
      {"", YDOM_ERR_INVALID_CHARACTER},
      {"a b", YDOM_ERR_INVALID_CHARACTER},
      {"\xC3\xA9", YDOM_ERR_INVALID_CHARACTER},
      {"a\xC3\xA9", YDOM_ERR_INVALID_CHARACTER},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ydomElement_setAttribute(el_, c.name, "v"), c.code) << c.name;
    EXPECT_EQ(ydomElement_setAttributeNS(el_, "urn:x", c.name, "v"), c.code) << c.name;
  }
}

// Setters and removers answer a null argument with an error code, getters with null, and the has
// functions with 0. A null value is refused too, so setAttribute can't be used to clear a value.
TEST_F(ElementTest, NullArguments) {
  EXPECT_EQ(ydomElement_setAttribute(nullptr, "a", "1"), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomElement_setAttribute(el_, nullptr, "1"), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomElement_setAttribute(el_, "a", nullptr), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomElement_removeAttribute(nullptr, "a"), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomElement_removeAttributeNS(el_, nullptr, "a"), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomElement_setAttributeNS(el_, "u", "a", nullptr), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomElement_setAttributeNode(el_, nullptr, nullptr), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomElement_setAttributeNodeNS(nullptr, nullptr, nullptr), YDOM_ERR_INVALID_PARAMETER);
  YDOM_Attr *out = nullptr;
  EXPECT_EQ(ydomElement_removeAttributeNode(el_, nullptr, &out), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomElement_getAttribute(nullptr, "a"), nullptr);
  EXPECT_EQ(ydomElement_getAttribute(el_, nullptr), nullptr);
  EXPECT_EQ(ydomElement_getAttributeNS(el_, nullptr, "a"), nullptr);
  EXPECT_EQ(ydomElement_getAttributeNode(nullptr, "a"), nullptr);
  EXPECT_EQ(ydomElement_getAttributeNodeNS(el_, "u", nullptr), nullptr);
  EXPECT_EQ(ydomElement_hasAttribute(nullptr, "a"), 0);
  EXPECT_EQ(ydomElement_hasAttributeNS(el_, nullptr, "a"), 0);
}

// Setting a node looks for an attribute with the same name. If there is one, the new node takes
// its place in the list; if not, it goes to the end.
TEST_F(ElementTest, SetAttributeNodeReplacesInPlace) {
  ASSERT_EQ(ydomElement_setAttributeNode(el_, Attr("a", "1"), nullptr), 0);
  YDOM_Attr *mid = Attr("b", "2");
  YDOM_Attr *out = reinterpret_cast<YDOM_Attr *>(1);
  ASSERT_EQ(ydomElement_setAttributeNode(el_, mid, &out), 0);
  // Nothing was replaced, so the invalid start value has been overwritten with null.
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(ydomElement_setAttributeNode(el_, Attr("c", "3"), nullptr), 0);
  EXPECT_EQ(Attrs(), "a=1 b=2 c=3");
  // Replacing the middle one keeps the order and hands the old one back.
  YDOM_Attr *repl = Attr("b", "new");
  ASSERT_EQ(ydomElement_setAttributeNode(el_, repl, &out), YDOM_SUCCESS);
  EXPECT_EQ(Attrs(), "a=1 b=new c=3");
  // The same node comes back, with its owner and both links cleared. Those links must go, or the
  // old node would still lead into the list it has left.
  ASSERT_EQ(out, mid);
  EXPECT_EQ(mid->ownerElement, nullptr);
  EXPECT_EQ(mid->n.previousSibling, nullptr);
  EXPECT_EQ(mid->n.nextSibling, nullptr);
  // A freed attribute can go to any element of the same document.
  YDOM_Element *other = ydomDocument_createElement(doc_.get(), "o");
  NodePtr ko(N(other));
  ASSERT_EQ(ydomElement_setAttributeNode(other, mid, nullptr), YDOM_SUCCESS);
  EXPECT_EQ(mid->ownerElement, other);
  // Refusals.
  EXPECT_EQ(ydomElement_setAttributeNode(el_, mid, nullptr), YDOM_ERR_INUSE_ATTRIBUTE);
  // This attribute already sits in el_ itself and is still refused. The NS form treats that case
  // as a success.
  EXPECT_EQ(ydomElement_setAttributeNode(el_, repl, nullptr), YDOM_ERR_INUSE_ATTRIBUTE);
  DocPtr d2(ydomDocument_createDocument());
  YDOM_Attr *foreign = ydomDocument_createAttribute(d2.get(), "f");
  // The refused node stays with the test, so a holder takes care of it.
  NodePtr kf(N(foreign));
  EXPECT_EQ(ydomElement_setAttributeNode(el_, foreign, nullptr), YDOM_ERR_WRONG_DOCUMENT);
  // Replacing without out-parameter frees the old one.
  ASSERT_EQ(ydomElement_setAttributeNode(el_, Attr("a", "x"), nullptr), 0);
  EXPECT_EQ(Attrs(), "a=x b=new c=3");
}

// Removal takes a node as its pattern and hands back the one it unlinked. The caller then owns
// that node and has to free it.
TEST_F(ElementTest, RemoveAttributeNode) {
  for (const char *n : {"a", "b", "c"})
    ASSERT_EQ(ydomElement_setAttribute(el_, n, n), YDOM_SUCCESS);
  YDOM_Attr *b = ydomElement_getAttributeNode(el_, "b");
  YDOM_Attr *out = nullptr;
  ASSERT_EQ(ydomElement_removeAttributeNode(el_, b, &out), YDOM_SUCCESS);
  EXPECT_EQ(out, b);
  EXPECT_EQ(b->ownerElement, nullptr);
  EXPECT_EQ(b->n.nextSibling, nullptr);
  EXPECT_EQ(Attrs(), "a=a c=c");
  // An attribute equal to one in the list finds that one.
  YDOM_Attr *twin = Attr("c", "c");
  NodePtr kt(N(twin));
  ASSERT_EQ(ydomElement_removeAttributeNode(el_, twin, &out), YDOM_SUCCESS);
  // The twin was in no list, so the node handed back must be the element's own "c". Both need
  // releasing: the twin through its holder, the other directly.
  EXPECT_NE(out, twin);
  EXPECT_STREQ(out->n.nodeName, "c");
  ydomAttr_free(out);
  // The node b was removed above and no equal attribute is left, so the search finds nothing. A
  // null out-parameter is refused as well, as the removed node would have no owner.
  EXPECT_EQ(ydomElement_removeAttributeNode(el_, b, &out), YDOM_ERR_NOT_FOUND);
  EXPECT_EQ(ydomElement_removeAttributeNode(el_, b, nullptr), YDOM_ERR_INVALID_PARAMETER);
  ydomAttr_free(b);
  YDOM_Attr *a = ydomElement_getAttributeNode(el_, "a");
  ASSERT_EQ(ydomElement_removeAttributeNode(el_, a, &out), YDOM_SUCCESS);
  // Taking out the last attribute must also reset the head of the list.
  EXPECT_EQ(el_->n.firstAttribute, nullptr);
  ydomAttr_free(out);
}

// The namespace and the local name together form the key, so "p:a" and "q:a" can stand side by
// side. The prefix isn't part of it.
TEST_F(ElementTest, NamespacedAttributes) {
  ASSERT_EQ(ydomElement_setAttributeNS(el_, "urn:p", "p:a", "1"), 0);
  ASSERT_EQ(ydomElement_setAttributeNS(el_, "urn:q", "q:a", "2"), 0);
  EXPECT_EQ(Attrs(), "p:a=1 q:a=2");
  EXPECT_STREQ(ydomElement_getAttributeNS(el_, "urn:p", "a"), "1");
  EXPECT_STREQ(ydomElement_getAttributeNS(el_, "urn:q", "a"), "2");
  EXPECT_EQ(ydomElement_getAttributeNS(el_, "urn:r", "a"), nullptr);
  EXPECT_EQ(ydomElement_hasAttributeNS(el_, "urn:p", "a"), 1);
  EXPECT_EQ(ydomElement_hasAttributeNS(el_, "urn:p", "b"), 0);
  // Same local name and namespace: prefix and value are replaced.
  ASSERT_EQ(ydomElement_setAttributeNS(el_, "urn:p", "z:a", "3"), 0);
  YDOM_Attr *pa = ydomElement_getAttributeNodeNS(el_, "urn:p", "a");
  ASSERT_NE(pa, nullptr);
  EXPECT_STREQ(pa->n.prefix, "z");
  EXPECT_STREQ(pa->n.nodeValue, "3");
  // A name without a prefix clears the stored one. The pointer pa, fetched before this call, still
  // shows the change, because the attribute is updated rather than replaced.
  ASSERT_EQ(ydomElement_setAttributeNS(el_, "urn:p", "a", "4"), 0);
  EXPECT_EQ(pa->n.prefix, nullptr);
  EXPECT_EQ(ydomElement_getAttributeNodeNS(el_, "urn:p", "zz"), nullptr);
  EXPECT_EQ(ydomElement_removeAttributeNS(el_, "urn:q", "a"), YDOM_SUCCESS);
  EXPECT_EQ(ydomElement_getAttributeNS(el_, "urn:q", "a"), nullptr);
  // As with removal by name, the value is gone but the attribute remains in the list and still
  // counts as present.
  EXPECT_EQ(ydomElement_hasAttributeNS(el_, "urn:q", "a"), 1);
  // Attributes without namespace never match by namespace.
  ASSERT_EQ(ydomElement_setAttribute(el_, "plain", "5"), 0);
  EXPECT_EQ(ydomElement_getAttributeNS(el_, "*", "plain"), nullptr);
}

// The prefix "xml" and the bare name "xmlns" are accepted solely with their own namespaces. A name
// with the prefix "xmlns", such as "xmlns:s", passes with any namespace. The final list shows that
// the two refused calls added nothing.
TEST_F(ElementTest, ReservedPrefixes) {
  EXPECT_EQ(ydomElement_setAttributeNS(el_, "urn:x", "xml:lang", "en"), YDOM_ERR_NAMESPACE);
  EXPECT_EQ(ydomElement_setAttributeNS(el_, kXmlNs, "xml:lang", "en"), YDOM_SUCCESS);
  EXPECT_EQ(ydomElement_setAttributeNS(el_, "urn:x", "xmlns", "u"), YDOM_ERR_NAMESPACE);
  EXPECT_EQ(ydomElement_setAttributeNS(el_, kXmlnsNs, "xmlns", "u"), YDOM_SUCCESS);
  EXPECT_EQ(ydomElement_setAttributeNS(el_, "any:uri", "xmlns:s", "u"), YDOM_SUCCESS);
  EXPECT_EQ(Attrs(), "xml:lang=en xmlns=u xmlns:s=u");
}

TEST_F(ElementTest, SetAttributeNodeNS) {
  YDOM_Attr *a1 = ydomDocument_createAttributeNS(doc_.get(), "urn:p", "p:a");
  ydomNode_setNodeValue(N(a1), "1");
  ASSERT_EQ(ydomElement_setAttributeNodeNS(el_, a1, nullptr), YDOM_SUCCESS);
  ASSERT_EQ(ydomElement_setAttribute(el_, "b", "2"), YDOM_SUCCESS);
  // Same element again: nothing changes.
  YDOM_Attr *out = reinterpret_cast<YDOM_Attr *>(1);
  // Setting a node that this element already holds succeeds and reports nothing replaced.
  EXPECT_EQ(ydomElement_setAttributeNodeNS(el_, a1, &out), YDOM_SUCCESS);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Attrs(), "p:a=1 b=2");
  YDOM_Attr *a2 = ydomDocument_createAttributeNS(doc_.get(), "urn:p", "q:a");
  ydomNode_setNodeValue(N(a2), "new");
  ASSERT_EQ(ydomElement_setAttributeNodeNS(el_, a2, &out), YDOM_SUCCESS);
  // "q:a" has the same namespace and local name as "p:a", so it takes over the first place and a1
  // comes back detached. That is why a1 can go to another element at the end.
  EXPECT_EQ(out, a1);
  EXPECT_EQ(Attrs(), "q:a=new b=2");
  // Attributes lacking a namespace are appended, never matched.
  YDOM_Attr *plain = Attr("b", "3");
  ASSERT_EQ(ydomElement_setAttributeNodeNS(el_, plain, &out), YDOM_SUCCESS);
  EXPECT_EQ(out, nullptr);
  // The list now holds two attributes called "b", since the NS form didn't compare the plain one
  // by its name.
  EXPECT_EQ(Attrs(), "q:a=new b=2 b=3");
  // An attribute of another element is refused.
  YDOM_Element *other = ydomDocument_createElement(doc_.get(), "o");
  NodePtr ko(N(other));
  EXPECT_EQ(ydomElement_setAttributeNodeNS(other, a2, nullptr), YDOM_ERR_INUSE_ATTRIBUTE);
  ASSERT_EQ(ydomElement_setAttributeNodeNS(other, a1, nullptr), YDOM_SUCCESS);
}

// A cloned element must take new attributes just like one made by the document. The clone is
// outside the tree of doc_, so it has a holder of its own. Attributes are printed in the order
// they were set, and no line break follows the end tag when the element itself is printed.
TEST_F(ElementTest, CloneWithoutDocumentTakesAttributes) {
  NodePtr copy(ydomNode_cloneNode(N(el_), 1));
  EXPECT_EQ(ydomElement_setAttribute(E(copy.get()), "k", "v"), YDOM_SUCCESS);
  EXPECT_EQ(ydomElement_setAttributeNS(E(copy.get()), "u", "p:k", "v"), YDOM_SUCCESS);
  EXPECT_EQ(Take(ydomNodetoString(copy.get())), "<e k=\"v\" p:k=\"v\"></e>");
}

}  // namespace
