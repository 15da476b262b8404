// soap_device_response.cc - the three answers of the SOAP device side.
//
// Each answer is one header block composed with HttpComposeMessage and the
// envelope text, written on the request's connection under a 30-second
// budget.  The envelope texts are fixed byte for byte; the application's
// texts are inserted as given.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "api/upnpdebug.h"
#include "genlib/net/http/httpreadwrite.h"
#include "soap/soap_device.h"

namespace {

#define SOAP_ENVELOPE_OPENING                                        \
  "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" " \
  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"

constexpr char kContentTypeLine[] = "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n";
constexpr char kExtLine[] = "EXT:\r\n";
constexpr char kUserAgent[] = "tidewell";

constexpr char kActionResponseStart[] = SOAP_ENVELOPE_OPENING "<s:Body>\n";
constexpr char kActionResponseEnd[] = "</s:Body> </s:Envelope>";

constexpr char kVarResponseStart[] =
    SOAP_ENVELOPE_OPENING
    "\n<s:Body>\n"
    "<u:QueryStateVariableResponse xmlns:u=\"urn:schemas-upnp-org:control-1-0\">\n"
    "<return>";
constexpr char kVarResponseEnd[] =
    "</return>\n"
    "</u:QueryStateVariableResponse>\n"
    "</s:Body>\n"
    "</s:Envelope>\n";

constexpr char kFaultStart[] =
    SOAP_ENVELOPE_OPENING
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

// The response version for the request's version.
void ResponseVersion(const HttpMessage *request, int *major, int *minor) {
  HttpResponseVersion(request->major_version, request->minor_version, major, minor);
}

// Sends a composed message held in one buffer; the result is not used.
void SendWhole(SocketInfo *info, MemBuffer *message) {
  int timeout = kHttpDefaultTimeout;
  HttpWriteMessage(info, &timeout, "b", message->buf, message->length);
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
  const size_t content_length = Len(kActionResponseStart) + printed_length + Len(kActionResponseEnd);
  if (content_length > INT32_MAX) {
    ydomFreeDOMString(printed);
    SoapSendErrorResponse(info, 501, "Out of memory", request);
    return;
  }
  int major = 1;
  int minor = 1;
  ResponseVersion(request, &major, &minor);
  MemBuffer headers;
  MemBufferInit(&headers);
  if (HttpComposeMessage(&headers, major, minor, "RNsDsSXcc", 200,
                         static_cast<int64_t>(content_length), kContentTypeLine, kExtLine,
                         kUserAgent) != UPNP_E_SUCCESS) {
    ydomFreeDOMString(printed);
    SoapSendErrorResponse(info, 501, "Out of memory", request);
    return;
  }
  int timeout = kHttpDefaultTimeout;
  const int rc = HttpWriteMessage(info, &timeout, "bbbb", headers.buf, headers.length,
                                  kActionResponseStart, Len(kActionResponseStart), printed,
                                  printed_length, kActionResponseEnd, Len(kActionResponseEnd));
  if (rc != UPNP_E_SUCCESS)
    UPNP_LOG(LOG_INFO, MOD_SOAP, "Failed to send response: err code = %d\n", rc);
  MemBufferDestroy(&headers);
  ydomFreeDOMString(printed);
}

void SoapSendVarResponse(SocketInfo *info, const char *value, HttpMessage *request) {
  if (value == nullptr) value = "";
  const size_t content_length = Len(kVarResponseStart) + strlen(value) + Len(kVarResponseEnd);
  if (content_length > INT32_MAX) return;
  int major = 1;
  int minor = 1;
  ResponseVersion(request, &major, &minor);
  MemBuffer message;
  MemBufferInit(&message);
  if (HttpComposeMessage(&message, major, minor, "RNsDsSXccsss", 200,
                         static_cast<int64_t>(content_length), kContentTypeLine, kExtLine,
                         kUserAgent, kVarResponseStart, value,
                         kVarResponseEnd) != UPNP_E_SUCCESS)
    return;
  SendWhole(info, &message);
  MemBufferDestroy(&message);
}

void SoapSendErrorResponse(SocketInfo *info, int error_code, const char *description,
                           HttpMessage *request) {
  if (description == nullptr) description = "";
  char code[kErrorCodeTextSize];
  snprintf(code, sizeof code, "%d", error_code);
  const size_t content_length = Len(kFaultStart) + strlen(code) + Len(kFaultMiddle) +
                                strlen(description) + Len(kFaultEnd);
  if (content_length > INT32_MAX) return;
  int major = 1;
  int minor = 1;
  ResponseVersion(request, &major, &minor);
  MemBuffer message;
  MemBufferInit(&message);
  if (HttpComposeMessage(&message, major, minor, "RNsDsSXccsssss", 500,
                         static_cast<int64_t>(content_length), kContentTypeLine, kExtLine,
                         kUserAgent, kFaultStart, code, kFaultMiddle, description,
                         kFaultEnd) != UPNP_E_SUCCESS)
    return;
  SendWhole(info, &message);
  MemBufferDestroy(&message);
}
