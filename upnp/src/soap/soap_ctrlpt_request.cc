// soap_ctrlpt_request.cc - the request texts of the control point's SOAP
// calls and their exchange.
//
// Each request is one buffer: the header block from HttpComposeMessage and
// the envelope pieces behind it, sent on a new connection under one budget.
// The envelope texts are fixed byte for byte; the service type, the action
// and header elements and the variable name are inserted as given.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "genlib/net/http/http_busy.h"
#include "genlib/net/http/http_limits.h"
#include "genlib/net/http/httpreadwrite.h"
#include "soap/soap_ctrlpt_internal.h"
#include "upnp.h"

namespace {

#define SOAP_ENVELOPE_OPENING                                          \
  "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" " \
  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"

constexpr char kContentTypeLine[] = "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n";

// The action without a Header element.
constexpr char kActionStart[] = SOAP_ENVELOPE_OPENING "<s:Body>";
constexpr char kActionEnd[] = "</s:Body>\r\n</s:Envelope>\r\n\r\n";

// The action with a Header element.
constexpr char kEnvelopeStart[] = SOAP_ENVELOPE_OPENING;
constexpr char kHeaderStart[] = "<s:Header>\r\n";
constexpr char kHeaderEnd[] = "</s:Header>\r\n";
constexpr char kBodyStart[] = "<s:Body>";
constexpr char kHeaderActionEnd[] = "</s:Body>\r\n</s:Envelope>\r\n";

// The state variable query.
constexpr char kQuerySoapAction[] =
    "SOAPACTION: \"urn:schemas-upnp-org:control-1-0#QueryStateVariable\"";
constexpr char kQueryStart[] = SOAP_ENVELOPE_OPENING
    "<s:Body>\r\n"
    "<u:QueryStateVariable xmlns:u=\"urn:schemas-upnp-org:control-1-0\">\r\n"
    "<u:varName>";
constexpr char kQueryEnd[] =
    "</u:varName>\r\n"
    "</u:QueryStateVariable>\r\n"
    "</s:Body>\r\n"
    "</s:Envelope>\r\n";
// The query's header block ends with one more line end ahead of the body.
// It travels after the blank line, so CONTENT-LENGTH counts it: a receiver
// that reads CONTENT-LENGTH bytes then takes the whole envelope and leaves
// nothing behind on the connection.
constexpr size_t kQueryLeadLength = 2;

#undef SOAP_ENVELOPE_OPENING

// The M-POST form: the text in front of the SOAPACTION header line.
constexpr char kMPostPrefix[] = "M-";
constexpr char kMPostMan[] = "MAN: \"http://schemas.xmlsoap.org/soap/envelope/\"; ns=01\r\n01-";
constexpr char kSoapActionLine[] = "\r\nSOAPACTION:";

// Growth step of the request buffers.
constexpr size_t kRequestSizeInc = 50;

std::atomic<int> g_exchange_timeout{kHttpDefaultTimeout};

template <size_t N>
constexpr size_t Len(const char (&)[N]) {
  return N - 1;
}

}  // namespace

int SoapExchangeTimeout() { return g_exchange_timeout.load(std::memory_order_relaxed); }

int SoapSetExchangeTimeout(int seconds) {
  return g_exchange_timeout.exchange(seconds > 0 ? seconds : kHttpDefaultTimeout,
                                     std::memory_order_relaxed);
}

int SoapReadActionName(const char *printed, MemSpan *name) {
  MemSpan prefix;
  if (printed == nullptr ||
      HttpMatchString(printed, strlen(printed), " <%s:%s", &prefix, name) != PS_OK)
    return UPNP_E_INVALID_ACTION;
  return UPNP_E_SUCCESS;
}

int SoapComposeActionRequest(MemBuffer *request, const ParsedUri *url, const char *service_type,
                             const MemSpan *action_name, const char *printed_header,
                             const char *printed_action) {
  request->size_inc = kRequestSizeInc;
  const size_t action_length = strlen(printed_action);
  if (printed_header == nullptr) {
    const int64_t content_length =
        static_cast<int64_t>(Len(kActionStart) + action_length + Len(kActionEnd));
    return HttpComposeMessage(
        request, 1, 1, "qNssssbscUCcbbb", static_cast<int>(HTTP_METHOD_SOAPPOST), url,
        content_length, kContentTypeLine, "SOAPACTION: \"", service_type, "#", action_name->buf,
        action_name->length, "\"", kActionStart, Len(kActionStart), printed_action, action_length,
        kActionEnd, Len(kActionEnd));
  }
  const size_t header_length = strlen(printed_header);
  const int64_t content_length = static_cast<int64_t>(
      Len(kEnvelopeStart) + Len(kHeaderStart) + header_length + Len(kHeaderEnd) + Len(kBodyStart) +
      action_length + Len(kHeaderActionEnd));
  return HttpComposeMessage(
      request, 1, 1, "qNssssbscUCcbbbbbbb", static_cast<int>(HTTP_METHOD_SOAPPOST), url,
      content_length, kContentTypeLine, "SOAPACTION: \"", service_type, "#", action_name->buf,
      action_name->length, "\"", kEnvelopeStart, Len(kEnvelopeStart), kHeaderStart,
      Len(kHeaderStart), printed_header, header_length, kHeaderEnd, Len(kHeaderEnd), kBodyStart,
      Len(kBodyStart), printed_action, action_length, kHeaderActionEnd, Len(kHeaderActionEnd));
}

int SoapComposeQueryRequest(MemBuffer *request, const ParsedUri *url, const char *var_name) {
  request->size_inc = kRequestSizeInc;
  // An empty target would make the request line malformed.
  const char *path = url->path_query.length != 0 ? url->path_query.buf : "/";
  const size_t path_length = url->path_query.length != 0 ? url->path_query.length : 1;
  const char *host = url->host_port.text.buf != nullptr ? url->host_port.text.buf : "";
  const int64_t content_length =
      static_cast<int64_t>(kQueryLeadLength + Len(kQueryStart) + strlen(var_name) + Len(kQueryEnd));
  return HttpComposeMessage(request, 1, 1, "QsbcNsscUCccsss",
                            static_cast<int>(HTTP_METHOD_SOAPPOST), path, path_length,
                            "HOST: ", host, url->host_port.text.length, content_length,
                            kContentTypeLine, kQuerySoapAction, kQueryStart, var_name, kQueryEnd);
}

int SoapMakeMPost(MemBuffer *request) {
  // The header line, not a SOAPACTION text in the request target.
  if (request->buf == nullptr) return UPNP_E_INTERNAL_ERROR;
  const char *line = static_cast<const char *>(
      memmem(request->buf, request->length, kSoapActionLine, Len(kSoapActionLine)));
  if (line == nullptr) return UPNP_E_INTERNAL_ERROR;
  const size_t at = static_cast<size_t>(line - request->buf) + 2;
  if (MemBufferInsert(request, kMPostMan, Len(kMPostMan), at) != UPNP_E_SUCCESS)
    return UPNP_E_OUTOF_MEMORY;
  if (MemBufferInsert(request, kMPostPrefix, Len(kMPostPrefix), 0) != UPNP_E_SUCCESS) {
    MemBufferDelete(request, at, Len(kMPostMan));
    return UPNP_E_OUTOF_MEMORY;
  }
  return UPNP_E_SUCCESS;
}

int SoapExchange(MemBuffer *request, const ParsedUri *url, HttpParser *response) {
  // A busy server's 503 is tried once more after its Retry-After.
  int rc = HttpExchangeWithBusyRetry(
      SoapExchangeTimeout(), response, [&](int budget, HttpParser *answer) {
        return HttpExchangeRequestLimited(url, request->buf, request->length, HTTP_METHOD_SOAPPOST,
                                          budget, HttpSoapResponseLimit(), answer);
      });
  if (rc != UPNP_E_SUCCESS || response->msg.status_code != 405) return rc;

  HttpMessageDestroy(&response->msg);
  rc = SoapMakeMPost(request);
  if (rc != UPNP_E_SUCCESS) {
    HttpParserInitResponse(response, HTTP_METHOD_MPOST);
    return rc;
  }
  return HttpExchangeRequestLimited(url, request->buf, request->length, HTTP_METHOD_MPOST,
                                    SoapExchangeTimeout(), HttpSoapResponseLimit(), response);
}
