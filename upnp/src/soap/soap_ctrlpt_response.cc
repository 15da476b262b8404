// soap_ctrlpt_response.cc - reading a device's answer to a SOAP request.
//
// The response comes from any device on the LAN: its size is bounded by the
// exchange, and here every step checks what it finds.  Elements are matched
// by name without prefix and without namespace, following the first
// matching child at each step, so answers that use another prefix than the
// request, or none, are understood.  What goes to the caller is always a new
// document or a new string; the parsed response is freed here.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "genlib/net/http/http_busy.h"
#include "genlib/net/parsetools.h"
#include "soap/soap_ctrlpt_internal.h"
#include "upnp.h"

namespace {

// Frees a parsed document when the scope ends.
struct DocumentGuard {
  YDOM_Document *doc = nullptr;
  ~DocumentGuard() { ydomDocument_free(doc); }
};

// Frees a printed text when the scope ends.
struct TextGuard {
  DOMString text = nullptr;
  ~TextGuard() { ydomFreeDOMString(text); }
};

// Parses the response body into *doc.  The body is parsed where it lies
// when it ends the received bytes (which are NUL-terminated); otherwise from
// a terminated copy.  UPNP_E_SUCCESS or UPNP_E_BAD_RESPONSE.
int ParseBody(HttpMessage *response, YDOM_Document **doc) {
  const MemSpan &entity = response->entity;
  const MemBuffer &raw = response->raw;
  if (entity.buf == nullptr || entity.length == 0) return UPNP_E_BAD_RESPONSE;
  int rc;
  if (raw.buf != nullptr && entity.length <= raw.length &&
      entity.buf == raw.buf + (raw.length - entity.length)) {
    rc = ydomParseBufferEx(entity.buf, doc);
  } else {
    char *copy = DupBytes(entity.buf, entity.length);
    if (copy == nullptr) return UPNP_E_BAD_RESPONSE;
    rc = ydomParseBufferEx(copy, doc);
    free(copy);
  }
  return rc == YDOM_SUCCESS ? UPNP_E_SUCCESS : UPNP_E_BAD_RESPONSE;
}

// A new document made of element: printed and parsed again.
// UPNP_E_SUCCESS, UPNP_E_OUTOF_MEMORY (printing failed) or
// UPNP_E_BAD_RESPONSE (parsing failed).
int CopyElement(YDOM_Node *element, YDOM_Document **out) {
  TextGuard printed;
  printed.text = ydomPrintNode(element);
  if (printed.text == nullptr) return UPNP_E_OUTOF_MEMORY;
  YDOM_Document *doc = nullptr;
  if (ydomParseBufferEx(printed.text, &doc) != YDOM_SUCCESS) return UPNP_E_BAD_RESPONSE;
  *out = doc;
  return UPNP_E_SUCCESS;
}

// The value of element's first child when that is text, else null (also
// for a null element).
const char *TextOf(YDOM_Node *element) {
  if (element == nullptr) return nullptr;
  YDOM_Node *child = ydomNode_getFirstChild(element);
  if (child == nullptr) return nullptr;
  const int type = ydomNode_getNodeType(child);
  if (type != YDOM_TEXT_NODE && type != YDOM_CDATA_SECTION_NODE) return nullptr;
  return ydomNode_getNodeValue(child);
}

// The first child of parent whose name matches name, or null.
YDOM_Node *ChildNamed(YDOM_Node *parent, const char *name) {
  for (YDOM_Node *c = ydomNode_getFirstChild(parent); c != nullptr; c = ydomNode_getNextSibling(c))
    if (SoapNameMatches(name, c)) return c;
  return nullptr;
}

// A fault's errorCode text as a number: decimal, after optional white
// space, as the standard conversion reads it.  Codes that are not positive
// (or do not fit an int) would read as success or as one of the library's
// own result codes, so they give 0: not a usable fault.
int ErrorCodeOf(const char *text) {
  if (text == nullptr) return 0;
  errno = 0;
  char *end = nullptr;
  const long value = strtol(text, &end, 10);
  if (end == text || errno == ERANGE || value <= 0 || value > INT_MAX) return 0;
  return static_cast<int>(value);
}

}  // namespace

bool SoapNameMatches(const char *name, YDOM_Node *element) {
  const char *node_name = ydomNode_getNodeName(element);
  if (node_name == nullptr || name == nullptr) return false;
  if (strcmp(node_name, name) == 0) return true;
  // A prefix, one ':' and the name.
  const char *colon = strchr(node_name, ':');
  if (colon == nullptr || colon == node_name) return false;
  return strcmp(colon + 1, name) == 0 && strchr(colon + 1, ':') == nullptr;
}

int SoapFindPath(const char *const *names, size_t count, YDOM_Node *start, YDOM_Node **node) {
  *node = nullptr;
  if (count == 0 || start == nullptr || !SoapNameMatches(names[0], start)) return UPNP_E_NOT_FOUND;
  YDOM_Node *found = start;
  for (size_t i = 1; i < count; ++i) {
    found = ChildNamed(found, names[i]);
    if (found == nullptr) return UPNP_E_NOT_FOUND;
  }
  *node = found;
  return UPNP_E_SUCCESS;
}

int SoapReadResponse(HttpMessage *response, int kind, const char *response_name, int *error_code,
                     YDOM_Document **doc, DOMString *text) {
  if (kind == SOAP_RESPONSE_ACTION)
    *doc = nullptr;
  else
    *text = nullptr;
  *error_code = 0;

  if (response->status_code != 200 && response->status_code != 500)
    return HttpBusyResult(response->status_code, UPNP_E_BAD_RESPONSE);
  if (!HasXmlContentType(response)) return UPNP_E_BAD_RESPONSE;
  DocumentGuard parsed;
  if (ParseBody(response, &parsed.doc) != UPNP_E_SUCCESS) return UPNP_E_BAD_RESPONSE;
  YDOM_Node *start = ydomNode_getFirstChild(&parsed.doc->n);
  if (start == nullptr) return UPNP_E_BAD_RESPONSE;

  YDOM_Node *found = nullptr;
  if (kind == SOAP_RESPONSE_ACTION) {
    const char *const path[] = {"Envelope", "Body", response_name};
    if (SoapFindPath(path, 3, start, &found) == UPNP_E_SUCCESS) {
      const int rc = CopyElement(found, doc);
      return rc == UPNP_E_SUCCESS ? RESPONSE_ACTION_OK : rc;
    }
  } else {
    const char *const path[] = {"Envelope", "Body", "QueryStateVariableResponse", "return"};
    bool answered = SoapFindPath(path, 4, start, &found) == UPNP_E_SUCCESS;
    // Some devices (GUPnP among them) name the value's element after the
    // variable instead of "return"; the value is the same.
    if (!answered && response_name != nullptr) {
      YDOM_Node *response_element = nullptr;
      if (SoapFindPath(path, 3, start, &response_element) == UPNP_E_SUCCESS) {
        found = ChildNamed(response_element, response_name);
        answered = found != nullptr;
      }
    }
    if (answered) {
      const char *value = TextOf(found);
      if (value == nullptr) return UPNP_E_BAD_RESPONSE;
      *text = ydomCloneDOMString(value);
      return *text != nullptr ? RESPONSE_VAR_OK : UPNP_E_OUTOF_MEMORY;
    }
  }

  // Not the answer: a fault, or nothing usable.
  const char *const fault_path[] = {"Envelope", "Body", "Fault", "detail", "UPnPError"};
  YDOM_Node *upnp_error = nullptr;
  if (SoapFindPath(fault_path, 5, start, &upnp_error) != UPNP_E_SUCCESS) return UPNP_E_BAD_RESPONSE;
  YDOM_Node *code_element = ChildNamed(upnp_error, "errorCode");
  if (code_element == nullptr) return UPNP_E_BAD_RESPONSE;
  const int code = ErrorCodeOf(TextOf(code_element));
  if (code == 0) return UPNP_E_BAD_RESPONSE;
  *error_code = code;
  if (code > 400) return code;

  if (kind == SOAP_RESPONSE_ACTION) {
    const int rc = CopyElement(upnp_error, doc);
    return rc == UPNP_E_SUCCESS ? RESPONSE_ACTION_FAULT : rc;
  }
  const char *description = TextOf(ChildNamed(upnp_error, "errorDescription"));
  if (description != nullptr) {
    *text = ydomCloneDOMString(description);
    if (*text == nullptr) return UPNP_E_OUTOF_MEMORY;
  }
  return RESPONSE_VAR_FAULT;
}
