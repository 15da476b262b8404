// soap_device.cc - reception of SOAP control requests on the device side.
//
// SoapDeviceHandleRequest runs the steps in a fixed order and answers every
// failure before the application is involved with one HTTP status response.
// The request is never modified: spans of the request are matched through
// their lengths and copied where a terminated text is needed.
#include "soap/soap_device.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/parsetools.h"
#include "genlib/service_table/service_table.h"

namespace {

constexpr char kQueryActionName[] = "QueryStateVariable";
constexpr char kSoapActionSuffix[] = "-SOAPACTION";

// Copies bytes[0, n) into a field of size bytes, cut to size - 1 and always
// terminated.
void CopyField(char *field, size_t size, const char *bytes, size_t n) {
  // Field must have room for at least the NUL, as size - 1 would wrap for a size of 0. With size 4
  // and the six bytes "abcdef", n becomes 3 and the field holds "abc".
  if (bytes == nullptr) n = 0;
  if (n > size - 1) n = size - 1;
  if (n > 0) memcpy(field, bytes, n);
  field[n] = '\0';
}

void CopyField(char *field, size_t size, const char *text) {
  // A null text becomes an empty string, so results of DOM getters can be passed without a test.
  CopyField(field, size, text, text != nullptr ? strlen(text) : 0);
}

// True when the texts are both present and equal.
bool SameText(const char *a, const char *b) {
  return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

// True when the span holds exactly text.
bool SpanIs(const MemSpan &span, const char *text) {
  // The lengths are compared first, so memcmp stays inside both texts; the span itself has no
  // terminator to rely on.
  return span.length == strlen(text) && memcmp(span.buf, text, span.length) == 0;
}

// The SOAPACTION value of an M-POST: the MAN header must read like
// "<quoted namespace>; ns=<token>", and the header "<token>-SOAPACTION"
// must be present.
int FindMPostSoapAction(HttpMessage *request, MemSpan *value) {
  MemSpan man;
  if (HttpFindHeader(request, HEADER_MAN, &man) == nullptr) return SOAP_STEP_MAN_MISMATCH;
  MemSpan quoted;
  MemSpan ns;
  if (HttpMatchString(man.buf, man.length, "%q%i ; ns = %s", &quoted, &ns) != PS_OK)
    return SOAP_STEP_MAN_MISMATCH;
  // The header name is built from the token: ns=01 gives "01-SOAPACTION". The buffer is needed for
  // the lookup only and is released on both paths.
  MemBuffer name;
  MemBufferInit(&name);
  if (MemBufferAssign(&name, ns.buf, ns.length) != UPNP_E_SUCCESS ||
      MemBufferAppendStr(&name, kSoapActionSuffix) != UPNP_E_SUCCESS) {
    MemBufferDestroy(&name);
    return SOAP_STEP_NO_MEMORY;
  }
  HttpHeader *header = HttpFindHeaderByName(request, name.buf);
  MemBufferDestroy(&name);
  // A usable MAN header that names an absent header is a plain failure (400), not a MAN mismatch
  // (510).
  if (header == nullptr) return SOAP_STEP_FAILED;
  value->buf = header->value.buf;
  value->length = header->value.length;
  return SOAP_STEP_OK;
}

}  // namespace

int SoapFindService(HttpMessage *request, int family, SoapRequestInfo *info) {
  std::string path;
  try {
    // The copy gives the lookup a terminated path. It is made before the lock is taken, and the
    // catch keeps an allocation failure from leaving as an exception.
    path.assign(request->uri.path_query.buf != nullptr ? request->uri.path_query.buf : "",
                request->uri.path_query.length);
  } catch (const std::bad_alloc &) {
    return SOAP_STEP_NO_MEMORY;
  }
  int result = SOAP_STEP_FAILED;
  HandleReadGuard lock;
  int handle = -1;
  HandleInfo *handle_info = nullptr;
  if (FindDeviceHandle(family, &handle, &handle_info) == HTYPE_DEVICE) {
    ServiceInfo *service = ServiceTableFindByControlPath(&handle_info->ServiceTable, path.c_str());
    if (service != nullptr) {
      // The texts are copied because the service table may be read only under the lock, while the
      // request goes on using them after this function returns.
      CopyField(info->dev_udn, sizeof info->dev_udn, service->UDN);
      CopyField(info->service_type, sizeof info->service_type, service->serviceType);
      CopyField(info->service_id, sizeof info->service_id, service->serviceId);
      info->callback = handle_info->Callback;
      info->cookie = handle_info->CallbackData;
      result = SOAP_STEP_OK;
    }
  }
  return result;
}

int SoapGetRequestedAction(HttpMessage *request, SoapRequestInfo *info) {
  MemSpan value = {nullptr, 0};
  if (request->method == HTTP_METHOD_SOAPPOST) {
    // The header is missing or found here; an empty value is caught below for both methods.
    if (HttpFindHeader(request, HEADER_SOAPACTION, &value) == nullptr) return SOAP_STEP_FAILED;
  } else {
    const int rc = FindMPostSoapAction(request, &value);
    if (rc != SOAP_STEP_OK) return rc;
  }
  if (value.buf == nullptr || value.length == 0) return SOAP_STEP_FAILED;

  // For "urn:schemas-upnp-org:service:Foo:1#SetBar" the part between the opening quote and '#' is
  // the type, and the action is matched from what follows '#'. The value is a span, so the search
  // is bounded by its length.
  const char *hash = static_cast<const char *>(memchr(value.buf, '#', value.length));
  if (hash == nullptr) return SOAP_STEP_FAILED;
  const char *after = hash + 1;
  const size_t after_length = value.length - static_cast<size_t>(after - value.buf);
  MemSpan action;
  if (HttpMatchString(after, after_length, "%s", &action) != PS_OK) return SOAP_STEP_FAILED;

  // This test must precede the computation of type: once the first byte is known to be a quote,
  // '#' lies at index 1 or later and the length cannot wrap below zero.
  if (value.buf[0] != '"') return SOAP_STEP_FAILED;
  const MemSpan type = {value.buf + 1, static_cast<size_t>(hash - (value.buf + 1))};
  const char *type_colon = nullptr;
  // Searches backwards for the last ':'. Counting i down to 1 and reading i - 1 avoids wrapping
  // the unsigned index; an empty type skips the loop and fails below.
  for (size_t i = type.length; i > 0; --i) {
    if (type.buf[i - 1] == ':') {
      type_colon = type.buf + i - 1;
      break;
    }
  }
  if (type_colon == nullptr) return SOAP_STEP_FAILED;

  // Service types agree when they are equal up to and including their last
  // ':'; the requested version then stands for the service's.
  const size_t prefix = static_cast<size_t>(type_colon - type.buf) + 1;
  // With urn:schemas-upnp-org:service:Foo:1 requested and a service of type
  // urn:schemas-upnp-org:service:Foo:2, both prefixes are 33 bytes long and equal, so service_type
  // becomes the one ending in :1. Equal prefix lengths also guarantee that memcmp stays within
  // service_type.
  const char *service_colon = strrchr(info->service_type, ':');
  if (service_colon != nullptr &&
      static_cast<size_t>(service_colon - info->service_type) + 1 == prefix &&
      memcmp(type.buf, info->service_type, prefix) == 0) {
    CopyField(info->service_type, sizeof info->service_type, type.buf, type.length);
    // The span still points into the request, so the request must outlive info's use of it.
    info->action_name = action;
    return SOAP_STEP_OK;
  }
  // Reached only when the service's own type did not match; QueryStateVariable under that type is
  // therefore treated as an ordinary action.
  if (SpanIs(type, kSoapControlNamespace) && MemSpanCompare(&action, kQueryActionName) == 0) {
    // The null buf is the mark by which SoapCheckBody and SoapDeviceHandleRequest tell a query
    // from an action.
    info->action_name.buf = nullptr;
    info->action_name.length = 0;
    return SOAP_STEP_OK;
  }
  return SOAP_STEP_FAILED;
}

// Needs service_type and action_name as SoapGetRequestedAction left them. The node returned
// belongs to doc, which must be kept until the node is no longer used.
int SoapCheckBody(const SoapRequestInfo *info, YDOM_Document *doc, YDOM_Node **result) {
  *result = nullptr;
  YDOM_Node *envelope = ydomNode_getFirstChild(&doc->n);
  if (envelope == nullptr || !SameText(ydomNode_getNamespaceURI(envelope), kSoapEnvelopeNamespace))
    return SOAP_STEP_FAILED;
  // Only the first child is looked at, so an envelope with another element ahead of Body is
  // refused.
  YDOM_Node *body = ydomNode_getFirstChild(envelope);
  if (body == nullptr || !SameText(ydomNode_getLocalName(body), "Body")) return SOAP_STEP_FAILED;
  YDOM_Node *element = ydomNode_getFirstChild(body);
  if (element == nullptr) return SOAP_STEP_FAILED;
  const char *ns = ydomNode_getNamespaceURI(element);
  const char *local = ydomNode_getLocalName(element);
  // SameText copes with null, but local also goes to MemSpanCompare, so both are tested here.
  if (ns == nullptr || local == nullptr) return SOAP_STEP_FAILED;

  if (info->action_name.buf != nullptr) {
    // The namespace must equal the requested type including its version: a header asking for :1
    // with a body in :2 fails.
    if (!SameText(ns, info->service_type) || MemSpanCompare(&info->action_name, local) != 0)
      return SOAP_STEP_FAILED;
    *result = element;
    return SOAP_STEP_OK;
  }
  if (!SameText(ns, kSoapControlNamespace) || !SameText(local, kQueryActionName))
    return SOAP_STEP_FAILED;
  YDOM_Node *var_name = ydomNode_getFirstChild(element);
  if (var_name == nullptr || !SameText(ydomNode_getLocalName(var_name), "varName"))
    return SOAP_STEP_FAILED;
  // An empty varName has no child and fails here, as does one whose content starts with anything
  // but a text node.
  YDOM_Node *text = ydomNode_getFirstChild(var_name);
  if (text == nullptr || ydomNode_getNodeType(text) != YDOM_TEXT_NODE) return SOAP_STEP_FAILED;
  *result = text;
  return SOAP_STEP_OK;
}

void SoapHandleAction(SocketInfo *info, HttpMessage *request, SoapRequestInfo *soap_info,
                      YDOM_Node *action) {
  // Printing the element and parsing it again yields a document independent of the request's tree.
  // Failures from here on are answered with SOAP faults, no longer with bare HTTP statuses.
  DOMString printed = ydomPrintNode(action);
  if (printed == nullptr) {
    SoapSendErrorResponse(info, 603, "Out of Memory", request);
    return;
  }
  YDOM_Document *action_doc = nullptr;
  const int rc = ydomParseBufferEx(printed, &action_doc);
  if (rc != YDOM_SUCCESS) {
    if (rc == YDOM_ERR_NO_MEMORY)
      SoapSendErrorResponse(info, 603, "Out of Memory", request);
    else
      SoapSendErrorResponse(info, 401, "Invalid Action", request);
    ydomFreeDOMString(printed);
    return;
  }

  ActionRequestRecord record;
  // Zeroing makes ErrCode 0 and ErrorDescription empty, so a callback that fills in nothing ends
  // in the 501 fault below.
  memset(&record, 0, sizeof record);
  CopyField(record.RequestedAction, sizeof record.RequestedAction, soap_info->action_name.buf,
            soap_info->action_name.length);
  CopyField(record.DeviceUdn, sizeof record.DeviceUdn, soap_info->dev_udn);
  CopyField(record.ServiceIdentifier, sizeof record.ServiceIdentifier, soap_info->service_id);
  record.ActionRequest = action_doc;
  record.ActionResult = nullptr;
  memcpy(&record.ControlPointAddress, &info->peer_address, sizeof record.ControlPointAddress);

  UPNP_LOG(LOG_INFO, MOD_SOAP, "Calling Callback\n");
  // The callback runs synchronously on a record on this stack. Neither the record nor
  // ActionRequest may be kept by the application after it returns.
  soap_info->callback(UPNP_EV_ACTION_REQUEST, &record, soap_info->cookie);

  // The application may have filled the whole field.
  record.ErrorDescription[sizeof record.ErrorDescription - 1] = '\0';
  // An error code takes precedence over a result; a result set together with it is not sent.
  if (record.ErrCode != 0) {
    if (record.ErrorDescription[0] != '\0')
      SoapSendErrorResponse(info, record.ErrCode, record.ErrorDescription, request);
    else
      SoapSendErrorResponse(info, 501, "Action Failed", request);
  } else if (record.ActionResult == nullptr) {
    SoapSendErrorResponse(info, 501, "Action Failed", request);
  } else {
    SoapSendActionResponse(info, record.ActionResult, request);
  }

  // The result's ownership passed to this function with the callback's return, so it is freed even
  // when a fault was sent. The request document is freed through the local pointer, whatever the
  // application did to the record's field.
  ydomDocument_free(record.ActionResult);
  ydomDocument_free(action_doc);
  ydomFreeDOMString(printed);
}

void SoapHandleVarQuery(SocketInfo *info, HttpMessage *request, SoapRequestInfo *soap_info,
                        YDOM_Node *text_node) {
  StateVarRequestRecord record;
  memset(&record, 0, sizeof record);
  CopyField(record.DeviceUdn, sizeof record.DeviceUdn, soap_info->dev_udn);
  CopyField(record.ServiceIdentifier, sizeof record.ServiceIdentifier, soap_info->service_id);
  // A name longer than the field is cut, and a null node value gives an empty name.
  CopyField(record.StateVarName, sizeof record.StateVarName, ydomNode_getNodeValue(text_node));
  memcpy(&record.ControlPointAddress, &info->peer_address, sizeof record.ControlPointAddress);
  record.CurrentVal = nullptr;

  soap_info->callback(UPNP_EV_VAR_REQUEST, &record, soap_info->cookie);
  UPNP_LOG(LOG_INFO, MOD_SOAP, "Return from callback for var request\n");

  record.ErrorDescription[sizeof record.ErrorDescription - 1] = '\0';
  // The value is tested before ErrCode, the reverse of the action case: the application's own code
  // and description are sent only if it also set CurrentVal.
  if (record.CurrentVal == nullptr) {
    SoapSendErrorResponse(info, 404, "Invalid Var", request);
  } else if (record.ErrCode != 0) {
    if (record.ErrorDescription[0] != '\0')
      SoapSendErrorResponse(info, record.ErrCode, record.ErrorDescription, request);
    else
      SoapSendErrorResponse(info, 404, "Invalid Var", request);
  } else {
    SoapSendVarResponse(info, record.CurrentVal, request);
  }
  // The value is released with ydomFreeDOMString, so the application must supply a string
  // allocated for that function and give up its ownership.
  if (record.CurrentVal != nullptr) ydomFreeDOMString(record.CurrentVal);
}

void SoapDeviceHandleRequest(HttpParser * /*parser*/, HttpMessage *request, SocketInfo *info) {
  // Stays 0 while every step succeeds. Any other value skips the callback and becomes the HTTP
  // status sent at the end.
  int status = 0;
  YDOM_Document *doc = nullptr;
  YDOM_Node *target = nullptr;
  SoapRequestInfo *soap_info = new (std::nothrow) SoapRequestInfo();

  if (soap_info == nullptr) {
    status = 500;
  } else {
    // The order matters: this fills service_type, which SoapGetRequestedAction compares with the
    // requested type, and SoapCheckBody then uses the outcome of both.
    int rc = SoapFindService(request, info->peer_address.ss_family, soap_info);
    if (rc == SOAP_STEP_NO_MEMORY) {
      status = 500;
    } else if (rc != SOAP_STEP_OK) {
      status = 404;
    } else if (!HasXmlContentType(request)) {
      status = 415;
    } else if ((rc = SoapGetRequestedAction(request, soap_info)) != SOAP_STEP_OK) {
      // Running out of memory gives 500, an unusable MAN header 510, and any other failure 400.
      status = rc == SOAP_STEP_NO_MEMORY ? 500 : rc == SOAP_STEP_MAN_MISMATCH ? 510 : 400;
    } else {
      // The body is parsed from a terminated copy: the entity need not end
      // the received bytes.
      char *body = DupBytes(request->entity.buf != nullptr ? request->entity.buf : "",
                            request->entity.buf != nullptr ? request->entity.length : 0);
      if (body == nullptr) {
        status = 500;
      } else {
        rc = ydomParseBufferEx(body, &doc);
        // The copy is needed only during parsing and is freed on success and failure alike.
        free(body);
        if (rc != YDOM_SUCCESS) {
          // Resets the pointer so that the common cleanup does not act on whatever a failed parse
          // left there.
          doc = nullptr;
          status = rc == YDOM_ERR_NO_MEMORY ? 500 : 400;
        } else if (SoapCheckBody(soap_info, doc, &target) != SOAP_STEP_OK) {
          status = 400;
        }
      }
    }
  }

  if (status == 0) {
    if (soap_info->action_name.buf != nullptr)
      SoapHandleAction(info, request, soap_info, target);
    else
      SoapHandleVarQuery(info, request, soap_info, target);
  }
  // Freed only after the handlers return, because target is a node inside doc.
  ydomDocument_free(doc);
  delete soap_info;
  if (status != 0)
    HttpSendStatusResponse(info, status, request->major_version, request->minor_version);
}
