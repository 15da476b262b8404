// soap_ctrlpt_internal.h - the steps of the control point's SOAP calls,
// declared so that tests and the fuzz target can run them on their own.
//
// Requests (soap_ctrlpt_request.cc): composing the three request texts and
// the exchange with its single M-POST retry.  Responses
// (soap_ctrlpt_response.cc): finding the answer or the fault in a received
// response.  Every step uses only its arguments; none takes a lock.
#ifndef KORVANE_SOAP_SOAP_CTRLPT_INTERNAL_H
#define KORVANE_SOAP_SOAP_CTRLPT_INTERNAL_H

#include <cstddef>

#include "genlib/net/http/httpparser.h"
#include "genlib/net/membuffer.h"
#include "genlib/net/uri/uri.h"
#include "ydom.h"

// Results of SoapReadResponse besides a fault's errorCode above 400 and the
// negative UPNP_E_ codes.
constexpr int RESPONSE_ACTION_OK = 1;
constexpr int RESPONSE_VAR_OK = 2;
constexpr int RESPONSE_ACTION_FAULT = 3;
constexpr int RESPONSE_VAR_FAULT = 4;

// What SoapReadResponse looks for.
enum SoapResponseKind {
  SOAP_RESPONSE_ACTION = 0,  // the element named response_name in the Body
  SOAP_RESPONSE_VAR = 1      // QueryStateVariableResponse/return
};

// Budget in seconds of each exchange (kHttpDefaultTimeout unless a test
// changed it).
int SoapExchangeTimeout();

// Test hook: sets the budget of the following exchanges (a positive number
// of seconds) and returns the previous one.
int SoapSetExchangeTimeout(int seconds);

// Reads the action name from the printed action element: the text must
// match " <%s:%s" (optional white space, '<', a prefix token, ':' and a
// name token).  On UPNP_E_SUCCESS *name spans the name token inside
// printed; UPNP_E_INVALID_ACTION when the element has no prefix or the text
// does not look like an element.
int SoapReadActionName(const char *printed, MemSpan *name);

// Composes into request (initialised by the caller) the POST of an action
// to url (an http URL already fixed) for service_type: header block and
// envelope, with a Header element holding printed_header when it is not
// null.  printed_action and printed_header are printed elements;
// action_name spans the action's name.  UPNP_E_SUCCESS; UPNP_E_OUTOF_MEMORY
// or UPNP_E_INVALID_URL with request destroyed.
int SoapComposeActionRequest(MemBuffer *request, const ParsedUri *url, const char *service_type,
                             const MemSpan *action_name, const char *printed_header,
                             const char *printed_action);

// Composes into request (initialised by the caller) the QueryStateVariable
// POST of var_name to url's path and query (sent as "/" when empty) and
// host.  CONTENT-LENGTH counts every byte after the blank line.
// UPNP_E_SUCCESS, or UPNP_E_OUTOF_MEMORY with request destroyed.
int SoapComposeQueryRequest(MemBuffer *request, const ParsedUri *url, const char *var_name);

// Turns a composed POST in request into its M-POST form: "M-" in front, and
// "MAN: \"<envelope namespace>\"; ns=01\r\n01-" in front of the SOAPACTION
// header line, which becomes 01-SOAPACTION.  UPNP_E_SUCCESS;
// UPNP_E_OUTOF_MEMORY (request unchanged); UPNP_E_INTERNAL_ERROR when the
// request has no SOAPACTION line.
int SoapMakeMPost(MemBuffer *request);

// Sends request to url and receives the answer into response (initialised
// here on every path: the caller destroys response->msg).  A 405 answer is
// followed by the request's M-POST form on a new connection, whose answer
// counts.  UPNP_E_SUCCESS, UPNP_E_OUTOF_MEMORY or an HttpExchangeRequest
// error.  request may be changed.
int SoapExchange(MemBuffer *request, const ParsedUri *url, HttpParser *response);

// True when element's nodeName is name, or a prefix, ':' and name.  An
// element without a name never matches; namespaces are not consulted.
bool SoapNameMatches(const char *name, YDOM_Node *element);

// Follows names[0, count) from start: names[0] must match start, each
// further name the first matching child of the element found so far.
// UPNP_E_SUCCESS with *node the last element found; UPNP_E_NOT_FOUND.
int SoapFindPath(const char *const *names, size_t count, YDOM_Node *start, YDOM_Node **node);

// Interprets a received response.  The response must have status 200 or
// 500, an XML content type and a body that parses.  For an action the Body
// must hold response_name (compared without prefix): RESPONSE_ACTION_OK
// with *doc a new document of that element.  For a variable:
// RESPONSE_VAR_OK with *text the value of its return element (or, when
// there is none, of the element named response_name: the variable's name,
// as some devices send it).  Otherwise a
// SOAP fault's UPnPError: an errorCode above 400 is the result; a positive
// errorCode up to 400 gives RESPONSE_ACTION_FAULT with *doc a document of
// the UPnPError element, or RESPONSE_VAR_FAULT with *text its
// errorDescription (null when it has none), and *error_code.  Anything else
// is UPNP_E_BAD_RESPONSE (UPNP_E_OUTOF_MEMORY when memory runs out).  *doc
// (actions) or *text (variables) is set to null first and is handed out
// only with the results named; the caller frees it.
int SoapReadResponse(HttpMessage *response, int kind, const char *response_name, int *error_code,
                     YDOM_Document **doc, DOMString *text);

#endif  // KORVANE_SOAP_SOAP_CTRLPT_INTERNAL_H
