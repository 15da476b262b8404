// Tests of URL resolution and of the action and property-set builders.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "upnp.h"
#include "ydom.h"

namespace {

// The tests bind this URI to the prefix u and read it back through ydomNode_getNamespaceURI, so it
// must reach the root element unchanged.
constexpr char kSwitchPower[] = "urn:schemas-upnp-org:service:SwitchPower:1";

// Owns a document for the test's duration.
struct DocGuard {
  // The member doc stays public because the UpnpAddTo functions take its address and store a new
  // document there; the destructor then frees whatever the pointer holds at the end of the test.
  // Copying is deleted because two guards with the same pointer would free it twice.
  explicit DocGuard(YDOM_Document *d = nullptr) : doc(d) {}
  ~DocGuard() { ydomDocument_free(doc); }
  DocGuard(const DocGuard &) = delete;
  DocGuard &operator=(const DocGuard &) = delete;
  YDOM_Document *doc;
};

// Copies the printed text into a std::string and releases the DOMString at once, so callers own
// nothing. A null result becomes "", which makes a comparison fail instead of crashing.
std::string Print(YDOM_Document *doc) {
  DOMString text = ydomPrintNode(&doc->n);
  std::string out = text != nullptr ? text : "";
  ydomFreeDOMString(text);
  return out;
}

// The element children of node, as "name=text" ("name" alone without text).
std::vector<std::string> Arguments(YDOM_Node *node) {
  std::vector<std::string> out;
  for (YDOM_Node *c = ydomNode_getFirstChild(node); c != nullptr; c = ydomNode_getNextSibling(c)) {
    // Text nodes between the elements are passed over, so only elements become entries.
    if (ydomNode_getNodeType(c) != YDOM_ELEMENT_NODE) continue;
    std::string item = ydomNode_getNodeName(c);
    YDOM_Node *text = ydomNode_getFirstChild(c);
    // An element without a child stays a bare name, which keeps "C" (no text node) distinct from
    // "C=" (a text node with an empty value).
    if (text != nullptr) {
      // These are EXPECT checks because the ASSERT macros return without a value and so can't be
      // used in a function that returns one. Together they state that an argument holds exactly
      // one text node.
      EXPECT_EQ(ydomNode_getNodeType(text), YDOM_TEXT_NODE);
      EXPECT_EQ(ydomNode_getNextSibling(text), nullptr);
      item += "=";
      item += ydomNode_getNodeValue(text);
    }
    out.push_back(item);
  }
  return out;
}

// Takes the first child of the document node, so it relies on nothing preceding the root element.
// The document must not be null, which is why the tests assert that before they call this.
YDOM_Node *Root(YDOM_Document *doc) { return ydomNode_getFirstChild(&doc->n); }

TEST(UpnpMakeAction, BuildsTheActionElementWithItsArguments) {
  DocGuard g(UpnpMakeAction("SetTarget", kSwitchPower, 1, "newTargetValue", "1"));
  ASSERT_NE(g.doc, nullptr);
  YDOM_Node *root = Root(g.doc);
  ASSERT_NE(root, nullptr);
  // The three checks separate the qualified name, the local name and the namespace, so a document
  // whose prefix was never resolved would fail here even if its printed text looked right.
  EXPECT_STREQ(ydomNode_getNodeName(root), "u:SetTarget");
  EXPECT_STREQ(ydomNode_getLocalName(root), "SetTarget");
  EXPECT_STREQ(ydomNode_getNamespaceURI(root), kSwitchPower);
  EXPECT_EQ(ydomNode_getNextSibling(root), nullptr);
  EXPECT_EQ(Arguments(root), std::vector<std::string>{"newTargetValue=1"});
  // The expected text also fixes the layout: a line break follows the opening root tag, each
  // argument and the closing root tag.
  EXPECT_EQ(Print(g.doc), std::string("<u:SetTarget xmlns:u=\"") + kSwitchPower +
                              "\">\r\n<newTargetValue>1</newTargetValue>\r\n</u:SetTarget>\r\n");
}

TEST(UpnpMakeAction, ResponseElementAndPairsWithNullNamesOrValues) {
  // The null name skips its pair, value included; a null value gives an
  // empty element.
  DocGuard g(UpnpMakeActionResponse("GetStatus", kSwitchPower, 4, "A", "1", nullptr, "2", "C",
                                    nullptr, "D", "&<"));
  ASSERT_NE(g.doc, nullptr);
  YDOM_Node *root = Root(g.doc);
  // The caller passes the plain action name, and the builder for responses adds the suffix itself.
  EXPECT_STREQ(ydomNode_getNodeName(root), "u:GetStatusResponse");
  EXPECT_STREQ(ydomNode_getNamespaceURI(root), kSwitchPower);
  // Inside the tree the value is the raw "&<"; the escaping appears only in the printed form
  // checked next. The extra parentheses stop the preprocessor from splitting the braced list at
  // its commas.
  EXPECT_EQ(Arguments(root), (std::vector<std::string>{"A=1", "C", "D=&<"}));
  EXPECT_NE(Print(g.doc).find("<C></C>\r\n<D>&amp;&lt;</D>"), std::string::npos) << Print(g.doc);
}

TEST(UpnpMakeAction, CountZeroOrNegativeGivesTheEmptyActionElement) {
  // A negative count must behave like zero, not wrap to a huge number of pairs to read from the
  // variable arguments.
  for (int count : {0, -3}) {
    // Nothing after count is read.
    DocGuard g(UpnpMakeAction("SetTarget", kSwitchPower, count, nullptr));
    ASSERT_NE(g.doc, nullptr);
    YDOM_Node *root = Root(g.doc);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(ydomNode_getNodeName(root), "u:SetTarget");
    EXPECT_EQ(ydomNode_getFirstChild(root), nullptr);
  }
}

TEST(UpnpMakeAction, NullNameOrTypeGivesNull) {
  EXPECT_EQ(UpnpMakeAction(nullptr, kSwitchPower, 0, nullptr), nullptr);
  EXPECT_EQ(UpnpMakeAction("SetTarget", nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(UpnpMakeActionResponse(nullptr, kSwitchPower, 0, nullptr), nullptr);
  EXPECT_EQ(UpnpMakeActionResponse("SetTarget", nullptr, 0, nullptr), nullptr);
}

// The request text has 22 fixed characters plus the name twice and the type;
// the response text 16 more for the two "Response" suffixes.
TEST(UpnpMakeAction, TextOf2000CharactersIsRefused) {
  // With a one-letter type the request has 22 + 2 * 988 + 1 = 1999 characters, the longest text
  // accepted; one more letter in the type reaches 2000.
  const std::string name(988, 'a');
  {
    DocGuard g(UpnpMakeAction(name.c_str(), "S", 0, nullptr));  // 1999 characters
    ASSERT_NE(g.doc, nullptr);
    EXPECT_EQ(ydomNode_getLocalName(Root(g.doc)), name);
  }
  EXPECT_EQ(UpnpMakeAction(name.c_str(), "ST", 0, nullptr), nullptr);  // 2000
  // The response form needs a shorter name to meet the same limit: 22 + 16 + 2 * 980 + 1 = 1999.
  const std::string shorter(980, 'a');
  {
    DocGuard g(UpnpMakeActionResponse(shorter.c_str(), "S", 0, nullptr));  // 1999
    ASSERT_NE(g.doc, nullptr);
  }
  EXPECT_EQ(UpnpMakeActionResponse(shorter.c_str(), "ST", 0, nullptr), nullptr);

  // A plain pointer is enough here, as both calls must fail and leave it null. The append
  // functions report the length limit as an error code, where the Make functions can only return
  // null.
  YDOM_Document *doc = nullptr;
  EXPECT_EQ(UpnpAddToAction(&doc, name.c_str(), "ST", "x", "1"), UPNP_E_OUTOF_MEMORY);
  EXPECT_EQ(doc, nullptr);
  EXPECT_EQ(UpnpAddToActionResponse(&doc, shorter.c_str(), "ST", "x", "1"), UPNP_E_OUTOF_MEMORY);
  EXPECT_EQ(doc, nullptr);
}

TEST(UpnpAddToAction, CreatesTheDocumentAndAppendsInOrder) {
  DocGuard g;
  // A null argument name is not an error here: the call creates the bare action element and
  // disregards the value.
  EXPECT_EQ(UpnpAddToAction(&g.doc, "SetTarget", kSwitchPower, nullptr, "ignored"), UPNP_E_SUCCESS);
  ASSERT_NE(g.doc, nullptr);
  EXPECT_STREQ(ydomNode_getNodeName(Root(g.doc)), "u:SetTarget");
  EXPECT_EQ(ydomNode_getFirstChild(Root(g.doc)), nullptr);

  // Remembers the address so that the later comparison proves the next two calls extended this
  // document instead of replacing it.
  YDOM_Document *first = g.doc;
  EXPECT_EQ(UpnpAddToAction(&g.doc, "SetTarget", kSwitchPower, "newTargetValue", "1"),
            UPNP_E_SUCCESS);
  EXPECT_EQ(UpnpAddToAction(&g.doc, "SetTarget", kSwitchPower, "Empty", nullptr), UPNP_E_SUCCESS);
  EXPECT_EQ(g.doc, first);
  EXPECT_EQ(Arguments(Root(g.doc)), (std::vector<std::string>{"newTargetValue=1", "Empty"}));
}

TEST(UpnpAddToAction, ResponseFormAndParameterErrors) {
  DocGuard g;
  EXPECT_EQ(UpnpAddToActionResponse(&g.doc, "GetStatus", kSwitchPower, "ResultStatus", "0"),
            UPNP_E_SUCCESS);
  ASSERT_NE(g.doc, nullptr);
  EXPECT_STREQ(ydomNode_getNodeName(Root(g.doc)), "u:GetStatusResponse");
  EXPECT_EQ(Arguments(Root(g.doc)), std::vector<std::string>{"ResultStatus=0"});

  // One pointer serves all the failing calls, so the final null check covers each of them: no
  // failure may leave a document behind.
  YDOM_Document *doc = nullptr;
  EXPECT_EQ(UpnpAddToAction(&doc, nullptr, kSwitchPower, "a", "b"), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpAddToAction(&doc, "A", nullptr, "a", "b"), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpAddToActionResponse(&doc, nullptr, kSwitchPower, "a", "b"), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpAddToAction(nullptr, "A", kSwitchPower, "a", "b"), UPNP_E_INVALID_PARAM);
  // A name that makes the text malformed is a parser failure, not memory.
  EXPECT_EQ(UpnpAddToAction(&doc, "a b", kSwitchPower, "a", "b"), UPNP_E_INVALID_DESC);
  EXPECT_EQ(doc, nullptr);
}

TEST(UpnpCreatePropertySet, OnePropertyElementPerNamedPair) {
  // The count is in pairs, not arguments. The null name still uses up its value "skipped",
  // otherwise that string would be read as the next name and "Target" as its value.
  DocGuard g(UpnpCreatePropertySet(3, "Status", "1", nullptr, "skipped", "Target", nullptr));
  ASSERT_NE(g.doc, nullptr);
  YDOM_Node *root = Root(g.doc);
  EXPECT_STREQ(ydomNode_getNodeName(root), "e:propertyset");
  EXPECT_STREQ(ydomNode_getNamespaceURI(root), "urn:schemas-upnp-org:event-1-0");
  // Unlike action arguments, which sit directly under the root, each variable gets an e:property
  // element of its own. A null value gives an empty element.
  EXPECT_EQ(Print(g.doc),
            "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">\r\n"
            "<e:property>\r\n<Status>1</Status>\r\n</e:property>\r\n"
            "<e:property>\r\n<Target></Target>\r\n</e:property>\r\n"
            "</e:propertyset>\r\n");

  DocGuard empty(UpnpCreatePropertySet(0, nullptr));
  ASSERT_NE(empty.doc, nullptr);
  EXPECT_EQ(ydomNode_getFirstChild(Root(empty.doc)), nullptr);
}

TEST(UpnpAddToPropertySet, CreatesThenAppends) {
  DocGuard g;
  // Here a null name is refused and nothing is created, in contrast to UpnpAddToAction, which
  // accepts one and builds the empty element.
  EXPECT_EQ(UpnpAddToPropertySet(&g.doc, nullptr, "1"), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(g.doc, nullptr);
  EXPECT_EQ(UpnpAddToPropertySet(&g.doc, "Status", "1"), UPNP_E_SUCCESS);
  ASSERT_NE(g.doc, nullptr);
  EXPECT_EQ(UpnpAddToPropertySet(&g.doc, "Target", "0"), UPNP_E_SUCCESS);
  std::vector<std::string> properties;
  // The walk has no filter on node type, so a stray text node between the properties would fail
  // the name check.
  for (YDOM_Node *p = ydomNode_getFirstChild(Root(g.doc)); p != nullptr;
       p = ydomNode_getNextSibling(p)) {
    EXPECT_STREQ(ydomNode_getNodeName(p), "e:property");
    std::vector<std::string> inner = Arguments(p);
    // Must be fatal, because the next line reads the first entry.
    ASSERT_EQ(inner.size(), 1u);
    properties.push_back(inner[0]);
  }
  EXPECT_EQ(properties, (std::vector<std::string>{"Status=1", "Target=0"}));
}

struct ResolveCase {
  const char *base;
  const char *relative;
  const char *expected;  // null: UPNP_E_INVALID_URL
};

TEST(UpnpResolveURL, ResolvesIntoTheCallersBufferAndTheHeap) {
  const ResolveCase cases[] = {
      {"http://127.0.0.1:49152/dev/desc.xml", "ctrl", "http://127.0.0.1:49152/dev/ctrl"},
      {"http://127.0.0.1:49152/dev/desc.xml", "/ctrl", "http://127.0.0.1:49152/ctrl"},
      {"http://127.0.0.1:49152/dev/desc.xml", "../up/x", "http://127.0.0.1:49152/up/x"},
      {"http://127.0.0.1:49152/dev/desc.xml", "//10.0.0.2/x", "http://10.0.0.2/x"},
      {"http://127.0.0.1:49152/dev/desc.xml", "http://10.0.0.3:80/a", "http://10.0.0.3:80/a"},
      {"http://127.0.0.1:49152/dev/desc.xml", "#f", "http://127.0.0.1:49152/dev/desc.xml#f"},
      {"http://127.0.0.1:49152/dev/desc.xml", "", "http://127.0.0.1:49152/dev/desc.xml"},
      {nullptr, "ctrl", "ctrl"},          // no base: the relative text as it is
      {"dev/desc.xml", "ctrl", nullptr},  // a base that is not absolute
  };
  for (const ResolveCase &c : cases) {
    SCOPED_TRACE(std::string(c.base != nullptr ? c.base : "(null)") + " + " + c.relative);
    // UpnpResolveURL is given no buffer size, so the caller has to provide enough room; 512 bytes
    // exceed every expected result in the table.
    char buffer[512];
    // The fill makes a stray write visible. For the result "ctrl" the NUL lands at index 4, and
    // index 5 must still hold 'x'.
    memset(buffer, 'x', sizeof buffer);
    const int rc = UpnpResolveURL(c.base, c.relative, buffer);
    // Starts as a non-null dummy so that the failure branch can tell an output that was set to
    // null from one that was left alone. It must not be freed unless the call replaced it.
    char *heap = reinterpret_cast<char *>(1);
    const int rc2 = UpnpResolveURL2(c.base, c.relative, &heap);
    // On failure there is no heap string to release, so the case ends before the call to free.
    if (c.expected == nullptr) {
      EXPECT_EQ(rc, UPNP_E_INVALID_URL);
      EXPECT_EQ(rc2, UPNP_E_INVALID_URL);
      EXPECT_EQ(heap, nullptr);
      continue;
    }
    EXPECT_EQ(rc, UPNP_E_SUCCESS);
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(buffer[strlen(c.expected) + 1], 'x');  // nothing written past the NUL
    EXPECT_EQ(rc2, UPNP_E_SUCCESS);
    ASSERT_NE(heap, nullptr);
    EXPECT_STREQ(heap, c.expected);
    // A successful UpnpResolveURL2 hands the string to the caller, who releases it with free.
    free(heap);
  }
}

TEST(UpnpResolveURL, NullArguments) {
  char buffer[64];
  char *heap = nullptr;
  // A null relative URL is a parameter error, whereas a null base in the table above is valid and
  // yields the relative text.
  EXPECT_EQ(UpnpResolveURL("http://127.0.0.1/", nullptr, buffer), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpResolveURL2("http://127.0.0.1/", nullptr, &heap), UPNP_E_INVALID_PARAM);
  // A missing output is refused instead of written through.
  EXPECT_EQ(UpnpResolveURL("http://127.0.0.1/", "a", nullptr), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpResolveURL2("http://127.0.0.1/", "a", nullptr), UPNP_E_INVALID_PARAM);
}

}  // namespace
