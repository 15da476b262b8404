// soap_device_response.cc - the three answers of the SOAP device side.
//
// Each answer is one header block composed with HttpComposeMessage and the
// envelope text, written on the request's connection under a 30-second
// budget.  The envelope texts are fixed byte for byte; the application's
// texts are inserted as given.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "api/upnpdebug.h"
#include "genlib/net/http/httpreadwrite.h"
#include "soap/soap_device.h"

namespace {

#define SOAP_ENVELOPE_OPENING                                          \
  "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" " \
  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"

constexpr char kContentTypeLine[] = "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n";
constexpr char kExtLine[] = "EXT:\r\n";
constexpr char kUserAgent[] = "tidewell";

constexpr char kActionResponseStart[] = SOAP_ENVELOPE_OPENING "<s:Body>\n";
constexpr char kActionResponseEnd[] = "</s:Body> </s:Envelope>";

constexpr char kVarResponseStart[] = SOAP_ENVELOPE_OPENING
    "\n<s:Body>\n"
    "<u:QueryStateVariableResponse xmlns:u=\"urn:schemas-upnp-org:control-1-0\">\n"
    "<return>";
constexpr char kVarResponseEnd[] =
    "</return>\n"
    "</u:QueryStateVariableResponse>\n"
    "</s:Body>\n"
    "</s:Envelope>\n";

constexpr char kFaultStart[] = SOAP_ENVELOPE_OPENING
    "\n<s:Body>\n"
    "<s:Fault>\n"
    "<faultcode>s:Client</faultcode>\n"
    "<faultstring>UPnPError</faultstring>\n"
    "<detail>\n"
    "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">\n"
    "<errorCode>";
constexpr char kFaultMiddle[] = "</errorCode>\n<errorDescription>";
constexpr char kFaultEnd[] =
    "</errorDescription>\n"
    "</UPnPError>\n"
    "</detail>\n"
    "</s:Fault>\n"
    "</s:Body>\n"
    "</s:Envelope>\n";

#undef SOAP_ENVELOPE_OPENING

// Room of the decimal text of an error code.
constexpr size_t kErrorCodeTextSize = 30;

// Lengths of the fixed texts, without their NULs.
template <size_t N>
constexpr size_t Len(const char (&)[N]) {
  return N - 1;
}

// The answer is the last thing the connection carries: it may leave with
// the connection's end.
void MarkLastWrite(SocketInfo *info) {
  if (info->answer != nullptr) info->answer->last_write = true;
}

// The response version for the request's version.
void ResponseVersion(const HttpMessage *request, int *major, int *minor) {
  HttpResponseVersion(request->major_version, request->minor_version, major, minor);
}

// Composes into headers (initialised by the caller) the status line and
// header lines of an answer with the given status and body length, at the
// response version for the request.  UPNP_E_SUCCESS, or
// UPNP_E_OUTOF_MEMORY with headers destroyed.
int ComposeAnswerHeaders(MemBuffer *headers, int status, size_t content_length,
                         const HttpMessage *request) {
  int major = 1;
  int minor = 1;
  ResponseVersion(request, &major, &minor);
  return HttpComposeMessage(headers, major, minor, "RNsDsSXcCc", status,
                            static_cast<int64_t>(content_length), kContentTypeLine, kExtLine,
                            kUserAgent);
}

// Sends an answer with the given status whose body is pieces, in order,
// composed in one buffer and written at once; the result is not used.
// Nothing is sent when the body would be longer than INT32_MAX bytes or
// memory runs out.
void SendAnswer(SocketInfo *info, int status, const HttpMessage *request,
                std::initializer_list<const char *> pieces) {
  size_t content_length = 0;
  for (const char *piece : pieces) content_length += strlen(piece);
  if (content_length > INT32_MAX) return;
  MemBuffer message;
  MemBufferInit(&message);
  if (ComposeAnswerHeaders(&message, status, content_length, request) != UPNP_E_SUCCESS) return;
  for (const char *piece : pieces) {
    if (MemBufferAppendStr(&message, piece) != UPNP_E_SUCCESS) {
      MemBufferDestroy(&message);
      return;
    }
  }
  int timeout = kHttpDefaultTimeout;
  MarkLastWrite(info);
  HttpWriteMessage(info, &timeout, "b", message.buf, message.length);
  MemBufferDestroy(&message);
}

}  // namespace

const char kSoapEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kSoapControlNamespace[] = "urn:schemas-upnp-org:control-1-0";

void SoapSendActionResponse(SocketInfo *info, YDOM_Document *result, HttpMessage *request) {
  DOMString printed = ydomPrintNode(result != nullptr ? &result->n : nullptr);
  if (printed == nullptr) {
    SoapSendErrorResponse(info, 501, "Out of memory", request);
    return;
  }
  const size_t printed_length = strlen(printed);
  const size_t content_length =
      Len(kActionResponseStart) + printed_length + Len(kActionResponseEnd);
  if (content_length > INT32_MAX) {
    ydomFreeDOMString(printed);
    SoapSendErrorResponse(info, 501, "Out of memory", request);
    return;
  }
  // One buffer, one write: pieces written one by one leave as as many
  // small segments, the later ones held back until the first is
  // acknowledged.
  MemBuffer message;
  MemBufferInit(&message);
  if (ComposeAnswerHeaders(&message, 200, content_length, request) != UPNP_E_SUCCESS ||
      MemBufferAppend(&message, kActionResponseStart, Len(kActionResponseStart)) !=
          UPNP_E_SUCCESS ||
      MemBufferAppend(&message, printed, printed_length) != UPNP_E_SUCCESS ||
      MemBufferAppend(&message, kActionResponseEnd, Len(kActionResponseEnd)) != UPNP_E_SUCCESS) {
    MemBufferDestroy(&message);
    ydomFreeDOMString(printed);
    SoapSendErrorResponse(info, 501, "Out of memory", request);
    return;
  }
  ydomFreeDOMString(printed);
  int timeout = kHttpDefaultTimeout;
  MarkLastWrite(info);
  const int rc = HttpWriteMessage(info, &timeout, "b", message.buf, message.length);
  if (rc != UPNP_E_SUCCESS)
    UPNP_LOG(LOG_INFO, MOD_SOAP, "Failed to send response: err code = %d\n", rc);
  MemBufferDestroy(&message);
}

void SoapSendVarResponse(SocketInfo *info, const char *value, HttpMessage *request) {
  if (value == nullptr) value = "";
  SendAnswer(info, 200, request, {kVarResponseStart, value, kVarResponseEnd});
}

void SoapSendErrorResponse(SocketInfo *info, int error_code, const char *description,
                           HttpMessage *request) {
  if (description == nullptr) description = "";
  char code[kErrorCodeTextSize];
  snprintf(code, sizeof code, "%d", error_code);
  SendAnswer(info, 500, request, {kFaultStart, code, kFaultMiddle, description, kFaultEnd});
}
