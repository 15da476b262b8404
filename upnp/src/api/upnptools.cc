// upnptools.cc - URL resolution and the builders of action and property-set
// documents.
//
// None of these functions needs the library to be initialised or takes a
// lock: each works only on its arguments, so any thread may call them.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "genlib/net/uri/uri.h"
#include "upnp.h"
#include "ydom.h"

namespace {

// Room of the buffer an action text is formatted into; a text of this many
// characters or more is refused.
constexpr size_t kActionTextSize = 2000;

constexpr char kPropertySetText[] =
    "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"></e:propertyset>";
constexpr char kPropertyElementName[] = "e:property";

enum class ActionKind { kRequest, kResponse };

// Formats the empty action (or action response) element for name and type
// and parses it into *doc.  UPNP_E_SUCCESS; UPNP_E_OUTOF_MEMORY when the
// buffer cannot be had, the text reaches kActionTextSize characters or
// formatting fails, or the parser ran out of memory; UPNP_E_INVALID_DESC for
// any other parser failure (a name or type that makes the text malformed).
int MakeActionDocument(ActionKind kind, const char *name, const char *type, YDOM_Document **doc) {
  *doc = nullptr;
  char *text = static_cast<char *>(malloc(kActionTextSize));
  if (text == nullptr) return UPNP_E_OUTOF_MEMORY;
  const int n =
      kind == ActionKind::kRequest
          ? snprintf(text, kActionTextSize, "<u:%s xmlns:u=\"%s\">\r\n</u:%s>", name, type, name)
          : snprintf(text, kActionTextSize, "<u:%sResponse xmlns:u=\"%s\">\r\n</u:%sResponse>",
                     name, type, name);
  if (n < 0 || static_cast<size_t>(n) >= kActionTextSize) {
    free(text);
    return UPNP_E_OUTOF_MEMORY;
  }
  const int rc = ydomParseBufferEx(text, doc);
  free(text);
  if (rc == YDOM_SUCCESS) return UPNP_E_SUCCESS;
  *doc = nullptr;
  return rc == YDOM_ERR_NO_MEMORY ? UPNP_E_OUTOF_MEMORY : UPNP_E_INVALID_DESC;
}

// A new element name of doc holding a text child value (none when value is
// null), or null when the element cannot be made.  A failed text child
// leaves the element empty.
YDOM_Node *MakeValueElement(YDOM_Document *doc, const char *name, const char *value) {
  YDOM_Element *element = nullptr;
  if (ydomDocument_createElementEx(doc, name, &element) != YDOM_SUCCESS || element == nullptr)
    return nullptr;
  if (value != nullptr) {
    YDOM_Node *text = nullptr;
    if (ydomDocument_createTextNodeEx(doc, value, &text) == YDOM_SUCCESS && text != nullptr &&
        ydomNode_appendChild(&element->n, text) != YDOM_SUCCESS)
      ydomNode_free(text);
  }
  return &element->n;
}

// Appends child to parent, releasing child when it cannot be linked.
void AppendOrFree(YDOM_Node *parent, YDOM_Node *child) {
  if (child == nullptr) return;
  if (ydomNode_appendChild(parent, child) != YDOM_SUCCESS) ydomNode_free(child);
}

// Appends the argument name = value to the action element of doc (its first
// child).  DOM failures leave the document as it was.
void AppendArgument(YDOM_Document *doc, const char *name, const char *value) {
  YDOM_Node *action = ydomNode_getFirstChild(&doc->n);
  if (action == nullptr) return;
  AppendOrFree(action, MakeValueElement(doc, name, value));
}

// Appends one "e:property" element holding name = value to the root of the
// property set doc.  DOM failures leave the document as it was.
void AppendProperty(YDOM_Document *doc, const char *name, const char *value) {
  YDOM_Node *root = ydomNode_getFirstChild(&doc->n);
  if (root == nullptr) return;
  YDOM_Element *property = nullptr;
  if (ydomDocument_createElementEx(doc, kPropertyElementName, &property) != YDOM_SUCCESS ||
      property == nullptr)
    return;
  YDOM_Node *variable = MakeValueElement(doc, name, value);
  if (variable == nullptr) {
    ydomNode_free(&property->n);
    return;
  }
  AppendOrFree(&property->n, variable);
  AppendOrFree(root, &property->n);
}

// The count (name, value) pairs that follow name1 in args: name1 is the
// first name, then the list alternates value, name, value, ...  A pair whose
// name is null is skipped with its value.
template <typename Append>
void ForEachPair(YDOM_Document *doc, int count, const char *name1, va_list args, Append append) {
  for (int i = 0; i < count; ++i) {
    const char *name = i == 0 ? name1 : va_arg(args, const char *);
    const char *value = va_arg(args, const char *);
    if (name != nullptr) append(doc, name, value);
  }
}

YDOM_Document *MakeActionV(ActionKind kind, const char *actionName, const char *serviceType,
                           int count, const char *name1, va_list args) {
  if (actionName == nullptr || serviceType == nullptr) return nullptr;
  YDOM_Document *doc = nullptr;
  if (MakeActionDocument(kind, actionName, serviceType, &doc) != UPNP_E_SUCCESS) return nullptr;
  ForEachPair(doc, count, name1, args, AppendArgument);
  return doc;
}

int AddToAction(ActionKind kind, YDOM_Document **doc, const char *actionName,
                const char *serviceType, const char *argName, const char *argValue) {
  if (actionName == nullptr || serviceType == nullptr || doc == nullptr)
    return UPNP_E_INVALID_PARAM;
  if (*doc == nullptr) {
    const int rc = MakeActionDocument(kind, actionName, serviceType, doc);
    if (rc != UPNP_E_SUCCESS) return rc;
  }
  if (argName == nullptr) return UPNP_E_SUCCESS;
  AppendArgument(*doc, argName, argValue);
  return UPNP_E_SUCCESS;
}

}  // namespace

extern "C" int UpnpResolveURL(const char *baseUrl, const char *relUrl, char *absUrl) {
  if (relUrl == nullptr || absUrl == nullptr) return UPNP_E_INVALID_PARAM;
  char *resolved = ResolveRelativeUrl(baseUrl, relUrl);
  if (resolved == nullptr) return UPNP_E_INVALID_URL;
  strcpy(absUrl, resolved);
  free(resolved);
  return UPNP_E_SUCCESS;
}

extern "C" int UpnpResolveURL2(const char *baseUrl, const char *relUrl, char **absUrl) {
  if (relUrl == nullptr || absUrl == nullptr) return UPNP_E_INVALID_PARAM;
  *absUrl = ResolveRelativeUrl(baseUrl, relUrl);
  return *absUrl == nullptr ? UPNP_E_INVALID_URL : UPNP_E_SUCCESS;
}

extern "C" YDOM_Document *UpnpMakeAction(const char *actionName, const char *serviceType, int count,
                                         const char *name1, ...) {
  va_list args;
  va_start(args, name1);
  YDOM_Document *doc =
      MakeActionV(ActionKind::kRequest, actionName, serviceType, count, name1, args);
  va_end(args);
  return doc;
}

extern "C" YDOM_Document *UpnpMakeActionResponse(const char *actionName, const char *serviceType,
                                                 int count, const char *name1, ...) {
  va_list args;
  va_start(args, name1);
  YDOM_Document *doc =
      MakeActionV(ActionKind::kResponse, actionName, serviceType, count, name1, args);
  va_end(args);
  return doc;
}

extern "C" int UpnpAddToAction(YDOM_Document **actionDoc, const char *actionName,
                               const char *serviceType, const char *argName, const char *argValue) {
  return AddToAction(ActionKind::kRequest, actionDoc, actionName, serviceType, argName, argValue);
}

extern "C" int UpnpAddToActionResponse(YDOM_Document **response, const char *actionName,
                                       const char *serviceType, const char *argName,
                                       const char *argValue) {
  return AddToAction(ActionKind::kResponse, response, actionName, serviceType, argName, argValue);
}

extern "C" YDOM_Document *UpnpCreatePropertySet(int count, const char *name1, ...) {
  YDOM_Document *doc = nullptr;
  if (ydomParseBufferEx(kPropertySetText, &doc) != YDOM_SUCCESS) return nullptr;
  va_list args;
  va_start(args, name1);
  ForEachPair(doc, count, name1, args, AppendProperty);
  va_end(args);
  return doc;
}

extern "C" int UpnpAddToPropertySet(YDOM_Document **propertySet, const char *name,
                                    const char *value) {
  if (name == nullptr || propertySet == nullptr) return UPNP_E_INVALID_PARAM;
  if (*propertySet == nullptr) {
    if (ydomParseBufferEx(kPropertySetText, propertySet) != YDOM_SUCCESS) {
      *propertySet = nullptr;
      return UPNP_E_OUTOF_MEMORY;
    }
  }
  AppendProperty(*propertySet, name, value);
  return UPNP_E_SUCCESS;
}
