// soap_device.h - the device side of SOAP control.
//
// SoapDeviceHandleRequest is the mini server's handler of every POST that
// carries a SOAPACTION header and of every M-POST.  It finds the addressed
// service by the request's control path, checks the request, hands the
// action (UPNP_EV_ACTION_REQUEST) or the state variable query
// (UPNP_EV_VAR_REQUEST) to the device application's callback and writes the
// SOAP response or fault on the same connection.
//
// Every request is served from start to end on the worker that read it; the
// handle lock is held for reading only while the service is looked up, so
// the callback runs without any library lock and may call the library.
// The steps are declared here so that they can be exercised on their own.
#ifndef KORVANE_SOAP_SOAP_DEVICE_H
#define KORVANE_SOAP_SOAP_DEVICE_H

#include "genlib/net/http/httpparser.h"
#include "genlib/net/membuffer.h"
#include "genlib/net/sock.h"
#include "upnp.h"
#include "ydom.h"

// The SOAP 1.1 envelope namespace URI.
extern const char kSoapEnvelopeNamespace[];
// Namespace of QueryStateVariable and of the UPnPError fault detail.
extern const char kSoapControlNamespace[];

// What one request addresses.  Made per request, freed at its end.
struct SoapRequestInfo {
  char dev_udn[UPNP_NAME_SIZE];       // UDN of the device listing the service
  char service_type[UPNP_NAME_SIZE];  // service type; after SoapGetRequestedAction
                                      // the requested one (version included)
  char service_id[UPNP_NAME_SIZE];    // serviceId of the service
  MemSpan action_name;                // into the request's SOAPACTION value; buf null for a
                                      // state variable query
  UpnpEventCallback callback;         // the device handle's callback and its data
  void *cookie;
};

// Results of the steps before the application is involved.
enum SoapStepResult {
  SOAP_STEP_OK = 0,
  SOAP_STEP_FAILED = 1,        // the request is not acceptable (400 or 404)
  SOAP_STEP_MAN_MISMATCH = 2,  // an M-POST without a usable MAN header (510)
  SOAP_STEP_NO_MEMORY = 3      // (500)
};

// The mini server's handler: always answers on info (a status response, a
// SOAP response or fault, or nothing when not even a fault can be composed).
// parser is not used.
void SoapDeviceHandleRequest(HttpParser *parser, HttpMessage *request, SocketInfo *info);

// Looks up, under the handle lock (read), the first device handle of family
// and the service whose control URL has the request's path and query.  On a
// hit fills the UDN, service type, serviceId, callback and cookie of info
// and returns SOAP_STEP_OK; else SOAP_STEP_FAILED (SOAP_STEP_NO_MEMORY when
// the path cannot be copied).
int SoapFindService(HttpMessage *request, int family, SoapRequestInfo *info);

// Finds the SOAPACTION value (POST: the SOAPACTION header; M-POST: the
// header "<ns>-SOAPACTION" named by the MAN header's ns token) and splits it
// into the requested service type and the action name.  A type that agrees
// with info->service_type up to its last ':' replaces it (version included)
// and sets info->action_name; the control type with QueryStateVariable makes
// a state variable query (action_name.buf null).  Returns SOAP_STEP_OK,
// SOAP_STEP_FAILED, SOAP_STEP_MAN_MISMATCH or SOAP_STEP_NO_MEMORY.
int SoapGetRequestedAction(HttpMessage *request, SoapRequestInfo *info);

// Checks the parsed body against info, following first children only: an
// envelope in the SOAP envelope namespace whose first child is "Body", whose
// first child is the action element (namespace info->service_type, local
// name the action name) or, for a query, QueryStateVariable in the control
// namespace holding varName with a text first child.  On success *result is
// the action element or the varName text node and the result SOAP_STEP_OK;
// else SOAP_STEP_FAILED.
int SoapCheckBody(const SoapRequestInfo *info, YDOM_Document *doc, YDOM_Node **result);

// Hands the action element to the application as a document of its own and
// answers with its result or a fault.
void SoapHandleAction(SocketInfo *info, HttpMessage *request, SoapRequestInfo *soap_info,
                      YDOM_Node *action);

// Hands the query of the variable named by text_node to the application and
// answers with its value or a fault.
void SoapHandleVarQuery(SocketInfo *info, HttpMessage *request, SoapRequestInfo *soap_info,
                        YDOM_Node *text_node);

// The three answers, at the response version for the request's version,
// under a 30-second budget.  Texts are inserted as given, without escaping.
// A failed send of the action response is logged; the others are silent.
// SoapSendActionResponse falls back to fault 501 "Out of memory" when the
// result cannot be printed or the header composed; the other two send
// nothing when composing fails.
void SoapSendActionResponse(SocketInfo *info, YDOM_Document *result, HttpMessage *request);
void SoapSendVarResponse(SocketInfo *info, const char *value, HttpMessage *request);
void SoapSendErrorResponse(SocketInfo *info, int error_code, const char *description,
                           HttpMessage *request);

#endif  // KORVANE_SOAP_SOAP_DEVICE_H
