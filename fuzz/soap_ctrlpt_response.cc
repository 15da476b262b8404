// Fuzz target: a device's answer to a SOAP request as the control point reads
// it.  The bytes are parsed as the response to a SOAP POST (a body that runs
// until close counts as ended); a complete response goes through
// SoapReadResponse once as the answer to the action GetStatus and once as
// the answer to a state variable query.  What comes back must agree with the
// result: a document only with RESPONSE_ACTION_OK or RESPONSE_ACTION_FAULT,
// a text only with RESPONSE_VAR_OK or RESPONSE_VAR_FAULT, a fault's code
// above 0, results from the documented set.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "genlib/net/http/httpparser.h"
#include "parser_outcome.h"
#include "soap/soap_ctrlpt_internal.h"
#include "upnp.h"
#include "ydom.h"

namespace {

// A negative result the response reader may give: a 408 answer is
// UPNP_E_TIMEDOUT, a 503 UPNP_E_OUTOF_SOCKET.
bool KnownFailure(int rc) {
  return rc == UPNP_E_BAD_RESPONSE || rc == UPNP_E_OUTOF_MEMORY || rc == UPNP_E_TIMEDOUT ||
         rc == UPNP_E_OUTOF_SOCKET;
}

void CheckAction(HttpMessage *msg) {
  YDOM_Document *doc = nullptr;
  int code = -1;
  const int rc =
      SoapReadResponse(msg, SOAP_RESPONSE_ACTION, "GetStatusResponse", &code, &doc, nullptr);
  if (rc == RESPONSE_ACTION_OK) {
    if (doc == nullptr) abort();
  } else if (rc == RESPONSE_ACTION_FAULT) {
    if (doc == nullptr || code <= 0 || code > 400) abort();
  } else if (rc > 400) {
    if (doc != nullptr || code != rc) abort();
  } else if (!KnownFailure(rc) || doc != nullptr) {
    abort();
  }
  if (doc != nullptr) {
    // The handed-out document is whole: it prints.
    DOMString printed = ydomPrintNode(&doc->n);
    ydomFreeDOMString(printed);
  }
  ydomDocument_free(doc);
}

void CheckVariable(HttpMessage *msg) {
  DOMString text = nullptr;
  int code = -1;
  const int rc = SoapReadResponse(msg, SOAP_RESPONSE_VAR, nullptr, &code, nullptr, &text);
  if (rc == RESPONSE_VAR_OK) {
    if (text == nullptr) abort();
  } else if (rc == RESPONSE_VAR_FAULT) {
    if (code <= 0 || code > 400) abort();
  } else if (rc > 400) {
    if (text != nullptr || code != rc) abort();
  } else if (!KnownFailure(rc) || text != nullptr) {
    abort();
  }
  ydomFreeDOMString(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  UriSetHostResolver(FuzzResolver);
  // The debug log and the parser's fault reports write to standard output;
  // libFuzzer reports on standard error.
  if (!freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  HttpParser parser;
  HttpParserInitResponse(&parser, HTTP_METHOD_SOAPPOST);
  const ParseStatus st = HttpParserAppend(&parser, reinterpret_cast<const char *>(data), size);
  if (st == PS_COMPLETE || st == PS_NEED_MORE_UNTIL_CLOSE) {
    CheckAction(&parser.msg);
    CheckVariable(&parser.msg);
  }
  HttpMessageDestroy(&parser.msg);
  return 0;
}
