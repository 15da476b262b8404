// What the control point makes of a device's answer: responses and faults
// from a scripted device on 127.0.0.1, read into a result code, a response
// document or a value; and the refusals before anything is sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "api/upnpapi.h"
#include "genlib/net/http/http_limits.h"
#include "scripted_device.h"
#include "soap/soap_ctrlpt.h"
#include "soap/soap_ctrlpt_internal.h"
#include "upnp.h"
#include "ydom.h"

namespace {

using soap_cp_test::Answer;
using soap_cp_test::kGetStatus;
using soap_cp_test::kSwitchPower;
using soap_cp_test::Response;
using soap_cp_test::ScriptedDevice;
using soap_cp_test::XmlResponse;

using soap_cp_test::kEnvelopeOpening;

// Joins the strings as they are, with no escaping, so callers pass finished markup and may pass
// broken or unexpected markup on purpose. The closing tags use the s prefix, so kEnvelopeOpening
// has to be what opens s:Envelope.
std::string Envelope(const std::string &body) {
  return std::string(kEnvelopeOpening) + "<s:Body>" + body + "</s:Body></s:Envelope>";
}

// The code goes in as plain text rather than as a number, which lets the cases try blanks,
// letters, an empty string or a value too large for an int. The description is not escaped either,
// so it must not contain markup characters.
std::string Fault(const std::string &code, const std::string &description) {
  return Envelope(
      "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
      "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
      code + "</errorCode><errorDescription>" + description +
      "</errorDescription></UPnPError></detail></s:Fault>");
}

// A 200 response carrying body in chunks of at most 100 bytes.
std::string Chunked(const std::string &body) {
  // The head carries no CONTENT-LENGTH: with chunked coding the chunk sizes alone tell the reader
  // where the body ends.
  std::string out =
      "HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/xml\r\nTRANSFER-ENCODING: chunked\r\n\r\n";
  // The largest piece is 100 bytes, which prints as 64 in hexadecimal, so the size line needs four
  // characters and the terminating null.
  char size[16];
  for (size_t at = 0; at < body.size(); at += 100) {
    const std::string piece = body.substr(at, 100);
    snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  // The chunk of size zero ends the body, and the empty line after it closes the trailer section,
  // which has no fields here.
  return out + "0\r\n\r\n";
}

// inner is placed unescaped inside the response element, so a case can choose the name of the
// value's element, give several elements or nest one in another.
std::string VarBody(const std::string &inner) {
  return Envelope("<u:QueryStateVariableResponse xmlns:u=\"urn:schemas-upnp-org:control-1-0\">" +
                  inner + "</u:QueryStateVariableResponse>");
}

// The document's first element printed on one line, or "(null)".
std::string Flat(YDOM_Document *doc) {
  if (doc == nullptr) return "(null)";
  DOMString printed = ydomNodetoString(ydomNode_getFirstChild(&doc->n));
  // The text is copied because the printed string is freed on the next line. A printer failure
  // gets a text of its own, so that it cannot pass for a call that handed over no document.
  std::string out = printed != nullptr ? printed : "(unprintable)";
  ydomFreeDOMString(printed);
  std::string flat;
  // The printer adds line ends between elements, as in <a><b>1</b></a> spread over several lines.
  // Dropping them lets the tables state the expected documents on one line, but it also drops line
  // ends inside text, so a case about those could not use this function.
  for (char c : out)
    if (c != '\r' && c != '\n') flat += c;
  return flat;
}

// What one call left behind, copied into strings so that it outlives the device and the library's
// own memory. CallAction fills rc and doc, CallVar fills rc and value; the remaining member keeps
// its default and says nothing about the call.
struct Outcome {
  int rc = 0;
  std::string doc = "(null)";  // actions: the response document, flattened
  std::string value;           // variables: the value, or "(null)"
};

// Runs one whole exchange: a new device scripted with this single answer, one action sent to it,
// and the result flattened before the documents are freed. The answer is the complete HTTP text,
// status line included, so a case controls the framing as well as the XML.
Outcome CallAction(const std::string &answer, const char *action_text = kGetStatus) {
  ScriptedDevice device({Answer{answer}});
  YDOM_Document *action = nullptr;
  EXPECT_EQ(ydomParseBufferEx(action_text, &action), YDOM_SUCCESS);
  // The pointer starts out non-null and aimed at something that is no document. A call that fails
  // without writing to it would hand this address to Flat, so the expected "(null)" also checks
  // that the output is cleared on errors.
  YDOM_Document *response = reinterpret_cast<YDOM_Document *>(&device);  // must be reset
  Outcome o;
  o.rc = SoapSendAction(device.Url("/control").c_str(), kSwitchPower, &action->n, &response);
  o.doc = Flat(response);
  ydomDocument_free(response);
  ydomDocument_free(action);
  return o;
}

// The counterpart of CallAction for a state variable. It asks for the variable Status every time,
// which is why the tables treat an element named Status differently from one named Target.
Outcome CallVar(const std::string &answer) {
  ScriptedDevice device({Answer{answer}});
  DOMString value = reinterpret_cast<DOMString>(&device);  // must be reset
  Outcome o;
  o.rc = SoapGetServiceVarStatus(device.Url("/control").c_str(), "Status", &value);
  // Copied before the string is freed. A null value becomes the text "(null)", which the tables
  // compare like any other value.
  o.value = value != nullptr ? value : "(null)";
  ydomFreeDOMString(value);
  return o;
}

// The default action is GetStatus, so a body element counts as the answer only if its local name
// is GetStatusResponse, whatever its prefix; SetTargetResponse is refused. A fault's errorCode
// becomes the result itself. That is why 0, which would read as success, and -100, which is
// negative like the library's own codes, must turn into UPNP_E_BAD_RESPONSE.
TEST(SoapResponse, ActionAnswersAndFaults) {
  // What Flat returns for the fault with code 400: the UPnPError element alone, without the Fault
  // or the envelope around it. The table's other faults are expected to leave the response null.
  const std::string fault_doc =
      "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>400</errorCode>"
      "<errorDescription>Reserved</errorDescription></UPnPError>";
  // Several rows differ in one respect only. The same kind of envelope is accepted with status 500
  // but refused with 404, or with 200 when the content type is text/html or absent. Broken XML in
  // a complete HTTP message gives UPNP_E_BAD_RESPONSE, while a message cut off at 120 bytes gives
  // UPNP_E_BAD_HTTPMSG.
  struct Case {
    const char *what;
    std::string answer;
    // Either one of the library's UPNP_E_ codes or the positive errorCode taken from the fault.
    int rc;
    std::string doc;
  } cases[] = {
      {"prefixed response",
       XmlResponse(
           Envelope("<u:GetStatusResponse xmlns:u=\"urn:schemas-upnp-org:service:SwitchPower:1\">"
                    "<ResultStatus>1</ResultStatus></u:GetStatusResponse>")),
       UPNP_E_SUCCESS,
       "<u:GetStatusResponse xmlns:u=\"urn:schemas-upnp-org:service:SwitchPower:1\">"
       "<ResultStatus>1</ResultStatus></u:GetStatusResponse>"},
      {"response without prefix",
       XmlResponse(
           Envelope("<GetStatusResponse xmlns=\"urn:schemas-upnp-org:service:SwitchPower:1\">"
                    "<ResultStatus>0</ResultStatus></GetStatusResponse>")),
       UPNP_E_SUCCESS,
       "<GetStatusResponse xmlns=\"urn:schemas-upnp-org:service:SwitchPower:1\">"
       "<ResultStatus>0</ResultStatus></GetStatusResponse>"},
      {"other prefixes, namespace declared on the envelope",
       XmlResponse("<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope "
                   "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                   "xmlns:m=\"urn:schemas-upnp-org:service:SwitchPower:1\"><SOAP-ENV:Body>"
                   "<m:GetStatusResponse><ResultStatus>1</ResultStatus></m:GetStatusResponse>"
                   "</SOAP-ENV:Body></SOAP-ENV:Envelope>"),
       UPNP_E_SUCCESS, "<m:GetStatusResponse><ResultStatus>1</ResultStatus></m:GetStatusResponse>"},
      {"response in a 500", XmlResponse(Envelope("<u:GetStatusResponse/>"), 500), UPNP_E_SUCCESS,
       "<u:GetStatusResponse></u:GetStatusResponse>"},
      {"chunked response",
       Chunked(Envelope("<u:GetStatusResponse><ResultStatus>1</ResultStatus>"
                        "</u:GetStatusResponse>")),
       UPNP_E_SUCCESS, "<u:GetStatusResponse><ResultStatus>1</ResultStatus></u:GetStatusResponse>"},
      {"response ended by close",
       "HTTP/1.0 200 OK\r\nCONTENT-TYPE: text/xml\r\n\r\n" +
           Envelope("<u:GetStatusResponse><ResultStatus>1</ResultStatus></u:GetStatusResponse>"),
       UPNP_E_SUCCESS, "<u:GetStatusResponse><ResultStatus>1</ResultStatus></u:GetStatusResponse>"},
      {"another action's response",
       XmlResponse(Envelope("<u:SetTargetResponse></u:SetTargetResponse>")), UPNP_E_BAD_RESPONSE,
       "(null)"},
      {"response name as a prefix only", XmlResponse(Envelope("<GetStatusResponse:x/>")),
       UPNP_E_BAD_RESPONSE, "(null)"},
      {"fault 401", XmlResponse(Fault("401", "Invalid Action"), 500), 401, "(null)"},
      {"fault 402", XmlResponse(Fault("402", "Invalid Args"), 500), 402, "(null)"},
      {"fault 501", XmlResponse(Fault("501", "Action Failed"), 500), 501, "(null)"},
      {"fault 714 in a 200", XmlResponse(Fault("714", "No such resource")), 714, "(null)"},
      {"fault 400 hands over its UPnPError", XmlResponse(Fault("400", "Reserved"), 500), 400,
       fault_doc},
      {"fault code with blanks", XmlResponse(Fault(" 402 ", "Invalid Args"), 500), 402, "(null)"},
      {"fault code 0", XmlResponse(Fault("0", "Zero"), 500), UPNP_E_BAD_RESPONSE, "(null)"},
      {"fault code -100", XmlResponse(Fault("-100", "Negative"), 500), UPNP_E_BAD_RESPONSE,
       "(null)"},
      {"fault code not a number", XmlResponse(Fault("abc", "Text"), 500), UPNP_E_BAD_RESPONSE,
       "(null)"},
      {"fault code too large", XmlResponse(Fault("99999999999", "Big"), 500), UPNP_E_BAD_RESPONSE,
       "(null)"},
      {"fault code empty", XmlResponse(Fault("", "Empty"), 500), UPNP_E_BAD_RESPONSE, "(null)"},
      {"fault without detail",
       XmlResponse(Envelope("<s:Fault><faultcode>s:Client</faultcode></s:Fault>"), 500),
       UPNP_E_BAD_RESPONSE, "(null)"},
      {"200 with text/html",
       Response("200 OK", "CONTENT-TYPE: text/html\r\n",
                Envelope("<u:GetStatusResponse></u:GetStatusResponse>")),
       UPNP_E_BAD_RESPONSE, "(null)"},
      {"200 without content type",
       Response("200 OK", "", Envelope("<u:GetStatusResponse></u:GetStatusResponse>")),
       UPNP_E_BAD_RESPONSE, "(null)"},
      {"404 with an envelope",
       Response("404 Not Found", "CONTENT-TYPE: text/xml\r\n", Envelope("<u:GetStatusResponse/>")),
       UPNP_E_BAD_RESPONSE, "(null)"},
      {"malformed envelope",
       XmlResponse(std::string(kEnvelopeOpening) + "<s:Body><u:GetStatusResponse>"),
       UPNP_E_BAD_RESPONSE, "(null)"},
      {"not XML at all", XmlResponse("hello"), UPNP_E_BAD_RESPONSE, "(null)"},
      {"empty body", XmlResponse(""), UPNP_E_BAD_RESPONSE, "(null)"},
      {"no envelope", XmlResponse("<Body><u:GetStatusResponse/></Body>"), UPNP_E_BAD_RESPONSE,
       "(null)"},
      {"body not the envelope's child",
       XmlResponse(std::string(kEnvelopeOpening) + "<x><s:Body><u:GetStatusResponse/></s:Body></x>"
                                                   "</s:Envelope>"),
       UPNP_E_BAD_RESPONSE, "(null)"},
      {"not HTTP", "HELLO\r\n\r\n", UPNP_E_BAD_HTTPMSG, "(null)"},
      {"closed without an answer", "", UPNP_E_BAD_HTTPMSG, "(null)"},
      {"closed mid-response",
       XmlResponse(Envelope("<u:GetStatusResponse></u:GetStatusResponse>")).substr(0, 120),
       UPNP_E_BAD_HTTPMSG, "(null)"},
  };
  for (const Case &c : cases) {
    // The checks below sit on the same lines for every row, so the trace is what names the failing
    // one. They are EXPECTs, so one bad row does not hide the rows after it.
    SCOPED_TRACE(c.what);
    const Outcome o = CallAction(c.answer);
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.doc, c.doc);
  }
}

// The value is looked for in an element named return, with or without a prefix, and otherwise in
// one named after the variable. The row holding both puts Status with 0 ahead of return with 1 and
// still expects 1, so document order does not decide. An empty return or one holding an element is
// an error, not an empty value.
TEST(SoapResponse, VariableAnswersAndFaults) {
  struct Case {
    const char *what;
    std::string answer;
    int rc;
    // The text after XML parsing: a &amp; &lt;b&gt; in the answer is expected as a & <b>, and
    // CDATA as its bare content. For faults it is "(null)", except for the row with code 300 and a
    // description, where the description is handed over.
    std::string value;
  } cases[] = {
      {"value", XmlResponse(VarBody("<return>1</return>")), UPNP_E_SUCCESS, "1"},
      {"value with markup in it", XmlResponse(VarBody("<return>a &amp; &lt;b&gt;</return>")),
       UPNP_E_SUCCESS, "a & <b>"},
      {"value as CDATA", XmlResponse(VarBody("<return><![CDATA[x<y]]></return>")), UPNP_E_SUCCESS,
       "x<y"},
      {"return with a prefix", XmlResponse(VarBody("<u:return>7</u:return>")), UPNP_E_SUCCESS, "7"},
      {"empty return", XmlResponse(VarBody("<return></return>")), UPNP_E_BAD_RESPONSE, "(null)"},
      {"return holding an element", XmlResponse(VarBody("<return><v>1</v></return>")),
       UPNP_E_BAD_RESPONSE, "(null)"},
      {"value named after the variable", XmlResponse(VarBody("<Status>1</Status>")), UPNP_E_SUCCESS,
       "1"},
      {"return wins over the variable's name",
       XmlResponse(VarBody("<Status>0</Status><return>1</return>")), UPNP_E_SUCCESS, "1"},
      {"value named after another variable", XmlResponse(VarBody("<Target>1</Target>")),
       UPNP_E_BAD_RESPONSE, "(null)"},
      {"fault 404", XmlResponse(Fault("404", "Invalid Var"), 500), 404, "(null)"},
      {"fault 402 with a description", XmlResponse(Fault("402", "Invalid Args"), 500), 402,
       "(null)"},
      {"fault 300 hands over its description", XmlResponse(Fault("300", "Some words"), 500), 300,
       "Some words"},
      {"fault 300 without a description",
       XmlResponse(Envelope("<s:Fault><detail><UPnPError><errorCode>300</errorCode></UPnPError>"
                            "</detail></s:Fault>"),
                   500),
       300, "(null)"},
      {"fault code 0", XmlResponse(Fault("0", "Zero"), 500), UPNP_E_BAD_RESPONSE, "(null)"},
      {"200 with text/html",
       Response("200 OK", "CONTENT-TYPE: text/html\r\n", VarBody("<return>1</return>")),
       UPNP_E_BAD_RESPONSE, "(null)"},
      {"malformed envelope", XmlResponse(VarBody("<return>1</return>").substr(0, 60)),
       UPNP_E_BAD_RESPONSE, "(null)"},
      {"closed mid-response", XmlResponse(VarBody("<return>1</return>")).substr(0, 70),
       UPNP_E_BAD_HTTPMSG, "(null)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Where substr is applied decides the expected code. Cutting VarBody's text before XmlResponse
    // wraps it gives a complete message with broken XML, hence UPNP_E_BAD_RESPONSE; cutting the
    // wrapped text breaks the HTTP message, hence UPNP_E_BAD_HTTPMSG.
    const Outcome o = CallVar(c.answer);
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.value, c.value);
  }
}

TEST(SoapResponse, RefusedBeforeAnythingIsSent) {
  // Scripted with no answers: the device is here to count connections, and the count must still be
  // zero after the loop.
  ScriptedDevice device({});
  // Kept in a named string because the table stores its c_str(); a temporary would leave that
  // pointer dangling.
  const std::string url = device.Url("/control");
  YDOM_Document *response = nullptr;
  // The first row has a good URL and a bad action, the others a good action and a bad URL, so each
  // row has just one reason to be refused.
  struct Case {
    const char *what;
    const char *url;
    const char *action;
    int rc;
  } cases[] = {
      {"action without a prefix", url.c_str(),
       "<GetStatus xmlns=\"urn:schemas-upnp-org:service:SwitchPower:1\"/>", UPNP_E_INVALID_ACTION},
      {"ftp URL", "ftp://127.0.0.1/control", kGetStatus, UPNP_E_INVALID_URL},
      {"URL without scheme", "127.0.0.1/control", kGetStatus, UPNP_E_INVALID_URL},
      {"relative URL", "/control", kGetStatus, UPNP_E_INVALID_URL},
      {"http URL without host", "http:///control", kGetStatus, UPNP_E_INVALID_URL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    YDOM_Document *action = nullptr;
    ASSERT_EQ(ydomParseBufferEx(c.action, &action), YDOM_SUCCESS);
    EXPECT_EQ(SoapSendAction(c.url, kSwitchPower, &action->n, &response), c.rc);
    EXPECT_EQ(response, nullptr);
    // This header is well-formed and declares its prefix, so the refusal has to come from the
    // row's URL or action. With it the same row goes through SoapSendActionEx, which must give the
    // same code as SoapSendAction.
    YDOM_Document *header = nullptr;
    ASSERT_EQ(ydomParseBufferEx("<h:H xmlns:h=\"urn:h\"/>", &header), YDOM_SUCCESS);
    EXPECT_EQ(SoapSendActionEx(c.url, kSwitchPower, &header->n, &action->n, &response), c.rc);
    EXPECT_EQ(response, nullptr);
    ydomDocument_free(header);
    ydomDocument_free(action);
  }
  EXPECT_EQ(device.connections(), 0u);
  DOMString value = nullptr;
  // The bracket of the IPv6 address is never closed, so the URL cannot be parsed. Queries are
  // checked apart from actions because they accept schemes that actions refuse.
  EXPECT_EQ(SoapGetServiceVarStatus("http://[::1", "Status", &value), UPNP_E_INVALID_URL);
  EXPECT_EQ(value, nullptr);
}

TEST(SoapResponse, QueryTakesAnyUrlTheParserAccepts) {
  // Only actions insist on http: the query goes to the URL's host whatever
  // its scheme.
  ScriptedDevice device({Answer{XmlResponse(VarBody("<return>on</return>"))}});
  // The URL carries the device's real port, so receiving the value "on" shows that host and port
  // were used although the scheme is unknown. The ftp row of the previous test shows an action
  // being refused for its scheme.
  const std::string url = "x-other://127.0.0.1:" + std::to_string(device.port()) + "/control";
  DOMString value = nullptr;
  ASSERT_EQ(SoapGetServiceVarStatus(url.c_str(), "Status", &value), UPNP_E_SUCCESS);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "on");
  ydomFreeDOMString(value);
}

TEST(SoapResponse, LargeAnswersAreNotCutByTheServerLimit) {
  // A ContentDirectory Browse answer of hundreds of KB, with the library's
  // own content-length limit at its default.
  ASSERT_EQ(MaxContentLength, static_cast<size_t>(DEFAULT_MAX_CONTENT_LENGTH));
  std::string items;
  // Each item takes the text's length so far as its id, giving 0, 70, 141 and so on. Distinct ids
  // make a lost, repeated or misplaced stretch show up in the comparison at the end. The markup is
  // escaped, so the parser sees one long text and no child elements.
  while (items.size() < 600 * 1024) {
    items += "&lt;item id=\"" + std::to_string(items.size()) +
             "\"&gt;&lt;dc:title&gt;Track&lt;/dc:title&gt;&lt;/item&gt;";
  }
  const std::string body =
      Envelope("<u:BrowseResponse><Result>" + items +
               "</Result><NumberReturned>1</NumberReturned></u:BrowseResponse>");
  ScriptedDevice device({Answer{XmlResponse(body)}});
  YDOM_Document *action = nullptr;
  ASSERT_EQ(
      ydomParseBufferEx("<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
                        "<ObjectID>0</ObjectID></u:Browse>",
                        &action),
      YDOM_SUCCESS);
  YDOM_Document *response = nullptr;
  ASSERT_EQ(
      SoapSendAction(device.Url("/ctl/ContentDir").c_str(),
                     "urn:schemas-upnp-org:service:ContentDirectory:1", &action->n, &response),
      UPNP_E_SUCCESS);
  ASSERT_NE(response, nullptr);
  YDOM_NodeList *results = ydomDocument_getElementsByTagName(response, "Result");
  // The pointer refers to text inside the response document, so the comparison has to come before
  // ydomDocument_free. Reading the first child's value alone means that the whole text must arrive
  // in a single node.
  const char *result = ydomNode_getNodeValue(ydomNode_getFirstChild(ydomNodeList_item(results, 0)));
  ASSERT_NE(result, nullptr);
  std::string unescaped;
  // Undoes the escaping by hand to get the text the parser should deliver. The index moves by four
  // over an escape and by one otherwise: for &lt;item it goes from 0 to 4 and then to 5, leaving
  // <item. Only these two escapes are handled because the items contain no others.
  for (size_t i = 0; i < items.size();) {
    if (items.compare(i, 4, "&lt;") == 0) {
      unescaped += '<';
      i += 4;
    } else if (items.compare(i, 4, "&gt;") == 0) {
      unescaped += '>';
      i += 4;
    } else {
      unescaped += items[i++];
    }
  }
  EXPECT_EQ(result, unescaped);
  ydomNodeList_free(results);
  ydomDocument_free(response);
  ydomDocument_free(action);
}

TEST(SoapResponse, AnswerBeyondTheClientBoundIsRefused) {
  // Announced too long: refused before the body is read.
  const std::string head = "HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/xml\r\nCONTENT-LENGTH: " +
                           std::to_string(kHttpMaxClientResponseBody + 1) + "\r\n\r\n";
  // Only the 12 bytes of <s:Envelope> follow the head. A client that tried to read the announced
  // body would meet the close first and report UPNP_E_BAD_HTTPMSG, as in the mid-response rows, so
  // this code shows that the length in the head was enough.
  EXPECT_EQ(CallAction(head + "<s:Envelope>").rc, UPNP_E_OUTOF_BOUNDS);
  // Without a length, ended by close: refused once the bound is passed.
  const std::string until_close = "HTTP/1.0 200 OK\r\nCONTENT-TYPE: text/xml\r\n\r\n" +
                                  std::string(kHttpMaxClientResponseBody + 8192, ' ');
  // No length is announced here, so the client can notice the excess only by counting what
  // arrives. The body is nothing but spaces, yet the result is the bound's code and not the one
  // for bad XML.
  EXPECT_EQ(CallAction(until_close).rc, UPNP_E_OUTOF_BOUNDS);
}

TEST(SoapResponse, ALargerContentLimitRaisesTheClientBound) {
  // An answer longer than the client bound: refused on the defaults, read
  // when the application's content-length limit is larger, and under 0,
  // which stands for the library's largest bound.
  const std::string answer = XmlResponse(
      std::string(kEnvelopeOpening) + "<s:Body><u:GetStatusResponse xmlns:u=\"" + kSwitchPower +
      "\"><ResultStatus>" + std::string(kHttpMaxClientResponseBody + 65536, 'v') +
      "</ResultStatus></u:GetStatusResponse></s:Body></s:Envelope>");
  // MaxContentLength is shared by the whole process, and another test asserts that it has its
  // default value, so it is put back at the end. The checks in between are EXPECTs, because a
  // failing ASSERT would return before the limit is restored.
  const size_t saved = MaxContentLength;
  EXPECT_EQ(CallAction(answer).rc, UPNP_E_OUTOF_BOUNDS);
  // The body exceeds the client bound by 65536 bytes plus the envelope. Twice the bound leaves
  // room for it as long as the bound itself is larger than that excess.
  MaxContentLength = 2 * kHttpMaxClientResponseBody;
  EXPECT_EQ(CallAction(answer).rc, UPNP_E_SUCCESS);
  MaxContentLength = 0;
  EXPECT_EQ(CallAction(answer).rc, UPNP_E_SUCCESS);
  MaxContentLength = saved;
}

}  // namespace

namespace {

// Answers that a server gives when it cannot serve the call now: their own
// result codes, and a 503 with a Retry-After that fits the call's time-out
// is tried once more after it.
TEST(SoapResponse, BusyAndTimedOutServersHaveTheirOwnCodes) {
  // The blank line that ends the head is left out, so that each row can add a Retry-After line
  // first or close the head at once with a bare line end.
  const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nCONTENT-LENGTH: 0\r\n";
  const std::string ok = XmlResponse(
      Envelope("<u:GetStatusResponse><ResultStatus>1</ResultStatus></u:GetStatusResponse>"));
  // answers are the device's replies in the order they are given out, and connections is how many
  // the client must open: 1 means no second try, 2 means one. The row asking for 3600 seconds
  // still scripts a success as second answer, so a client that tried again would differ in both
  // result and count.
  const struct {
    const char *what;
    std::vector<std::string> answers;
    int rc;
    size_t connections;
  } cases[] = {
      {"408", {Response("408 Request Timeout", "", "")}, UPNP_E_TIMEDOUT, 1},
      {"503 without Retry-After", {busy + "\r\n"}, UPNP_E_OUTOF_SOCKET, 1},
      {"503 then success", {busy + "Retry-After: 1\r\n\r\n", ok}, UPNP_E_SUCCESS, 2},
      {"503 twice",
       {busy + "Retry-After: 1\r\n\r\n", busy + "Retry-After: 1\r\n\r\n"},
       UPNP_E_OUTOF_SOCKET,
       2},
      {"503 asking for longer than the time-out",
       {busy + "Retry-After: 3600\r\n\r\n", ok},
       UPNP_E_OUTOF_SOCKET,
       1},
      {"404 stays a bad response", {Response("404 Not Found", "", "")}, UPNP_E_BAD_RESPONSE, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Answer> answers;
    for (const std::string &a : c.answers) answers.push_back(Answer{a});
    ScriptedDevice device(answers);
    YDOM_Document *action = nullptr;
    ASSERT_EQ(ydomParseBufferEx(kGetStatus, &action), YDOM_SUCCESS);
    YDOM_Document *response = nullptr;
    EXPECT_EQ(c.rc,
              SoapSendAction(device.Url("/control").c_str(), kSwitchPower, &action->n, &response));
    EXPECT_EQ(c.connections, device.Received(c.connections).size());
    // The result code alone would not tell one try from two: a 503 without Retry-After and a 503
    // given twice both end in UPNP_E_OUTOF_SOCKET. The count separates them.
    EXPECT_EQ(c.connections, device.connections());
    ydomDocument_free(response);
    ydomDocument_free(action);
  }
}

}  // namespace
