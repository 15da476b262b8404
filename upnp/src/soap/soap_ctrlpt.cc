// soap_ctrlpt.cc - the control point's SOAP calls: invoking an action and
// querying a state variable.
//
// Each call builds its request (soap_ctrlpt_request.cc), exchanges it with
// the device on a new connection under one time-out budget, retrying once as
// M-POST when the device answers 405, and reads the answer or the fault
// (soap_ctrlpt_response.cc).  The caller's documents are only printed,
// never changed; everything handed back is new and the caller's.
#include "soap/soap_ctrlpt.h"

#include <cstring>
#include <new>
#include <string>

#include "api/upnpdebug.h"
#include "genlib/net/http/httpreadwrite.h"
#include "soap/soap_ctrlpt_internal.h"
#include "upnp.h"

namespace {

constexpr char kResponseSuffix[] = "Response";

struct TextGuard {
  DOMString text = nullptr;
  ~TextGuard() { ydomFreeDOMString(text); }
};

struct BufferGuard {
  MemBuffer buf;
  BufferGuard() { MemBufferInit(&buf); }
  ~BufferGuard() { MemBufferDestroy(&buf); }
};

// The answer's parser: zeroed until the exchange initialises it, destroyed
// at the end.
struct ResponseGuard {
  HttpParser parser = {};
  ~ResponseGuard() { HttpMessageDestroy(&parser.msg); }
};

// The action call with (header not null) or without a Header element.
int SendAction(const char *url, const char *service_type, YDOM_Node *header, YDOM_Node *action,
               YDOM_Document **response) {
  TextGuard printed_header;
  if (header != nullptr) {
    printed_header.text = ydomPrintNode(header);
    if (printed_header.text == nullptr) return UPNP_E_OUTOF_MEMORY;
  }
  TextGuard printed_action;
  printed_action.text = ydomPrintNode(action);
  if (printed_action.text == nullptr) return UPNP_E_OUTOF_MEMORY;

  MemSpan action_name;
  int rc = SoapReadActionName(printed_action.text, &action_name);
  if (rc != UPNP_E_SUCCESS) return rc;

  ParsedUri fixed;
  if (HttpFixUrlString(url, strlen(url), &fixed) != UPNP_E_SUCCESS) return UPNP_E_INVALID_URL;
  UPNP_LOG(LOG_INFO, MOD_SOAP, "path=%.*s, hostport=%.*s\n",
           static_cast<int>(fixed.path_query.length), fixed.path_query.buf,
           static_cast<int>(fixed.host_port.text.length), fixed.host_port.text.buf);

  BufferGuard request;
  rc = SoapComposeActionRequest(&request.buf, &fixed, service_type, &action_name,
                                printed_header.text, printed_action.text);
  if (rc != UPNP_E_SUCCESS) return rc;

  ResponseGuard answer;
  rc = SoapExchange(&request.buf, &fixed, &answer.parser);
  if (rc != UPNP_E_SUCCESS) return rc;

  std::string response_name;
  try {
    response_name.assign(action_name.buf, action_name.length);
    response_name += kResponseSuffix;
  } catch (const std::bad_alloc &) {
    return UPNP_E_OUTOF_MEMORY;
  }
  int error_code = 0;
  rc = SoapReadResponse(&answer.parser.msg, SOAP_RESPONSE_ACTION, response_name.c_str(),
                        &error_code, response, nullptr);
  if (rc == RESPONSE_ACTION_OK) return UPNP_E_SUCCESS;
  if (rc == RESPONSE_ACTION_FAULT) return error_code;
  return rc;
}

}  // namespace

int SoapSendAction(const char *url, const char *serviceType, YDOM_Node *action,
                   YDOM_Document **response) {
  *response = nullptr;
  UPNP_LOG(LOG_INFO, MOD_SOAP, "Inside SoapSendAction():");
  return SendAction(url, serviceType, nullptr, action, response);
}

int SoapSendActionEx(const char *url, const char *serviceType, YDOM_Node *header, YDOM_Node *action,
                     YDOM_Document **response) {
  *response = nullptr;
  UPNP_LOG(LOG_INFO, MOD_SOAP, "Inside SoapSendActionEx():");
  return SendAction(url, serviceType, header, action, response);
}

int SoapGetServiceVarStatus(const char *url, const char *varName, DOMString *value) {
  *value = nullptr;
  ParsedUri parsed;
  if (ParseUri(url, strlen(url), &parsed) != URI_PARSE_OK) return UPNP_E_INVALID_URL;

  BufferGuard request;
  int rc = SoapComposeQueryRequest(&request.buf, &parsed, varName);
  if (rc != UPNP_E_SUCCESS) return rc;

  ResponseGuard answer;
  rc = SoapExchange(&request.buf, &parsed, &answer.parser);
  MemBufferDestroy(&request.buf);
  if (rc != UPNP_E_SUCCESS) return rc;

  int error_code = 0;
  rc =
      SoapReadResponse(&answer.parser.msg, SOAP_RESPONSE_VAR, varName, &error_code, nullptr, value);
  if (rc == RESPONSE_VAR_OK) return UPNP_E_SUCCESS;
  if (rc == RESPONSE_VAR_FAULT) return error_code;
  return rc;
}
