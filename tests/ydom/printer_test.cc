// Tests of the serializer: both styles byte for byte, escaping, and the
// round trip through the parser.
#include <gtest/gtest.h>

#include <string>

#include "ydom.h"
#include "ydom_test_util.h"

using namespace ydomtest;

namespace {

// The declaration ends in CR LF, as the lines of the print style do. It is put in front by
// ydomPrintDocument and ydomDocumenttoString, and not by the two functions that print a node.
const char kDecl[] = "<?xml version=\"1.0\"?>\r\n";

// One source text with its two expected forms. `print` is compared for the whole document and for
// the root alone, `toString` only for the root.
struct PrintCase {
  const char *what;
  std::string xml;
  std::string print;     // ydomPrintNode of the document
  std::string toString;  // ydomNodetoString of the root element
};

class PrintStyles : public testing::TestWithParam<PrintCase> {};

// Six calls share two expected strings, so a change in one style shows at once if it spills into
// the other. The root is taken as the document's first child, which means that each row needs a
// root element.
TEST_P(PrintStyles, ByteForByte) {
  const PrintCase &c = GetParam();
  DocPtr doc = Parse(c.xml);
  ASSERT_TRUE(doc) << c.what;
  YDOM_Node *d = N(doc.get());
  EXPECT_EQ(Take(ydomPrintNode(d)), c.print) << c.what;
  EXPECT_EQ(Take(ydomPrintDocument(d)), kDecl + c.print) << c.what;
  // A document goes through the child-list writer in both styles.
  EXPECT_EQ(Take(ydomDocumenttoString(d)), kDecl + c.print) << c.what;
  EXPECT_EQ(Take(ydomNodetoString(d)), c.print) << c.what;
  EXPECT_EQ(Take(ydomNodetoString(d->firstChild)), c.toString) << c.what;
  // The print style of the root alone equals the document's text.
  EXPECT_EQ(Take(ydomPrintNode(d->firstChild)), c.print) << c.what;
}

// The styles differ only in line breaks. For `<r><i>t</i></r>` the print style breaks after `<r>`,
// because an element comes first, and after the final `</r>`; the string style does neither. Both
// break after a child element such as `</i>`, but not when text follows it, as in `<b>x</b>c`,
// where a break would become part of the text "c".
const PrintCase kPrintCases[] = {
    {"root holding an element holding text", "<r><i>t</i></r>", "<r>\r\n<i>t</i>\r\n</r>\r\n",
     "<r><i>t</i>\r\n</r>"},
    {"no empty-element form", "<r><e/><f a='1'/></r>",
     "<r>\r\n<e></e>\r\n<f a=\"1\"></f>\r\n</r>\r\n", "<r><e></e>\r\n<f a=\"1\"></f>\r\n</r>"},
    {"mixed content", "<r>a<b>x</b>c</r>", "<r>a<b>x</b>c</r>\r\n", "<r>a<b>x</b>c</r>"},
    {"text first, then element", "<r>a<b/><c/></r>", "<r>a<b></b>\r\n<c></c>\r\n</r>\r\n",
     "<r>a<b></b>\r\n<c></c>\r\n</r>"},
    {"attributes and escaping",
     "<r a='&lt;&amp;&quot;&apos;&gt;' b='2'>&lt;x&gt; &amp; &quot;q&quot; "
     "&apos;</r>",
     "<r a=\"&lt;&amp;&quot;&apos;&gt;\" b=\"2\">&lt;x&gt; &amp; &quot;q&quot; "
     "&apos;</r>\r\n",
     "<r a=\"&lt;&amp;&quot;&apos;&gt;\" b=\"2\">&lt;x&gt; &amp; &quot;q&quot; "
     "&apos;</r>"},
    {"CDATA unchanged", "<r><![CDATA[<&\">]]></r>", "<r><![CDATA[<&\">]]></r>\r\n",
     "<r><![CDATA[<&\">]]></r>"},
    {"element after CDATA", "<r><![CDATA[x]]><e/></r>", "<r><![CDATA[x]]><e></e>\r\n</r>\r\n",
     "<r><![CDATA[x]]><e></e>\r\n</r>"},
    {"empty root", "<r/>", "<r></r>\r\n", "<r></r>"},
    {"UTF-8 and names kept", "<s:r xmlns:s='u'>\xC3\xA9</s:r>",
     "<s:r xmlns:s=\"u\">\xC3\xA9</s:r>\r\n", "<s:r xmlns:s=\"u\">\xC3\xA9</s:r>"},
};

INSTANTIATE_TEST_SUITE_P(Table, PrintStyles, testing::ValuesIn(kPrintCases));

// The tree is built through the API because the parser turns a raw CR into a line feed, so parsing
// could not put one into the values so simply.
TEST(Printer, CarriageReturnIsAReferenceInTextAndAttributeValues) {
  // A raw CR would reach the reader as a line feed; CDATA has no
  // references and keeps it as it is.
  DocPtr doc(ydomDocument_createDocument());
  YDOM_Document *d = doc.get();
  YDOM_Element *r = ydomDocument_createElement(d, "r");
  ASSERT_EQ(ydomNode_appendChild(N(d), N(r)), YDOM_SUCCESS);
  ASSERT_EQ(ydomElement_setAttribute(r, "a", "x\r\ny"), YDOM_SUCCESS);
  ASSERT_EQ(ydomNode_appendChild(N(r), ydomDocument_createTextNode(d, "1\r\n2\r")), YDOM_SUCCESS);
  ASSERT_EQ(ydomNode_appendChild(N(r), N(ydomDocument_createCDATASection(d, "3\r4"))),
            YDOM_SUCCESS);
  const std::string printed = Take(ydomPrintNode(N(d)));
  EXPECT_EQ(printed, "<r a=\"x&#13;\ny\">1&#13;\n2&#13;<![CDATA[3\r4]]></r>\r\n");
  // Parsed again, the values are what they were.
  DocPtr again(ydomParseBuffer(printed.c_str()));
  // The CDATA value is left out of the checks below: its raw CR is read back as a line feed, so
  // "3\r4" does not survive the trip.
  ASSERT_TRUE(again);
  YDOM_Node *r2 = N(again.get())->firstChild;
  EXPECT_STREQ(ydomElement_getAttribute(E(r2), "a"), "x\r\ny");
  EXPECT_STREQ(r2->firstChild->nodeValue, "1\r\n2\r");
}

// A document without children writes no characters, and that is returned as null rather than as an
// empty string, so callers of ydomPrintNode must expect null for a valid node too.
// ydomPrintDocument still has its declaration to return.
TEST(Printer, NullAndEmpty) {
  EXPECT_EQ(ydomPrintNode(nullptr), nullptr);
  EXPECT_EQ(ydomPrintDocument(nullptr), nullptr);
  EXPECT_EQ(ydomNodetoString(nullptr), nullptr);
  EXPECT_EQ(ydomDocumenttoString(nullptr), nullptr);
  DocPtr doc(ydomDocument_createDocument());
  // Nothing at all written: null.
  EXPECT_EQ(ydomPrintNode(N(doc.get())), nullptr);
  EXPECT_EQ(Take(ydomPrintDocument(N(doc.get()))), kDecl);
}

// Printing must stop at the given node although its nextSibling is set. An attribute comes out as
// name="value" with its value escaped, and the element e shows the style difference again: CR LF
// after it in the print style, nothing in the string style.
TEST(Printer, SingleNodesWithoutTheirSiblings) {
  DocPtr doc = Parse("<r a='1&amp;' b='2'>x &lt; y<e/><![CDATA[c]]></r>");
  ASSERT_TRUE(doc);
  YDOM_Node *r = N(doc.get())->firstChild;
  YDOM_Node *text = r->firstChild;
  EXPECT_EQ(Take(ydomPrintNode(text)), "x &lt; y");
  EXPECT_EQ(Take(ydomNodetoString(text)), "x &lt; y");
  EXPECT_EQ(Take(ydomPrintNode(r->firstAttribute)), "a=\"1&amp;\"");
  EXPECT_EQ(Take(ydomNodetoString(r->firstAttribute)), "a=\"1&amp;\"");
  EXPECT_EQ(Take(ydomPrintNode(text->nextSibling)), "<e></e>\r\n");
  EXPECT_EQ(Take(ydomNodetoString(text->nextSibling)), "<e></e>");
  EXPECT_EQ(Take(ydomPrintNode(text->nextSibling->nextSibling)), "<![CDATA[c]]>");
}

TEST(Printer, BuiltTreesAndProcessingInstructions) {
  DocPtr doc(ydomDocument_createDocument());
  YDOM_Element *r = ydomDocument_createElement(doc.get(), "r");
  ASSERT_EQ(ydomNode_appendChild(N(doc.get()), N(r)), YDOM_SUCCESS);
  ASSERT_EQ(ydomElement_setAttribute(r, "k", "v\"w"), YDOM_SUCCESS);
  YDOM_Node *t = ydomDocument_createTextNode(doc.get(), "a<b");
  ASSERT_EQ(ydomNode_appendChild(N(r), t), YDOM_SUCCESS);
  // A processing instruction is never created by the library, but the
  // printer writes one it is given.
  YDOM_Node pi{};
  // The node lives on the stack and is never attached to the document, so freeing the document
  // does not touch it. `pi{}` zeroes its links, which gives the printer no children or siblings to
  // follow. The name and value are local arrays because the fields point to writable characters.
  pi.nodeType = YDOM_PROCESSING_INSTRUCTION_NODE;
  char name[] = "target";
  char value[] = "x<y";
  pi.nodeName = name;
  pi.nodeValue = value;
  // The value is escaped like text, and the line ends in LF alone, unlike the CR LF after
  // elements.
  EXPECT_EQ(Take(ydomPrintNode(&pi)), "<?target x&lt;y?>\n");
  EXPECT_EQ(Take(ydomPrintDocument(N(doc.get()))),
            std::string(kDecl) + "<r k=\"v&quot;w\">a&lt;b</r>\r\n");
}

// A child of unknown type is left out with a warning while its siblings are still written. It does
// not count as an element either, so there is no line break after `<r>`.
TEST(Printer, UnknownNodeTypeWarnsAndWritesTheRest) {
  DocPtr doc = Parse("<r><a/>t</r>");
  ASSERT_TRUE(doc);
  YDOM_Node *r = N(doc.get())->firstChild;
  YDOM_Node *a = r->firstChild;
  int32_t saved = a->nodeType;
  a->nodeType = 8;  // a type the printer does not know
  testing::internal::CaptureStdout();
  std::string text = Take(ydomPrintNode(r));
  std::string out = testing::internal::GetCapturedStdout();
  // The real type is put back before the document is freed, so that the tree is released as the
  // ordinary one it was built as.
  a->nodeType = saved;
  EXPECT_EQ(text, "<r>t</r>\r\n");
  EXPECT_NE(out.find("::ydomPrintDomTreeRecursive), line "), std::string::npos);
  EXPECT_NE(out.find(": Warning, unknown node type 8\n"), std::string::npos);
  testing::internal::CaptureStdout();
  a->nodeType = 8;
  // With the unknown node at the top there is nothing to write, so the result is null. The warning
  // then names ydomPrintDomTree instead of the recursive function that met it as a child.
  EXPECT_EQ(ydomPrintNode(a), nullptr);
  a->nodeType = saved;
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("::ydomPrintDomTree), line "), std::string::npos);
}

// Documents printed here parse back to the same text.
TEST(Printer, RoundTrip) {
  const char *docs[] = {
      ("<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
       "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
       "<friendlyName>A &amp; B &#233;</friendlyName><iconList/></device></root>"),
      ("<s:Envelope xmlns:s='urn:s'><s:Body><u:X xmlns:u='urn:u'><a>1</a>"
       "<b> two </b><c><![CDATA[<3]]></c></u:X></s:Body></s:Envelope>"),
      "<a>t<!-- c -->u<b/>  v  <c>\r\nw\r\n</c>x</a>",
  };
  for (const char *xml : docs) {
    DocPtr one = Parse(xml);
    ASSERT_TRUE(one) << xml;
    std::string first = Take(ydomPrintDocument(N(one.get())));
    DocPtr two = Parse(first);
    ASSERT_TRUE(two) << first;
    EXPECT_EQ(Take(ydomPrintDocument(N(two.get()))), first);
  }
}

}  // namespace
