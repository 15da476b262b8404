// Documents printed by ydom parse in libxml2 to the same tree, and documents
// libxml2 writes parse in ydom to the same tree.  Trees are compared by a
// canonical dump: elements with their namespace URI and qualified name,
// attributes in order (namespace declarations left out, as libxml2 keeps
// them apart), and the text of each run of text and CDATA nodes, with runs
// of whitespace alone left out (ydom drops them and its printer adds line
// breaks between tags).
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <string>

#include "ydom.h"

namespace {

// Reduces the trees of both parsers to one string notation and checks that printing with one
// library and parsing with the other leaves the string unchanged. DumpYdom and DumpXml must write
// exactly the same notation, because the tests compare whole strings; a change to one needs the
// same change in the other. Both gather text in a local run and hand it to FlushText, which drops
// the run when Blank holds. Each test dumps the source tree before printing it and the peer's tree
// afterwards.
bool Blank(const std::string &s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Ends a run of text. An empty run counts as blank, so neighbouring elements produce no T()
// between them, while a run that is kept retains its outer spaces, as in T(lead ).
void FlushText(std::string *text, std::string *out) {
  if (!Blank(*text)) *out += "T(" + *text + ")";
  text->clear();
}

// Writes the children of n, not n itself, so a call on the document node starts with the root
// element. An element without attributes or content, such as <c/>, gives E{}c[]().
void DumpYdom(YDOM_Node *n, std::string *out) {
  std::string text;
  for (YDOM_Node *c = n->firstChild; c != nullptr; c = c->nextSibling) {
    // Adjacent text and CDATA nodes join into one run, so it does not matter how a parser splits
    // them: " tail", "<raw> & " and "more" become T( tail<raw> & more).
    if (c->nodeType == YDOM_TEXT_NODE || c->nodeType == YDOM_CDATA_SECTION_NODE) {
      text += c->nodeValue ? c->nodeValue : "";
      continue;
    }
    // The run is flushed before the type check, so a comment or processing instruction also splits
    // the text around it, though it is not written itself.
    FlushText(&text, out);
    if (c->nodeType != YDOM_ELEMENT_NODE) continue;
    *out += "E{" + std::string(c->namespaceURI ? c->namespaceURI : "") + "}" + c->nodeName + "[";
    for (YDOM_Node *a = c->firstAttribute; a; a = a->nextSibling) {
      // The colon is part of the six characters compared, so an attribute whose name merely begins
      // with xmlns is still written.
      if (std::strcmp(a->nodeName, "xmlns") == 0 || std::strncmp(a->nodeName, "xmlns:", 6) == 0)
        continue;
      *out += std::string(a->nodeName) + "=" + (a->nodeValue ? a->nodeValue : "") + ";";
    }
    *out += "](";
    DumpYdom(c, out);
    *out += ")";
  }
  // Text after the last child element has no later node to flush it.
  FlushText(&text, out);
}

void DumpXml(xmlNode *n, std::string *out) {
  std::string text;
  for (xmlNode *c = n->children; c != nullptr; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      text += c->content ? reinterpret_cast<const char *>(c->content) : "";
      continue;
    }
    FlushText(&text, out);
    if (c->type != XML_ELEMENT_NODE) continue;
    // libxml2 keeps the local name and the prefix apart, while nodeName in ydom is the qualified
    // name; joining s and Envelope to s:Envelope makes the two comparable.
    std::string name = reinterpret_cast<const char *>(c->name);
    if (c->ns && c->ns->prefix)
      name = std::string(reinterpret_cast<const char *>(c->ns->prefix)) + ":" + name;
    *out += "E{" +
            std::string(c->ns && c->ns->href ? reinterpret_cast<const char *>(c->ns->href) : "") +
            "}" + name + "[";
    for (xmlAttr *a = c->properties; a; a = a->next) {
      std::string an = reinterpret_cast<const char *>(a->name);
      if (a->ns && a->ns->prefix)
        an = std::string(reinterpret_cast<const char *>(a->ns->prefix)) + ":" + an;
      // Returns a newly allocated string with entity references replaced, which has to be released
      // with xmlFree. An attribute with an empty value may give null, written as an empty string
      // like a null nodeValue.
      xmlChar *v = xmlNodeListGetString(c->doc, a->children, 1);
      *out += an + "=" + (v ? reinterpret_cast<const char *>(v) : "") + ";";
      xmlFree(v);
    }
    *out += "](";
    DumpXml(c, out);
    *out += ")";
  }
  FlushText(&text, out);
}

// The last entry rebinds the default namespace inside p:x and must see it restored for z; its dump
// is E{urn:a}r[](E{urn:p}p:x[](E{urn:b}y[]())E{urn:a}z[]()).
const char *const kDocuments[] = {
    "<?xml version=\"1.0\"?>\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" configId=\"7\">\n"
    "  <specVersion><major>1</major><minor>0</minor></specVersion>\n"
    "  <device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>\n"
    "    <friendlyName>K &amp; Co \xC3\xA9t\xC3\xA9 &#x263A;</friendlyName>\n"
    "    <iconList><icon><url>/i.png?a=1&amp;b=2</url></icon></iconList>\n"
    "  </device>\n</root>\n",
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
    "<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
    "<Result>&lt;DIDL-Lite xmlns=&quot;urn:x&quot;&gt;&lt;item id=&quot;1&quot;/&gt;"
    "&lt;/DIDL-Lite&gt;</Result><NumberReturned>1</NumberReturned>"
    "</u:BrowseResponse></s:Body></s:Envelope>",
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
    "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">"
    "<item id=\"64$1\" parentID=\"64\" restricted=\"1\"><dc:title>A \"quoted\" "
    "&apos;title&apos; &lt;&gt;</dc:title><upnp:albumArtURI "
    "dlna:profileID=\"JPEG_TN\">http://h/a.jpg</upnp:albumArtURI>"
    "<res protocolInfo=\"http-get:*:audio/mpeg:*\" size='12'>http://h/1.mp3</res>"
    "</item></DIDL-Lite>",
    "<a>lead <b>bold</b> tail<![CDATA[<raw> & ]]>more<c/><d x='&lt;&amp;&gt;'/></a>",
    "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property>"
    "<LastChange>&lt;Event&gt;</LastChange></e:property></e:propertyset>",
    "<r xmlns='urn:a'><p:x xmlns:p='urn:p' xmlns='urn:b'><y/></p:x><z/></r>",
};

class LibxmlRoundTrip : public testing::TestWithParam<const char *> {};

TEST_P(LibxmlRoundTrip, YdomOutputParsesInLibxml2) {
  YDOM_Document *doc = nullptr;
  ASSERT_EQ(ydomParseBufferEx(GetParam(), &doc), YDOM_SUCCESS);
  std::string want;
  DumpYdom(&doc->n, &want);
  char *printed = ydomPrintDocument(&doc->n);
  // The tree is gone before the text is parsed again, so want and printed have to stand on their
  // own from here.
  ydomDocument_free(doc);
  xmlDocPtr x = xmlReadMemory(printed, static_cast<int>(std::strlen(printed)), "ydom.xml", nullptr,
                              XML_PARSE_NONET);
  ASSERT_NE(x, nullptr) << printed;
  std::string got;
  // xmlDoc and xmlNode begin with the same common fields, children among them, so the cast lets
  // DumpXml start at the document as DumpYdom does.
  DumpXml(reinterpret_cast<xmlNode *>(x), &got);
  xmlFreeDoc(x);
  ydomFreeDOMString(printed);
  EXPECT_EQ(got, want);
}

TEST_P(LibxmlRoundTrip, Libxml2OutputParsesInYdom) {
  xmlDocPtr x = xmlReadMemory(GetParam(), static_cast<int>(std::strlen(GetParam())), "peer.xml",
                              nullptr, XML_PARSE_NONET);
  ASSERT_NE(x, nullptr);
  std::string want;
  DumpXml(reinterpret_cast<xmlNode *>(x), &want);
  xmlChar *mem = nullptr;
  int size = 0;
  xmlDocDumpMemory(x, &mem, &size);
  xmlFreeDoc(x);
  YDOM_Document *doc = nullptr;
  int rc = ydomParseBufferEx(reinterpret_cast<const char *>(mem), &doc);
  // Copied before mem is released, because the failure messages below still show the text.
  std::string text(reinterpret_cast<const char *>(mem), static_cast<size_t>(size));
  xmlFree(mem);
  ASSERT_EQ(rc, YDOM_SUCCESS) << text;
  std::string got;
  DumpYdom(&doc->n, &got);
  ydomDocument_free(doc);
  EXPECT_EQ(got, want) << text;
}

// Both tests run once for each entry, so the six documents make twelve tests and a new entry adds
// two.
INSTANTIATE_TEST_SUITE_P(Documents, LibxmlRoundTrip, testing::ValuesIn(kDocuments));

}  // namespace
