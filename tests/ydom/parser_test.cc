// Tests of the XML parser: result codes, the trees it builds, references,
// namespaces, relaxed mode, files and hostile input.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ydom.h"
#include "ydom_parser.h"
#include "ydom_test_util.h"

using namespace ydomtest;

namespace {

// One row of the table below. `what` only labels a failed expectation, `text` goes to the parser
// as it stands, and `code` is the exact result wanted, so a test fails when one error code turns
// into another.
struct CodeCase {
  const char *what;
  std::string text;
  int code;
};

class ParseCodes : public testing::TestWithParam<CodeCase> {};

// The parser reports its errors on standard output, so the capture keeps the rows that fail on
// purpose from filling the test log. It ends before the expectation, which leaves a failure
// message visible.
TEST_P(ParseCodes, GivesTheExpectedCode) {
  const CodeCase &c = GetParam();
  testing::internal::CaptureStdout();
  int rc = ParseCode(c.text);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, c.code) << c.what << ": " << c.text;
}

// The code depends on where the error sits as well as on what it is. A comment ending in '--->'
// gives YDOM_ERR_SYNTAX before the root but YDOM_ERR_FAILED inside an element, and stray
// characters give YDOM_ERR_FAILED before the root but YDOM_ERR_HIERARCHY_REQUEST after it. Empty
// text is a bad parameter, while text of whitespace alone parses to a document without a root.
// Callers can tell these apart, so a change of code here is a change of behaviour.
const CodeCase kCodeCases[] = {
    {"empty text", "", YDOM_ERR_INVALID_PARAMETER},
    {"whitespace only", " \r\n\t ", YDOM_SUCCESS},
    {"declaration and comments only", "<?xml version=\"1.0\"?>\n<!-- a -->\n<!-- b -->\n",
     YDOM_SUCCESS},
    {"lower-case declaration", "<?xml version=\"1.0\"?><a/>", YDOM_SUCCESS},
    {"declaration after whitespace", "  \n<?xml version=\"1.0\"?><a/>", YDOM_SUCCESS},
    {"declaration in capitals", "<?XML version=\"1.0\"?><a/>", YDOM_ERR_SYNTAX},
    {"declaration without attributes", "<?xml?><a/>", YDOM_ERR_SYNTAX},
    {"second declaration after a comment", "<!-- c --><?xml version=\"1.0\"?><a/>",
     YDOM_ERR_SYNTAX},
    {"unterminated declaration", "<?xml version=\"1.0\"", YDOM_ERR_SYNTAX},
    {"declaration inside content", "<a><?xml version=\"1.0\"?></a>", YDOM_ERR_FAILED},
    {"processing instructions are skipped", "<?pi x?><a><?pi y?></a><?pi z?>", YDOM_SUCCESS},
    {"unterminated processing instruction", "<?pi <a/>", YDOM_ERR_SYNTAX},
    {"byte-order mark", "\xEF\xBB\xBF<a/>", YDOM_ERR_FAILED},
    {"doctype with internal subset", "<!DOCTYPE a [<!ENTITY e \"<>\"> <!ELEMENT a ANY>]><a/>",
     YDOM_SUCCESS},
    {"unterminated doctype", "<!DOCTYPE a [<!ELEMENT a ANY>", YDOM_ERR_SYNTAX},
    {"doctype with unterminated quote", "<!DOCTYPE a \"x>", YDOM_ERR_SYNTAX},
    {"empty-element tag", "<a/>", YDOM_SUCCESS},
    {"empty-element tag with attributes", "<a b='1' c=\"2\" />", YDOM_SUCCESS},
    {"end tag of another name", "<a></b>", YDOM_ERR_SYNTAX},
    {"element open at the end", "<a><b></b>", YDOM_ERR_SYNTAX},
    {"start tag cut short", "<a", YDOM_ERR_FAILED},
    {"attribute cut short", "<a b='1", YDOM_ERR_FAILED},
    {"end tag at top level", "</a>", YDOM_ERR_SYNTAX},
    {"second top-level element", "<a/><b/>", YDOM_ERR_SYNTAX},
    {"text after the root", "<a/>text", YDOM_ERR_HIERARCHY_REQUEST},
    {"whitespace after the root", "<a/> \r\n", YDOM_SUCCESS},
    {"comment after the root", "<a/><!-- c -->", YDOM_SUCCESS},
    {"name before the root", "abc<a/>", YDOM_ERR_FAILED},
    {"duplicate attribute", "<a b='1' b='2'/>", YDOM_ERR_SYNTAX},
    {"'<' inside an attribute value", "<a b='x<y'/>", YDOM_ERR_FAILED},
    {"attribute without value", "<a b/>", YDOM_ERR_FAILED},
    {"attribute without quotes", "<a b=1/>", YDOM_ERR_FAILED},
    {"empty attribute value", "<a b=''/>", YDOM_SUCCESS},
    {"empty CDATA section", "<a><![CDATA[]]></a>", YDOM_ERR_FAILED},
    {"unterminated CDATA section", "<a><![CDATA[x</a>", YDOM_ERR_FAILED},
    {"CDATA with a control character", "<a><![CDATA[\x01]]></a>", YDOM_ERR_FAILED},
    {"']]>' in character data", "<a>x]]>y</a>", YDOM_ERR_FAILED},
    {"unknown entity", "<a>&nbsp;</a>", YDOM_ERR_FAILED},
    {"control character in text", "<a>\x01</a>", YDOM_ERR_FAILED},
    {"reference to a non-character", "<a>&#0;</a>", YDOM_ERR_FAILED},
    {"reference to a surrogate", "<a>&#xD800;</a>", YDOM_ERR_FAILED},
    {"reference beyond the code space", "<a>&#x110000;</a>", YDOM_ERR_FAILED},
    {"reference of endless digits", "<a>&#99999999999999999999999999;</a>", YDOM_ERR_FAILED},
    {"reference without ';'", "<a>&#65 </a>", YDOM_ERR_FAILED},
    {"truncated UTF-8 in text", "<a>\xC3</a>", YDOM_ERR_FAILED},
    {"overlong NUL in text", "<a>\xC0\x80</a>", YDOM_ERR_FAILED},
    {"encoded surrogate in text", "<a>\xED\xA0\x80</a>", YDOM_ERR_FAILED},
    {"U+FFFE in text", "<a>\xEF\xBF\xBE</a>", YDOM_ERR_FAILED},
    {"stray continuation byte", "<a>\x80</a>", YDOM_ERR_FAILED},
    {"five-byte sequence", "<a>\xF8\x88\x80\x80\x80</a>", YDOM_ERR_FAILED},
    {"non-ASCII names", "<\xC3\xA9l\xC3\xA9ment \xCE\xB1='1'/>", YDOM_SUCCESS},
    {"comment ending in '--->' before the root", "<!-- a ---><a/>", YDOM_ERR_SYNTAX},
    {"comment ending in '--->' inside an element", "<a><!-- a ---></a>", YDOM_ERR_FAILED},
    {"unterminated comment", "<a><!-- a </a>", YDOM_ERR_FAILED},
    {"comment inside content", "<a>x<!-- c -->y</a>", YDOM_SUCCESS},
    {"lone '<' in content", "<a>< b</a>", YDOM_ERR_FAILED},
    {"'/' without '>' in a tag", "<a / >", YDOM_ERR_FAILED},
    {"undeclared prefix of an attribute's element", "<p:a x='1'></p:a>", YDOM_SUCCESS},
};

// Rows are numbered from 0 in the test names, so the empty text runs as
// Table/ParseCodes.GivesTheExpectedCode/0. A row inserted in the middle renumbers those after it;
// the `what` text is the lasting way to identify one.
INSTANTIATE_TEST_SUITE_P(Table, ParseCodes, testing::ValuesIn(kCodeCases));

// Either null pointer is refused with a code. ydomParseBuffer has no code to return, so a null
// argument and an empty text both come back as a null document.
TEST(Parser, NullArguments) {
  YDOM_Document *d = nullptr;
  EXPECT_EQ(ydomParseBufferEx(nullptr, &d), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomParseBufferEx("<a/>", nullptr), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomParseBuffer(nullptr), nullptr);
  EXPECT_EQ(ydomParseBuffer(""), nullptr);
}

// The sentinel is an arbitrary address that is only compared, never followed or freed. A parser
// that cleared the pointer on failure, or stored a half-built document in it, would change the
// value. The text fails at `</a>`, when the root and `<b>` already exist, so there is something
// half-built to leak out.
TEST(Parser, FailureLeavesTheOutParameterAlone) {
  auto *sentinel = reinterpret_cast<YDOM_Document *>(0x1234);
  YDOM_Document *d = sentinel;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ydomParseBufferEx("<a><b></a>", &d), YDOM_ERR_SYNTAX);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(d, sentinel);
}

// Walks one document link by link, covering names, values, parents, owners and siblings in both
// directions. The declaration and the doctype in front of the root must leave no node behind,
// since the root is expected as the document's first child.
TEST(Parser, BuildsTheTree) {
  DocPtr doc = Parse(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<r a='1' b=\"two\">"
      "  lead <x/>mid<y z='&lt;'>in</y> trail  </r>");
  ASSERT_TRUE(doc);
  YDOM_Node *d = N(doc.get());
  EXPECT_STREQ(d->nodeName, "#document");
  EXPECT_EQ(d->nodeType, YDOM_DOCUMENT_NODE);
  // A document is its own owner, so code that goes from a node to its ownerDocument needs no
  // special case for the document node.
  EXPECT_EQ(d->ownerDocument, d);
  YDOM_Node *r = d->firstChild;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->nextSibling, nullptr);
  EXPECT_STREQ(r->nodeName, "r");
  EXPECT_STREQ(E(r)->tagName, "r");
  EXPECT_STREQ(r->localName, "r");
  EXPECT_EQ(r->prefix, nullptr);
  EXPECT_EQ(r->namespaceURI, nullptr);
  EXPECT_EQ(r->parentNode, d);
  EXPECT_EQ(r->ownerDocument, d);
  // Attributes in order, owned by the element, no parent.
  YDOM_Node *a = r->firstAttribute;
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->nodeName, "a");
  EXPECT_STREQ(a->nodeValue, "1");
  EXPECT_EQ(a->parentNode, nullptr);
  EXPECT_EQ(A(a)->ownerElement, E(r));
  ASSERT_NE(a->nextSibling, nullptr);
  EXPECT_STREQ(a->nextSibling->nodeValue, "two");
  EXPECT_EQ(a->nextSibling->previousSibling, a);
  // Children: text with its spaces, element, text, element, text.
  std::vector<std::string> kids;
  for (YDOM_Node *c = r->firstChild; c; c = c->nextSibling) {
    EXPECT_EQ(c->parentNode, r);
    kids.push_back(Str(c->nodeName) + "=" + Str(c->nodeValue));
  }
  // An element has no value of its own, so it shows up as "(null)" here; its text sits in a child
  // node. The spaces around "lead" and "trail" must survive, because a text node that holds more
  // than whitespace is kept whole.
  EXPECT_EQ(kids, (std::vector<std::string>{"#text=  lead ", "x=(null)", "#text=mid", "y=(null)",
                                            "#text= trail  "}));
  // The children are text, x, text, y, text, so three steps from the first one reach y.
  YDOM_Node *y = r->firstChild->nextSibling->nextSibling->nextSibling;
  EXPECT_STREQ(y->firstAttribute->nodeValue, "<");
  EXPECT_STREQ(y->firstChild->nodeValue, "in");
  // The last child is the trailing text. Stepping back from it to y checks the backward link,
  // which the forward walk above does not touch.
  EXPECT_EQ(ydomNode_getLastChild(r)->previousSibling, y);
}

// The whitespace before `<b>`, the line feed inside it and the tab after it are each dropped. As a
// result `<b>` has no child at all, and code that expects a text node in every element with a
// start and an end tag would meet null.
TEST(Parser, WhitespaceBetweenTagsMakesNoNode) {
  DocPtr doc = Parse("<a>\r\n  <b>\n</b>\t</a>");
  ASSERT_TRUE(doc);
  YDOM_Node *a = N(doc.get())->firstChild;
  ASSERT_NE(a->firstChild, nullptr);
  EXPECT_STREQ(a->firstChild->nodeName, "b");
  EXPECT_EQ(a->firstChild->nextSibling, nullptr);
  EXPECT_EQ(a->firstChild->firstChild, nullptr);
}

// `content` is what stands between `<a>` and `</a>` in the source, and `value` is the node value
// expected after decoding, byte for byte.
struct TextCase {
  const char *what;
  std::string content;
  std::string value;
};

class TextDecoding : public testing::TestWithParam<TextCase> {};

// Only the first child is read, and its value must equal the whole decoded content. If a reference
// split the text into several nodes, the first would come out too short and the comparison would
// fail.
TEST_P(TextDecoding, DecodesReferences) {
  const TextCase &c = GetParam();
  DocPtr doc = Parse("<a>" + c.content + "</a><!-- end -->");
  ASSERT_TRUE(doc) << c.what;
  YDOM_Node *t = N(doc.get())->firstChild->firstChild;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->nodeType, YDOM_TEXT_NODE);
  EXPECT_STREQ(t->nodeName, "#text");
  EXPECT_EQ(Str(t->nodeValue), c.value) << c.what;
}

// References turn into UTF-8, so &#233; (0xE9) becomes the two bytes C3 A9. The overlong pair C1
// 81 carries the bits of 0x41 and is stored as a plain "A", whereas the overlong NUL, C0 80, is
// refused in the table of codes above. Line ends are normalised in the source characters only:
// "1\r\n2" loses its CR, while "1&#13;\n2" keeps the CR that the reference names.
const TextCase kTextCases[] = {
    {"five entities", "&quot;&lt;&gt;&apos;&amp;", "\"<>'&"},
    {"entities in any case", "&QUOT;&Lt;&gT;&APOS;&AmP;", "\"<>'&"},
    {"entities with the first letter in lower case", "&qUOT;&lT;&gT;&aPOS;&aMP;&aPoS;", "\"<>'&'"},
    {"decimal reference", "&#65;&#233;", "A\xC3\xA9"},
    {"hexadecimal reference", "&#x41;&#X263a;&#x1F600;", "A\xE2\x98\xBA\xF0\x9F\x98\x80"},
    {"UTF-8 passes unchanged", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"overlong form is re-encoded", "x\xC1\x81y", "xAy"},
    {"tab and LF are kept", "\t1\n2", "\t1\n2"},
    {"CR LF becomes LF", "1\r\n2\r\n", "1\n2\n"},
    {"a CR alone becomes LF", "1\r2\r", "1\n2\n"},
    {"CR CR LF becomes two LFs", "1\r\r\n2", "1\n\n2"},
    {"a CR reference stays a CR", "1&#13;\n2&#xD;", "1\r\n2\r"},
    {"'>' is allowed in text", "a > b", "a > b"},
    {"']]' alone is allowed", "a]]b", "a]]b"},
    {"long text crosses the word-wise scan", std::string(1000, 'x') + "&amp;",
     std::string(1000, 'x') + "&"},
};

INSTANTIATE_TEST_SUITE_P(Table, TextDecoding, testing::ValuesIn(kTextCases));

// No reference is decoded and `<b>` is no tag here. The section ends at the last two of the three
// brackets together with '>', so the first bracket still belongs to the value. A scan that gave up
// on a partial match at the first bracket would lose it or miss the end.
TEST(Parser, CdataIsTakenAsWritten) {
  DocPtr doc = Parse("<a><![CDATA[&lt;<b>\xC3\xA9]]]></a>");
  ASSERT_TRUE(doc);
  YDOM_Node *c = N(doc.get())->firstChild->firstChild;
  EXPECT_EQ(c->nodeType, YDOM_CDATA_SECTION_NODE);
  EXPECT_STREQ(c->nodeName, "#cdata-section");
  EXPECT_STREQ(c->nodeValue, "&lt;<b>\xC3\xA9]");
}

TEST(Parser, LineEndsBecomeLineFeedsEverywhere) {
  // In attribute values and CDATA sections too, with either reader.
  const std::string text = "<a x='1\r\n2\r3' y='&#13;'>\r\n<![CDATA[4\r5\r\n]]></a>";
  // All three entry points take the length explicitly and must build the same values from the same
  // bytes. A change to how one reader treats line ends has to be made in the other as well, or
  // this loop fails for one of them.
  for (auto parse : {&ydom::ParseTextStepByStep, &ydom::ParseTextFast, &ydom::ParseText}) {
    YDOM_Document *d = nullptr;
    ASSERT_EQ(parse(text.c_str(), text.size(), &d), YDOM_SUCCESS);
    // Takes ownership inside the loop, so each reader's document is released before the next
    // reader runs.
    DocPtr doc(d);
    YDOM_Element *a = E(N(d)->firstChild);
    EXPECT_STREQ(ydomElement_getAttribute(a, "x"), "1\n2\n3");
    EXPECT_STREQ(ydomElement_getAttribute(a, "y"), "\r");
    YDOM_Node *c = N(d)->firstChild->firstChild;
    ASSERT_NE(c, nullptr);
    // The CR LF between the start tag and the section is whitespace alone. The test accepts a text
    // node for it or none, since only the value of the section matters here.
    if (c->nodeType == YDOM_TEXT_NODE) c = c->nextSibling;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->nodeType, YDOM_CDATA_SECTION_NODE);
    EXPECT_STREQ(c->nodeValue, "4\n5\n");
  }
}

// The quote that opens a value is the one that closes it, so the other kind may stand inside
// unescaped. In z, two references side by side, one numeric (0x26) and one named, each give one
// '&'.
TEST(Parser, AttributeValuesInEitherQuote) {
  DocPtr doc = Parse("<a x='say \"hi\"' y=\"it's\" z='&#x26;&amp;'/>");
  ASSERT_TRUE(doc);
  YDOM_Element *a = E(N(doc.get())->firstChild);
  EXPECT_STREQ(ydomElement_getAttribute(a, "x"), "say \"hi\"");
  EXPECT_STREQ(ydomElement_getAttribute(a, "y"), "it's");
  EXPECT_STREQ(ydomElement_getAttribute(a, "z"), "&&");
}

// Namespaces are worked out for elements: Body finds "s" on its parent, Act finds "u" on itself,
// and arg has neither a prefix nor a default in scope and gets null.
TEST(Parser, PrefixedNamespaceDeclaredOnTheElement) {
  DocPtr doc = Parse(
      "<s:Envelope xmlns:s=\"urn:s\" s:encodingStyle=\"urn:enc\">"
      "<s:Body><u:Act xmlns:u=\"urn:u\"><arg>1</arg></u:Act></s:Body>"
      "</s:Envelope>");
  ASSERT_TRUE(doc);
  YDOM_Node *env = N(doc.get())->firstChild;
  EXPECT_STREQ(env->namespaceURI, "urn:s");
  EXPECT_STREQ(env->prefix, "s");
  EXPECT_STREQ(env->localName, "Envelope");
  YDOM_Node *decl = env->firstAttribute;
  EXPECT_STREQ(decl->nodeName, "xmlns:s");
  EXPECT_STREQ(decl->prefix, "xmlns");
  EXPECT_STREQ(decl->localName, "s");
  // The declaration attribute is split into prefix and local name but is given no namespace of its
  // own.
  EXPECT_EQ(decl->namespaceURI, nullptr);
  YDOM_Node *enc = decl->nextSibling;
  EXPECT_EQ(enc->prefix, nullptr);  // only "xmlns:" names are split
  EXPECT_EQ(enc->localName, nullptr);
  YDOM_Node *body = env->firstChild;
  EXPECT_STREQ(body->namespaceURI, "urn:s");
  YDOM_Node *act = body->firstChild;
  EXPECT_STREQ(act->namespaceURI, "urn:u");
  EXPECT_EQ(act->firstChild->namespaceURI, nullptr);
}

// The default passes from root through x to y without being repeated. The element w sits inside
// p:z, which is in another namespace, and still gets the default from root further up.
TEST(Parser, DefaultNamespaceReachesUnprefixedDescendants) {
  DocPtr doc = Parse("<root xmlns='urn:a'><x><y/></x><p:z xmlns:p='urn:p'><w/></p:z></root>");
  ASSERT_TRUE(doc);
  YDOM_Node *root = N(doc.get())->firstChild;
  EXPECT_STREQ(root->namespaceURI, "urn:a");
  EXPECT_STREQ(root->firstChild->namespaceURI, "urn:a");
  EXPECT_STREQ(root->firstChild->firstChild->namespaceURI, "urn:a");
  YDOM_Node *z = root->firstChild->nextSibling;
  EXPECT_STREQ(z->namespaceURI, "urn:p");
  // A prefixed frame does not pass the default on by itself.
  EXPECT_STREQ(z->firstChild->namespaceURI, "urn:a");
}

// Inside `<b>` the prefix "a" means urn:2, so a:c gets that. Once `</b>` is read the inner
// declaration must be dropped, or a:d would get urn:2 instead of urn:1.
TEST(Parser, InnerDeclarationsShadowAndEndWithTheirElement) {
  DocPtr doc = Parse("<a:r xmlns:a='urn:1'><b xmlns:a='urn:2'><a:c/></b><a:d/></a:r>");
  ASSERT_TRUE(doc);
  YDOM_Node *r = N(doc.get())->firstChild;
  EXPECT_STREQ(r->namespaceURI, "urn:1");
  EXPECT_STREQ(r->firstChild->firstChild->namespaceURI, "urn:2");
  EXPECT_STREQ(r->firstChild->nextSibling->namespaceURI, "urn:1");
}

// Declarations apply to the element that carries them, in any attribute
// order, and the default namespace never applies to prefixed names.
TEST(Parser, NamespaceScopes) {
  // In the third row s:E uses a prefix that is declared after another attribute, so the name can
  // be resolved only once the whole start tag has been read. In the fifth, xmlns='' switches the
  // default off for b and for c beneath it. In the fourth, the undeclared prefix gives no
  // namespace even though a default is in scope.
  struct Case {
    const char *xml;
    std::vector<std::string> namespaces;  // of the elements, in document order
  } cases[] = {
      {"<r xmlns='A'><c xmlns='B'><g/></c><d/></r>", {"A", "B", "B", "A"}},
      {"<s:E xmlns='u' xmlns:s='S'><x/><s:y/></s:E>", {"S", "u", "S"}},
      {"<s:E s:a='1' xmlns:s='S'/>", {"S"}},
      {"<s:E xmlns='u'><x/></s:E>", {"(null)", "u"}},
      {"<a xmlns='u'><b xmlns=''><c/></b></a>", {"u", "(null)", "(null)"}},
      {"<r xmlns='u'><p:a/><b x='1'/></r>", {"u", "(null)", "u"}},
      {"<p:a xmlns:p='1'><p:b xmlns:p='2'/><p:c/></p:a>", {"1", "2", "1"}},
  };
  for (const Case &c : cases) {
    DocPtr doc = Parse(c.xml);
    ASSERT_TRUE(doc) << c.xml;
    // "*" collects the elements in document order, which is the order of the expected lists. For
    // the first row that is r, c, g, d, giving A, B, B, A.
    ListPtr all(ydomDocument_getElementsByTagName(doc.get(), "*"));
    std::vector<std::string> got;
    for (uint32_t i = 0; i < ydomNodeList_length(all.get()); ++i)
      got.push_back(Str(ydomNodeList_item(all.get(), i)->namespaceURI));
    EXPECT_EQ(got, c.namespaces) << c.xml;
  }
}

// An undeclared prefix is no parse error. The element keeps the prefix it was written with, so the
// name can still be printed and compared, and only the namespace stays null.
TEST(Parser, UndeclaredPrefixGivesNoNamespace) {
  DocPtr doc = Parse("<q:a><q:b/></q:a>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(N(doc.get())->firstChild->namespaceURI, nullptr);
  EXPECT_STREQ(N(doc.get())->firstChild->prefix, "q");
}

// One bad reference produces a chain of reports, one from each function the error passes through
// on its way out. The order and the names are part of what is checked, so renaming a parser
// function or returning early past one breaks this test.
TEST(Parser, ReportsGoToStandardOutputInnermostFirst) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(ParseCode("<a>&bad;</a>"), YDOM_ERR_FAILED);
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> funcs;
  size_t pos = 0;
  // Each report holds "::", the function name and then ")". The cut starts two characters after
  // the find, to skip the colons, and the search goes on from the bracket so that no report is
  // taken twice.
  while ((pos = out.find("::", pos)) != std::string::npos) {
    size_t close = out.find(')', pos);
    funcs.push_back(out.substr(pos + 2, close - pos - 2));
    pos = close;
  }
  EXPECT_EQ(funcs, (std::vector<std::string>{"Parser_getChar", "Parser_copyToken",
                                             "Parser_processContent", "Parser_getNextNode"}));
  EXPECT_NE(out.find("), line "), std::string::npos);
  // The chain carries more than one number: at least one report shows -1 and at least one shows
  // 12, so the error is translated on its way up.
  EXPECT_NE(out.find(": Error -1\n"), std::string::npos);
  EXPECT_NE(out.find(": Error 12\n"), std::string::npos);
}

// Reaching the end is how every successful parse stops, so it must not print anything. The line
// feed after the root makes the parser look for one more node and find the end instead.
TEST(Parser, EndOfTextIsNeverReported) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(ParseCode("<a><b/></a>\n"), YDOM_SUCCESS);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

struct RelaxedCase {
  const char *what;
  std::string content;
  std::string value;
  bool reported;  // a replaced character is reported; a kept '&' is not
};

class Relaxed : public testing::TestWithParam<RelaxedCase> {};

// `relax` sets the replacement character and has to be alive while Parse runs. The report is
// recognised by the name Parser_getChar, the function that reports bad characters; the value alone
// could not show whether a '?' was put in or was there from the start.
TEST_P(Relaxed, ReplacesInsteadOfFailing) {
  const RelaxedCase &c = GetParam();
  RelaxedScope relax('?');
  testing::internal::CaptureStdout();
  DocPtr doc = Parse("<a>" + c.content + "</a>");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(doc) << c.what;
  EXPECT_EQ(Str(N(doc.get())->firstChild->firstChild->nodeValue), c.value);
  EXPECT_EQ(out.find("Parser_getChar") != std::string::npos, c.reported) << c.what << ": " << out;
}

// The strings are broken before "b" because a hexadecimal escape takes in all the hex digits that
// follow it, and "\x01b" would be read as one escape. A bad sequence is replaced as a unit where
// it is well formed: the three bytes EF BF BE give one '?', not three. An unreadable reference is
// handled differently, with its '&' kept as ordinary text.
const RelaxedCase kRelaxedCases[] = {
    {"unknown reference stays as written", "x&nbsp;y", "x&nbsp;y", false},
    {"bad numeric reference stays", "&#xD800;", "&#xD800;", false},
    {"control character replaced",
     "a\x01"
     "b",
     "a?b", true},
    {"bad UTF-8 byte replaced",
     "a\xFF"
     "b",
     "a?b", true},
    {"non-character replaced keeping its length",
     "a\xEF\xBF\xBE"
     "b",
     "a?b", true},
    {"a literal replacement character is no fault", "why?", "why?", false},
};

INSTANTIATE_TEST_SUITE_P(Table, Relaxed, testing::ValuesIn(kRelaxedCases));

// The inner braces matter: leaving them destroys `relax`, and the same text that has just parsed
// must then fail. A setting that stayed on would quietly change the results of the tests that run
// later in this process.
TEST(Parser, RelaxedModeCanBeSwitchedOff) {
  {
    RelaxedScope relax('#');
    testing::internal::CaptureStdout();
    EXPECT_EQ(ParseCode("<a>\x02</a>"), YDOM_SUCCESS);
    testing::internal::GetCapturedStdout();
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(ParseCode("<a>\x02</a>"), YDOM_ERR_FAILED);
  testing::internal::GetCapturedStdout();
}

// Files are created in the current directory and noted in `files_`. TearDown removes them after
// each test, also when an ASSERT has left the test early.
class ParserFiles : public testing::Test {
 protected:
  // Binary mode keeps CR LF and NUL bytes as given on each platform. The stream is a temporary, so
  // the file is written out and closed at the end of that statement, before the test opens it for
  // reading.
  void Write(const std::string &name, const std::string &bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
    files_.push_back(name);
  }
  void TearDown() override {
    for (const auto &f : files_) std::remove(f.c_str());
  }
  std::vector<std::string> files_;
};

TEST_F(ParserFiles, LoadsAFile) {
  Write("ydom_ok.xml", "<?xml version=\"1.0\"?>\r\n<root><a>1</a></root>\r\n");
  YDOM_Document *d = nullptr;
  ASSERT_EQ(ydomLoadDocumentEx("ydom_ok.xml", &d), YDOM_SUCCESS);
  DocPtr doc(d);
  EXPECT_STREQ(N(d)->firstChild->firstChild->firstChild->nodeValue, "1");
  DocPtr again(ydomLoadDocument("ydom_ok.xml"));
  EXPECT_TRUE(again);
}

// An empty file is a syntax error, although an empty buffer is an invalid parameter. A missing
// file has a code of its own, and with ydomLoadDocument all of these come down to a null result.
TEST_F(ParserFiles, FileErrors) {
  Write("ydom_empty.xml", "");
  Write("ydom_bad.xml", "<a>");
  YDOM_Document *d = nullptr;
  EXPECT_EQ(ydomLoadDocumentEx("ydom_no_such_file.xml", &d), YDOM_ERR_NO_SUCH_FILE);
  EXPECT_EQ(ydomLoadDocumentEx("ydom_empty.xml", &d), YDOM_ERR_SYNTAX);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ydomLoadDocumentEx("ydom_bad.xml", &d), YDOM_ERR_SYNTAX);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ydomLoadDocumentEx(nullptr, &d), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomLoadDocumentEx("ydom_bad.xml", nullptr), YDOM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ydomLoadDocument("ydom_no_such_file.xml"), nullptr);
}

// The lengths are passed because a string built from the literal alone would stop at its first
// NUL. The first text is 8 bytes, a NUL and 10 more, 19 in all, and what follows the NUL is
// ignored even though it would not parse. In the second, 4 + 1 + 4 = 9 bytes, the NUL hides the
// end tag, so `<a>` is still open and loading fails.
TEST_F(ParserFiles, ANulByteEndsTheText) {
  Write("ydom_nul.xml", std::string("<a>x</a>\0<b>garbage", 19));
  DocPtr doc(ydomLoadDocument("ydom_nul.xml"));
  ASSERT_TRUE(doc);
  EXPECT_STREQ(N(doc.get())->firstChild->nodeName, "a");
  Write("ydom_nul2.xml", std::string("<a>x\0</a>", 9));
  testing::internal::CaptureStdout();
  EXPECT_EQ(ydomLoadDocument("ydom_nul2.xml"), nullptr);
  testing::internal::GetCapturedStdout();
}

// Hostile input: deep, long, wide and unterminated documents are handled
// without recursion, quadratic work or reads past the text.
TEST(ParserHostile, MillionNestedElements) {
  const size_t depth = 1000000;
  std::string text;
  // Each level takes 7 bytes, 3 for `<a>` and 4 for `</a>`.
  text.reserve(depth * 7);
  for (size_t i = 0; i < depth; ++i) text += "<a>";
  text += "x";
  for (size_t i = 0; i < depth; ++i) text += "</a>";
  DocPtr doc = Parse(text);
  ASSERT_TRUE(doc);
  std::string printed = Take(ydomPrintNode(N(doc.get())));
  // "<a>\r\n" above every inner element, "<a>x" innermost, "</a>\r\n" each.
  EXPECT_EQ(printed.size(), 5 * (depth - 1) + 4 + 6 * depth);
  ListPtr all(ydomDocument_getElementsByTagName(doc.get(), "a"));
  EXPECT_EQ(ydomNodeList_length(all.get()), depth);
  // No element here has an attribute, yet this lookup must find one, and it must cope with the
  // depth while doing so.
  EXPECT_NE(ydomDocument_getElementById(doc.get(), "a"), nullptr);
}

// The undeclared prefix is accepted each time, so the only error is the missing end tags, which
// shows after all 5,000,000 bytes have been read. By then a million elements are open, and the
// failing parse has to give them all up.
TEST(ParserHostile, MillionUnclosedElements) {
  std::string text;
  for (int i = 0; i < 1000000; ++i) text += "<p:a>";
  EXPECT_EQ(ParseCode(text), YDOM_ERR_SYNTAX);
}

TEST(ParserHostile, DistinctPrefixesDeep) {
  // Every element looks up a prefix nobody declared.
  std::string text;
  // No lookup succeeds, so none can stop early. Searching all the open elements each time would
  // come to about 200,000 × 200,000 / 2, or 20 billion steps; the depth is chosen so that such a
  // search shows as a test that hardly ends.
  const int depth = 200000;
  for (int i = 0; i < depth; ++i) text += "<p" + std::to_string(i) + ":a>";
  for (int i = depth - 1; i >= 0; --i) text += "</p" + std::to_string(i) + ":a>";
  EXPECT_EQ(ParseCode(text), YDOM_SUCCESS);
}

// 1 << 20 is 1,048,576 bytes. The same long name serves as element, attribute and end tag, so each
// place that reads or compares a name or value must work without a fixed-size buffer.
TEST(ParserHostile, MegabyteNamesAndValues) {
  std::string name(1 << 20, 'n');
  std::string value(1 << 20, 'v');
  std::string text = "<" + name + " " + name + "='" + value + "'>" + value + "</" + name + ">";
  DocPtr doc = Parse(text);
  ASSERT_TRUE(doc);
  YDOM_Node *e = N(doc.get())->firstChild;
  EXPECT_EQ(std::string(e->nodeName), name);
  EXPECT_EQ(std::string(e->firstAttribute->nodeValue), value);
  EXPECT_EQ(std::string(e->firstChild->nodeValue), value);
}

// Comparing each new name with all earlier ones would take about 200 million comparisons. `text`
// is left without its closing '>' so that the same start tag can be finished in three ways.
TEST(ParserHostile, ThousandsOfAttributes) {
  std::string text = "<a";
  for (int i = 0; i < 20000; ++i) text += " k" + std::to_string(i) + "='v'";
  std::string ok = text + "/>";
  DocPtr doc = Parse(ok);
  ASSERT_TRUE(doc);
  MapPtr map(ydomNode_getAttributes(N(doc.get())->firstChild));
  EXPECT_EQ(ydomNamedNodeMap_getLength(map.get()), 20000u);
  // The repeated name is once the last one stored and once an early one, so a check that looked
  // only at recent attributes, or only at the first few, would miss one of them.
  EXPECT_EQ(ParseCode(text + " k19999='again'/>"), YDOM_ERR_SYNTAX);
  EXPECT_EQ(ParseCode(text + " k3='again'/>"), YDOM_ERR_SYNTAX);
}

// Cuts the document after each byte in turn, inside tags, references, a CDATA section and a
// two-byte character. Each substr is a string of its own that ends at the cut, so a read beyond it
// leaves that string's text.
TEST(ParserHostile, EveryPrefixOfADocumentFailsCleanly) {
  const std::string text =
      "<?xml version=\"1.0\"?><!DOCTYPE r \"x\"><r xmlns='u' a:b='&#x41;'>"
      "<![CDATA[c]]><!-- k --><?p q?>t&amp;\xC3\xA9<e/></r>";
  const size_t root = text.find("<r ");
  testing::internal::CaptureStdout();
  for (size_t n = 1; n < text.size(); ++n) {
    int rc = ParseCode(text.substr(0, n));
    // Up to `root` the text is only a declaration and a doctype, and some of those cuts are
    // complete documents without a root, which parse successfully. Past that point the root
    // element has begun and is closed only by the very last byte, so each shorter text must fail.
    if (n > root) {
      EXPECT_NE(rc, YDOM_SUCCESS) << n;
    }
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ParseCode(text), YDOM_SUCCESS);
}

}  // namespace

namespace {

// Parses on different threads share nothing but the replacement character.
TEST(ParserThreads, ConcurrentParsesDoNotInterfere) {
  const std::string text =
      "<s:Envelope xmlns:s='urn:s'><s:Body><u:R xmlns:u='urn:u'>"
      "<Result>&lt;DIDL-Lite&gt;</Result><N>3</N></u:R></s:Body></s:Envelope>";
  DocPtr reference = Parse(text);
  ASSERT_TRUE(reference);
  const std::string want = Take(ydomPrintDocument(N(reference.get())));
  std::vector<std::thread> threads;
  // Each thread counts in its own slot, so no lock is needed, and the expectations wait until the
  // threads have been joined.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads are already running;
    // everything else is shared by reference and outlives the join.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        YDOM_Document *d = nullptr;
        if (ydomParseBufferEx(text.c_str(), &d) != YDOM_SUCCESS) {
          ++mismatches[t];
          continue;
        }
        char *s = ydomPrintDocument(&d->n);
        // The null test comes first because comparing a std::string with a null pointer is
        // undefined.
        if (s == nullptr || want != s) ++mismatches[t];
        ydomFreeDOMString(s);
        ydomDocument_free(d);
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
