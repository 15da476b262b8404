// soap_ctrlpt.h - the control point side of SOAP: invoking an action of a
// remote service and querying one of its state variables.
//
// Each call runs synchronously on the caller's thread, takes no lock and uses
// only its own buffers, so any number may run at once.  Arguments are not
// checked here: the exported wrappers check them first.
#ifndef KORVANE_SOAP_SOAP_CTRLPT_H
#define KORVANE_SOAP_SOAP_CTRLPT_H

#include "ydom.h"

// Sends action (a document whose first child is the action element, or the
// element itself) to the control URL url for serviceType.  *response is set
// to null first; on UPNP_E_SUCCESS it receives the response document (the
// caller frees it).  Returns UPNP_E_SUCCESS, the positive UPnP errorCode of a
// SOAP fault, or a negative UPNP_E_ code.
int SoapSendAction(const char *url, const char *serviceType, YDOM_Node *action,
                   YDOM_Document **response);

// SoapSendAction with a SOAP Header element built from header.
int SoapSendActionEx(const char *url, const char *serviceType, YDOM_Node *header, YDOM_Node *action,
                     YDOM_Document **response);

// Queries the state variable varName at the control URL url.  *value is set
// to null first; on UPNP_E_SUCCESS it receives the value (the caller frees it
// with ydomFreeDOMString).  Returns as SoapSendAction.
int SoapGetServiceVarStatus(const char *url, const char *varName, DOMString *value);

#endif  // KORVANE_SOAP_SOAP_CTRLPT_H
