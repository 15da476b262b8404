// soap_ctrlpt.cc - placeholder until the control point's SOAP calls exist.
#include "soap/soap_ctrlpt.h"

#include "upnp.h"

int SoapSendAction(const char *, const char *, YDOM_Node *, YDOM_Document **response) {
  *response = nullptr;
  return UPNP_E_INTERNAL_ERROR;
}

int SoapSendActionEx(const char *, const char *, YDOM_Node *, YDOM_Node *,
                     YDOM_Document **response) {
  *response = nullptr;
  return UPNP_E_INTERNAL_ERROR;
}

int SoapGetServiceVarStatus(const char *, const char *, DOMString *value) {
  *value = nullptr;
  return UPNP_E_INTERNAL_ERROR;
}
