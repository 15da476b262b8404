// Tests of the parser's two readers: the fast one must take the documents
// the library meets every day, and whatever it takes must give the very
// tree the step-by-step reader gives, in strict and in relaxed mode; a
// parse must give the step-by-step reader's result code and report lines
// whichever reader ran.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_compare.h"
#include "ydom.h"
#include "ydom_parser.h"
#include "ydom_test_util.h"

using namespace ydomtest;

namespace {

// One reader's result: its code, its tree and the report lines it printed. The struct frees
// nothing, so whoever calls StepByStep or Whole must free doc. It starts null so that the cleanup
// has a defined pointer after a failed parse.
struct Outcome {
  int rc = -1;
  YDOM_Document *doc = nullptr;
  std::string reports;
};

// Reports go to standard output, so the call is wrapped in a capture. googletest allows one
// capture at a time: a caller must not hold its own while calling this or Whole.
Outcome StepByStep(const std::string &text) {
  Outcome o;
  testing::internal::CaptureStdout();
  o.rc = ydom::ParseTextStepByStep(text.c_str(), text.size(), &o.doc);
  o.reports = testing::internal::GetCapturedStdout();
  return o;
}

// ydomParseBufferEx takes no length, while the two direct reader calls get text.size(). A text
// with a NUL byte inside could thus be compared over different spans, so keep NUL out of the texts
// given to Agree.
Outcome Whole(const std::string &text) {
  Outcome o;
  testing::internal::CaptureStdout();
  o.rc = ydomParseBufferEx(text.c_str(), &o.doc);
  o.reports = testing::internal::GetCapturedStdout();
  return o;
}

// Checks one text; returns false (with a failure recorded) on a mismatch.
bool Agree(const std::string &text) {
  if (text.empty()) return true;  // refused before any reader runs
  Outcome step = StepByStep(text);
  YDOM_Document *fast = nullptr;
  testing::internal::CaptureStdout();
  // A failure code from the fast reader is no mismatch: it may decline a text. Its code is
  // compared with nothing but success.
  int fastRc = ydom::ParseTextFast(text.c_str(), text.size(), &fast);
  std::string fastReports = testing::internal::GetCapturedStdout();
  Outcome whole = Whole(text);
  bool ok = true;
  std::string why;
  // Checked whether or not the fast reader took the text: a line it printed before declining would
  // come on top of the step-by-step reader's lines.
  if (!fastReports.empty()) {
    ADD_FAILURE() << "the fast reader reported: " << fastReports << "\n  text: " << text;
    ok = false;
  }
  if (fastRc == YDOM_SUCCESS) {
    // This test comes first because the next branch dereferences step.doc, which is of no use
    // after a refusal.
    if (step.rc != YDOM_SUCCESS) {
      ADD_FAILURE() << "fast reader took a text the step-by-step reader refuses (" << step.rc
                    << "): " << text;
      ok = false;
    } else if (!SameTree(&fast->n, &step.doc->n, &why)) {
      ADD_FAILURE() << "trees differ: " << why << "\n  text: " << text;
      ok = false;
    }
  }
  // Reports are compared as whole strings, so their order and the functions they name count too.
  // Once the codes are equal, one success check covers both trees in the branch below.
  if (whole.rc != step.rc || whole.reports != step.reports) {
    ADD_FAILURE() << "parse gave " << whole.rc << " [" << whole.reports << "], step-by-step "
                  << step.rc << " [" << step.reports << "]\n  text: " << text;
    ok = false;
  } else if (whole.rc == YDOM_SUCCESS && !SameTree(&whole.doc->n, &step.doc->n, &why)) {
    ADD_FAILURE() << "parse tree differs: " << why << "\n  text: " << text;
    ok = false;
  }
  // All three are freed after matches and mismatches alike, since the failures above are recorded
  // without returning.
  ydomDocument_free(fast);
  ydomDocument_free(step.doc);
  ydomDocument_free(whole.doc);
  return ok;
}

// Mixes CRLF and LF, declares the dlna prefix twice and holds two- and three-byte UTF-8 beside a
// named and a numeric reference. The literal is broken after \xBC because a hex escape takes in
// all hex digits that follow: the c of "che" would be read as part of the number.
const char kDevice[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!-- a device -->\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" "
    "xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">\n"
    "  <specVersion>\n    <major>1</major>\n    <minor>0</minor>\n"
    "  </specVersion>\n"
    "  <device>\n"
    "    <deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>\n"
    "    <friendlyName>K\xC3\xBC"
    "che &amp; Bad \xE2\x80\x93 &#x263A;</friendlyName>\n"
    "    <dlna:X_DLNADOC xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">"
    "DMS-1.50</dlna:X_DLNADOC>\n"
    "    <iconList><icon><url>/i.png</url></icon></iconList>\n"
    "  </device>\n"
    "</root>\n";

const char kSoap[] =
    "<?xml version=\"1.0\"?>"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
    "<s:Body><u:Browse xmlns:u=\"urn:schemas-upnp-org:service:"
    "ContentDirectory:1\"><ObjectID>0</ObjectID>"
    "<Filter>dc:title,upnp:class</Filter><StartingIndex>0</StartingIndex>"
    "<RequestedCount>10</RequestedCount><SortCriteria></SortCriteria>"
    "<Result>&lt;DIDL-Lite xmlns=&quot;urn:x&quot;&gt;&lt;/DIDL-Lite&gt;"
    "</Result></u:Browse></s:Body></s:Envelope>";

const char kDidl[] =
    "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
    "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\">"
    "<item id=\"64$1\" parentID='64' restricted=\"1\">"
    "<dc:title>Track &quot;1&quot; &#8211; Live &amp; More</dc:title>"
    "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
    "<res size=\"1\" protocolInfo=\"http-get:*:audio/mpeg:*\">"
    "http://h/1.mp3</res></item>"
    "<item id=\"64$2\" parentID='64' restricted=\"1\">"
    "<dc:title>Track 2</dc:title>"
    "<upnp:class>object.item.audioItem.musicTrack</upnp:class></item>"
    "</DIDL-Lite>";

// Gathers less usual forms the fast reader still has to take: instructions and comments outside
// the root, spaces around '=', no space between b and c, an end tag with a space in it, capitals
// in entity names and xmlns='' taking the default namespace away.
const char kMixed[] =
    "<?pi before?><!-- c --><a xmlns:p='u1' b = \"1\"c='2'>x<!-- in -->y"
    "<![CDATA[<&>]]>  <p:e p:k='v' xmlns='u2'><f/><g xmlns=''/></p:e>"
    "<?pi inside?>text &#65;&#x42;&LT;&AMP;\t\r\n<h></h ></a>\n<!-- after -->"
    "<?pi after?>  ";

TEST(ParserReaders, FastReaderTakesEverydayDocuments) {
  for (const char *text : {kDevice, kSoap, kDidl, kMixed}) {
    YDOM_Document *doc = nullptr;
    // Agree is content when the fast reader declines a text, so this is the check that fails if it
    // starts declining common ones.
    EXPECT_EQ(ydom::ParseTextFast(text, std::strlen(text), &doc), YDOM_SUCCESS) << text;
    ydomDocument_free(doc);
    Agree(text);
  }
}

TEST(ParserReaders, AgreeOnEdgeCases) {
  const char *const texts[] = {
      " \r\n\t ",
      "<?xml version=\"1.0\"?>\n<!-- a -->\n<!-- b -->\n",
      "<?XML version=\"1.0\"?><a/>",
      "<?xml?><a/>",
      "<!-- c --><?xml version=\"1.0\"?><a/>",
      "<a><?xml version=\"1.0\"?></a>",
      "<a><?XmL?></a>",
      "<?pi x?><a><?pi y?></a><?pi z?>",
      "<?pi <a/>",
      "\xEF\xBB\xBF<a/>",
      "<!DOCTYPE a [<!ENTITY e \"<>\"> <!ELEMENT a ANY>]><a/>",
      "<a/><!DOCTYPE a>",
      "<a></b>",
      "<a><b></b>",
      "<a",
      "<a b='1",
      "</a>",
      "<a/><b/>",
      "<a/>text",
      "<a/> \r\n",
      "<a/><![CDATA[x]]>",
      "abc<a/>",
      "<a b='1' b='2'/>",
      "<a xmlns:p='1' xmlns:p='2'/>",
      "<a b='x<y'/>",
      "<a b/>",
      "<a b=1/>",
      "<a b=''/>",
      "<a b='\"' c=\"'\"/>",
      "<a b='&quot;&apos;&#9;\t\n'/>",
      "<a b='&amp'/>",
      "<a b='&#65'/>",
      "<a><![CDATA[]]></a>",
      "<a><![CDATA[x</a>",
      "<a><![CDATA[\x01]]></a>",
      "<a><![CDATA[\xC1\x81]]></a>",
      "<a>x]]>y</a>",
      "<a>x]]y]</a>",
      "<a>&nbsp;</a>",
      "<a>\x01</a>",
      "<a>\x7F</a>",
      "<a>&#0;</a>",
      "<a>&#xD800;</a>",
      "<a>&#x110000;</a>",
      "<a>&#99999999999999999999999999;</a>",
      "<a>&#65 </a>",
      "<a>&#x;&#;</a>",
      "<a>\xC3</a>",
      "<a>\xC0\x80</a>",
      "<a>\xED\xA0\x80</a>",
      "<a>\xEF\xBF\xBE</a>",
      "<a>\x80</a>",
      "<a>\xF8\x88\x80\x80\x80</a>",
      "<a>\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF</a>",
      "<\xC3\xA9l\xC3\xA9ment \xCE\xB1='1'/>",
      "<a\xC3\xA9/>",
      "<a b\xC3\xA9='1'/>",
      "<a></a\xC3\xA9>",
      "<!-- a ---><a/>",
      "<a><!-- a ---></a>",
      "<a><!----></a>",
      "<a><!-- a </a>",
      "<a>x<!-- c -->y</a>",
      "<a>< b</a>",
      "<a / >",
      "<a/ >",
      "<a <!-- c -->/>",
      "<a b <!-- c --> ='1'/>",
      "</ a>",
      "<a></ a>",
      "<a></a <!-- c -->>",
      "<p:a x='1'></p:a>",
      "<:a xmlns:='u'/>",
      "<a:/>",
      "<a xmlns='u'><b/><p:c xmlns:p='v'><d/></p:c></a>",
      "<a xmlns='u'><b xmlns=''><c/></b></a>",
      "<p:a xmlns:p='u' xmlns='v'><b/><p:c/></p:a>",
      "<a xmlnsx='1' xmlns:='2'/>",
      "<a><b>  </b> <c/>  x  </a>",
      "<a>  ",
      "<a>x",
      "<a></a>x",
      "<a/>  <!-- c -->  <?p?>  ",
      "<a>&LT;&Gt;&QUOT;&aPoS;</a>",
      "<a>&#X41;&#x10FFFF;&#1114111;</a>",
      "<a>&#x10FFFE;&#xFFFE;</a>",
      "<a b='<'/>",
      "<a b='>'/>",
      "<a>&</a>",
      "<a>&;</a>",
      "<a>&#</a>",
      "<a b='&'/>",
  };
  for (const char *t : texts) Agree(t);
  // The replacement character is one setting for the whole process. Agree records failures without
  // ending the test, so the reset to 0 after the loop is reached and later tests run in strict
  // mode again.
  ydomRelaxParser('?');
  for (const char *t : texts) Agree(t);
  ydomRelaxParser(0);
}

// Every byte of a few documents deleted, replaced or preceded by bytes
// that matter to the readers.
TEST(ParserReaders, AgreeOnMutations) {
  const char *const seeds[] = {
      "<a xmlns:p='u' k=\"v&amp;\"><p:b>t&#65;</p:b><!--c--><c/>"
      "<![CDATA[d]]><?p?></a>",
      "<?xml version='1.0'?><r><x y='1'>\xC3\xA9&lt;</x> <z/></r>",
  };
  const char *const bytes[] = {"<",    ">",    "/",    "&",    ";",   "'", "\"", "=",
                               " ",    "!",    "?",    "-",    "]",   ":", "#",  "x",
                               "\x01", "\x80", "\xC3", "<!--", "]]>", "&#"};
  int checked = 0;
  for (char relax : {'\0', '?'}) {
    ydomRelaxParser(relax);
    for (const char *seed : seeds) {
      std::string s(seed);
      // i runs one past the last byte so that bytes are also added at the end. Deleting and
      // replacing need a byte at i, and substr(i + 1) would throw there, hence the two guards.
      // With "<a>", i = 1 and b = "x" the variants include "<>", "<xa>" and "<x>".
      for (size_t i = 0; i <= s.size(); ++i) {
        std::vector<std::string> variants;
        if (i < s.size()) variants.push_back(s.substr(0, i) + s.substr(i + 1));
        for (const char *b : bytes) {
          variants.push_back(s.substr(0, i) + b + s.substr(i));
          if (i < s.size()) variants.push_back(s.substr(0, i) + b + s.substr(i + 1));
        }
        for (const std::string &v : variants) {
          ++checked;
          if (!Agree(v)) {
            ydomRelaxParser(0);
            return;  // one failure is enough to read
          }
        }
      }
    }
  }
  ydomRelaxParser(0);
  // Guards against loops that quietly check nothing. A seed of n bytes gives 45n + 22 texts: one
  // deletion, 22 insertions and 22 replacements per byte, then 22 insertions at the end. The first
  // seed has 77 bytes and gives 3487 in each mode.
  EXPECT_GT(checked, 1000);
}

}  // namespace
