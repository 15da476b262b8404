// Tests of the URLBase rewriting and alias computation, without any network.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "genlib/net/http/web_alias.h"
#include "genlib/net/uri/uri.h"
#include "upnp.h"
#include "urlconfig/urlconfig.h"
#include "ydom.h"

namespace {

// Checks the helpers that turn a description file name and a socket address into a published URL,
// first separately and then together. Most tests walk a table of inputs and expected results, and
// small documents are built from strings with Root and parsed in memory. The later tests compare
// the rewritten URLBase, the returned root path and the printed document, and the last one follows
// a document through ConfigureUrlBase to the alias it publishes. The host resolver hook and the
// web alias outlive a single call, so the tests that touch them set them up at the start and put
// them back at the end.
constexpr char kAddress[] = "192.168.1.5:49152";

// The text of the first URLBase element of doc, or "<none>".
std::string UrlBaseOf(YDOM_Document *doc) {
  YDOM_NodeList *list = ydomDocument_getElementsByTagName(doc, "URLBase");
  std::string out = "<none>";
  if (list != nullptr) {
    const char *v = ydomNode_getNodeValue(ydomNode_getFirstChild(ydomNodeList_item(list, 0)));
    out = v != nullptr ? v : "<no value>";
  }
  ydomNodeList_free(list);
  return out;
}

int CountUrlBases(YDOM_Document *doc) {
  YDOM_NodeList *list = ydomDocument_getElementsByTagName(doc, "URLBase");
  const int n = static_cast<int>(ydomNodeList_length(list));
  ydomNodeList_free(list);
  return n;
}

// Places inner ahead of the device element, so a URLBase passed in comes before device, while one
// appended by the code under test ends up after it.
std::string Root(const std::string &inner) {
  return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">" + inner +
         "<device><UDN>uuid:x</UDN></device></root>";
}

// The extension is judged from the last dot, so "desc.xml.bak" counts as ".bak" and is refused.
// The result keeps its leading slash only if the input had a slash: "web/Desc.XmL" gives
// "/Desc.XmL", but "desc.XML" stays bare. A null name in a row means the buffer is not examined
// after the refusal.
TEST(DescFileName, AcceptsXmlInAnyCaseAndKeepsTheLastSlash) {
  struct Case {
    const char *description;
    int result;
    const char *name;
  } cases[] = {
      {"/home/dev/web/desc.xml", UPNP_E_SUCCESS, "/desc.xml"},
      {"desc.XML", UPNP_E_SUCCESS, "desc.XML"},
      {"web/Desc.XmL", UPNP_E_SUCCESS, "/Desc.XmL"},
      {"http://10.0.0.9:80/upnp/root.xml", UPNP_E_SUCCESS, "/root.xml"},
      {"/home/dev/web/desc.txt", UPNP_E_EXT_NOT_XML, nullptr},
      {"/home/dev/web/desc", UPNP_E_EXT_NOT_XML, nullptr},
      {"/home/dev.d/desc", UPNP_E_EXT_NOT_XML, nullptr},  // the last "." is in a directory
      {"desc.xml.bak", UPNP_E_EXT_NOT_XML, nullptr},
      {"desc.xmlx", UPNP_E_EXT_NOT_XML, nullptr},
      {"", UPNP_E_EXT_NOT_XML, nullptr},
  };
  for (const Case &c : cases) {
    char name[kDescUrlSize] = "unchanged";
    EXPECT_EQ(c.result, DescFileName(c.description, name)) << c.description;
    if (c.name != nullptr) {
      EXPECT_STREQ(c.name, name) << c.description;
    }
  }
  // A name of 180 characters or more is too long for a URL.
  const std::string name180 = "/" + std::string(175, 'n') + ".xml";
  const std::string name179 = "/" + std::string(174, 'n') + ".xml";
  char name[kDescUrlSize];
  EXPECT_EQ(UPNP_E_URL_TOO_BIG, DescFileName(("/dir" + name180).c_str(), name));
  // Only the part from the last slash counts towards the limit: this input is 183 characters long,
  // yet it passes because the name kept from it has 179, which leaves one byte of the buffer for
  // the NUL.
  ASSERT_EQ(UPNP_E_SUCCESS, DescFileName(("/dir" + name179).c_str(), name));
  EXPECT_EQ(name179, name);
}

// The join makes sure of one slash between root and alias, whichever side supplies it: "desc.xml"
// under "/upnp/" and "/desc.xml" under "/upnp" both get a single one. Slashes beyond the join are
// not collapsed, so "//d.xml" under "/" stays "//d.xml".
TEST(CalcAliasAndDescUrl, JoinWithExactlyOneSlash) {
  struct Case {
    const char *alias;
    const char *root;
    const char *path;
  } cases[] = {
      {"/desc.xml", "/", "/desc.xml"},
      {"desc.xml", "/", "/desc.xml"},
      {"/desc.xml", "/upnp", "/upnp/desc.xml"},
      {"description.xml", "/upnp/", "/upnp/description.xml"},
      {"//d.xml", "/", "//d.xml"},
      {"/d.xml", "", "/d.xml"},
  };
  for (const Case &c : cases) {
    char *path = nullptr;
    ASSERT_EQ(UPNP_E_SUCCESS, CalcAlias(c.alias, c.root, &path));
    EXPECT_STREQ(c.path, path) << c.alias << " under " << c.root;
    // The caller owns the path CalcAlias returns and releases it with free, not delete.
    std::free(path);
  }

  char url[kDescUrlSize] = "untouched";
  EXPECT_EQ(UPNP_E_SUCCESS, CalcDescURL(kAddress, "/upnp/desc.xml", url));
  EXPECT_STREQ("http://192.168.1.5:49152/upnp/desc.xml", url);
  // 7 + 17 + alias characters and the NUL must fit in 180 bytes.
  const std::string fits = "/" + std::string(179 - 7 - 17 - 1, 'a');
  EXPECT_EQ(UPNP_E_SUCCESS, CalcDescURL(kAddress, fits.c_str(), url));
  EXPECT_EQ(179u, std::strlen(url));
  // The successful call above filled url, so the marker is written again to show that a refused
  // call leaves the buffer as it was.
  std::strcpy(url, "untouched");
  EXPECT_EQ(UPNP_E_URL_TOO_BIG, CalcDescURL(kAddress, (fits + "a").c_str(), url));
  EXPECT_STREQ("untouched", url);
}

TEST(AddrToText, FormatsBothFamilies) {
  char text[kDescUrlSize];
  sockaddr_storage storage{};
  auto *in = reinterpret_cast<sockaddr_in *>(&storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(49152);
  inet_pton(AF_INET, "192.168.1.5", &in->sin_addr);
  ASSERT_EQ(UPNP_E_SUCCESS, AddrToText(reinterpret_cast<sockaddr *>(&storage), text));
  EXPECT_STREQ(kAddress, text);

  // Clears the IPv4 fields before the storage is reused, since the two address structures overlap
  // and old bytes would otherwise show up in IPv6 fields that are not set here.
  storage = sockaddr_storage{};
  auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(8080);
  inet_pton(AF_INET6, "fe80::1", &in6->sin6_addr);
  ASSERT_EQ(UPNP_E_SUCCESS, AddrToText(reinterpret_cast<sockaddr *>(&storage), text));
  // The brackets separate the colons inside the address from the one before the port.
  EXPECT_STREQ("[fe80::1]:8080", text);
}

TEST(ConfigureDescriptionDoc, RewritesOrAddsTheUrlBase) {
  struct Case {
    const char *urlBase;  // null: the document has none
    const char *newUrlBase;
    const char *rootPath;
  } cases[] = {
      {nullptr, "http://192.168.1.5:49152/", "/"},
      {"http://10.0.0.9:80/upnp", "http://192.168.1.5:49152/upnp/", "/upnp"},
      {"http://10.0.0.9:80/upnp/", "http://192.168.1.5:49152/upnp/", "/upnp/"},
      {"http://10.0.0.9", "http://192.168.1.5:49152/", "/"},
      {"http://10.0.0.9/", "http://192.168.1.5:49152/", "/"},
      {"https://10.0.0.9:443/a/b?x=1", "https://192.168.1.5:49152/a/b?x=1/", "/a/b?x=1"},
      {"http://[::1]:80/v6", "http://192.168.1.5:49152/v6/", "/v6"},
  };
  for (const Case &c : cases) {
    const std::string inner =
        c.urlBase != nullptr ? std::string("<URLBase>") + c.urlBase + "</URLBase>" : "";
    YDOM_Document *doc = ydomParseBuffer(Root(inner).c_str());
    ASSERT_NE(nullptr, doc);
    char *root = nullptr;
    ASSERT_EQ(UPNP_E_SUCCESS, ConfigureDescriptionDoc(doc, kAddress, &root))
        << (c.urlBase ? c.urlBase : "(none)");
    EXPECT_EQ(c.newUrlBase, UrlBaseOf(doc));
    EXPECT_STREQ(c.rootPath, root);
    EXPECT_EQ(1, CountUrlBases(doc));
    if (c.urlBase == nullptr) {
      // The new element is the last child of the root element.
      YDOM_Node *last = ydomNode_getLastChild(ydomNode_getFirstChild(&doc->n));
      EXPECT_STREQ("URLBase", ydomNode_getNodeName(last));
    }
    std::free(root);
    ydomDocument_free(doc);
  }
}

int g_lookups = 0;
// Counts calls as well as failing, so a lookup is noticed even if the caller ignores its failure.
int FailingResolver(const char *, struct sockaddr_storage *) {
  ++g_lookups;
  return -1;
}

// The old URLBase's host is dropped, so a name there is never looked up, and
// one that would not resolve does not fail the rewrite.
TEST(ConfigureDescriptionDoc, NamedHostIsReplacedWithoutALookup) {
  UriSetHostResolver(FailingResolver);
  g_lookups = 0;
  YDOM_Document *doc =
      ydomParseBuffer(Root("<URLBase>http://device.invalid:8080/upnp</URLBase>").c_str());
  ASSERT_NE(nullptr, doc);
  char *root = nullptr;
  EXPECT_EQ(UPNP_E_SUCCESS, ConfigureDescriptionDoc(doc, kAddress, &root));
  EXPECT_EQ("http://192.168.1.5:49152/upnp/", UrlBaseOf(doc));
  EXPECT_STREQ("/upnp", root);
  EXPECT_EQ(0, g_lookups);
  std::free(root);
  ydomDocument_free(doc);
  // Takes FailingResolver out again, so that later tests in the same process do not resolve names
  // through it.
  UriSetHostResolver(nullptr);
}

// An empty element is a description error, whereas content that is not an absolute URL is a URL
// error; that includes a child element instead of text, a leading space, an unclosed bracket and
// port 0. Printing the tree before and after the call shows that a refusal changes nothing.
TEST(ConfigureDescriptionDoc, RefusesBadUrlBasesAndLeavesTheDocumentAlone) {
  struct Case {
    const char *inner;
    int result;
  } cases[] = {
      {"<URLBase></URLBase>", UPNP_E_INVALID_DESC},
      {"<URLBase><x/></URLBase>", UPNP_E_INVALID_URL},
      {"<URLBase>/relative/path</URLBase>", UPNP_E_INVALID_URL},
      {"<URLBase>upnp/</URLBase>", UPNP_E_INVALID_URL},
      {"<URLBase>http://[zz/</URLBase>", UPNP_E_INVALID_URL},
      {"<URLBase>http://10.0.0.9:0/</URLBase>", UPNP_E_INVALID_URL},
      {"<URLBase> http://10.0.0.9/</URLBase>", UPNP_E_INVALID_URL},
  };
  for (const Case &c : cases) {
    YDOM_Document *doc = ydomParseBuffer(Root(c.inner).c_str());
    ASSERT_NE(nullptr, doc) << c.inner;
    DOMString before = ydomPrintDocument(&doc->n);
    // Starts as a non-null marker, never dereferenced, so the null check below proves that the
    // failing call itself resets the output.
    char *root = reinterpret_cast<char *>(1);
    EXPECT_EQ(c.result, ConfigureDescriptionDoc(doc, kAddress, &root)) << c.inner;
    EXPECT_EQ(nullptr, root);
    DOMString after = ydomPrintDocument(&doc->n);
    EXPECT_STREQ(before, after) << c.inner;
    ydomFreeDOMString(before);
    ydomFreeDOMString(after);
    ydomDocument_free(doc);
  }
  // Only the first of two URLBase elements is rewritten.
  YDOM_Document *doc = ydomParseBuffer(
      Root("<URLBase>http://1.2.3.4/a</URLBase><URLBase>http://1.2.3.4/b</URLBase>").c_str());
  char *root = nullptr;
  ASSERT_EQ(UPNP_E_SUCCESS, ConfigureDescriptionDoc(doc, kAddress, &root));
  EXPECT_STREQ("/a", root);
  DOMString text = ydomPrintDocument(&doc->n);
  EXPECT_NE(nullptr, std::strstr(text, "http://1.2.3.4/b"));
  ydomFreeDOMString(text);
  std::free(root);
  ydomDocument_free(doc);
}

TEST(ConfigureUrlBase, PublishesThePrintedDocumentUnderTheAlias) {
  sockaddr_storage storage{};
  auto *in = reinterpret_cast<sockaddr_in *>(&storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(49152);
  inet_pton(AF_INET, "192.168.1.5", &in->sin_addr);

  // Starts from a reset alias, so what is grabbed below can only come from this test's call.
  WebAliasReset();
  YDOM_Document *doc = ydomParseBuffer(Root("<URLBase>http://10.0.0.9:80/upnp</URLBase>").c_str());
  ASSERT_NE(nullptr, doc);
  char url[kDescUrlSize] = "";
  ASSERT_EQ(UPNP_E_SUCCESS,
            ConfigureUrlBase(doc, reinterpret_cast<sockaddr *>(&storage), "/desc.xml", 1234, url));
  // Joins the three results: the address text, the root path "/upnp" from the old URLBase, and the
  // alias "/desc.xml".
  EXPECT_STREQ("http://192.168.1.5:49152/upnp/desc.xml", url);

  WebAlias alias;
  ASSERT_EQ(1, WebAliasGrab(&alias));
  EXPECT_STREQ("/upnp/desc.xml", alias.name.buf);
  EXPECT_EQ(1234, alias.last_modified);
  DOMString printed = ydomPrintDocument(&doc->n);
  // Builds the string from buffer and length, so the comparison also catches a wrong length. The
  // published text must match the document as it stands after the rewrite, with the new URLBase in
  // it.
  EXPECT_EQ(std::string(printed), std::string(alias.doc.buf, alias.doc.length));
  EXPECT_NE(nullptr, std::strstr(printed, "<URLBase>http://192.168.1.5:49152/upnp/</URLBase>"));
  ydomFreeDOMString(printed);
  WebAliasRelease(&alias);

  // A path that makes the description URL too long publishes nothing new.
  YDOM_Document *longDoc = ydomParseBuffer(
      Root("<URLBase>http://10.0.0.9/" + std::string(170, 'p') + "</URLBase>").c_str());
  char longUrl[kDescUrlSize] = "untouched";
  // The URL would need 7 + 17 + 171 + 9 = 204 characters: scheme, address, root path and alias.
  EXPECT_EQ(UPNP_E_URL_TOO_BIG, ConfigureUrlBase(longDoc, reinterpret_cast<sockaddr *>(&storage),
                                                 "/desc.xml", 1, longUrl));
  EXPECT_STREQ("untouched", longUrl);
  // The earlier alias is still the one handed out, so the failed call did not replace or remove
  // it. Each successful grab is paired with its own release.
  ASSERT_EQ(1, WebAliasGrab(&alias));
  EXPECT_STREQ("/upnp/desc.xml", alias.name.buf);
  WebAliasRelease(&alias);

  WebAliasClear();
  ydomDocument_free(longDoc);
  ydomDocument_free(doc);
}

}  // namespace
