// Fuzz target: a received SOAP control request after the service lookup.
// The bytes are parsed as an HTTP request; a complete one goes through the
// SOAPACTION (and M-POST MAN) split, the body parse and the envelope checks,
// and an accepted action or query through the application step with a
// callback that answers, so that the action element's print and re-parse and
// the answers run too.  The answers are written on a closed socket.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "genlib/net/http/httpparser.h"
#include "genlib/net/parsetools.h"
#include "parser_outcome.h"
#include "soap/soap_device.h"
#include "upnp.h"
#include "ydom.h"

namespace {

int Answer(int event_type, void *event, void *) {
  if (event_type == UPNP_EV_ACTION_REQUEST) {
    auto *r = static_cast<ActionRequestRecord *>(event);
    r->ActionResult = UpnpMakeActionResponse(r->RequestedAction, "urn:x:1", 1, "a", "1");
  } else if (event_type == UPNP_EV_VAR_REQUEST) {
    auto *r = static_cast<StateVarRequestRecord *>(event);
    r->CurrentVal = ydomCloneDOMString(r->StateVarName);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  UriSetHostResolver(FuzzResolver);
  // The debug log writes to standard output before it is opened.
  if (!freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  HttpParser p;
  HttpParserInitRequest(&p);
  ParseStatus st = HttpParserAppend(&p, reinterpret_cast<const char *>(data), size);
  if (st == PS_COMPLETE &&
      (p.msg.method == HTTP_METHOD_SOAPPOST || p.msg.method == HTTP_METHOD_MPOST)) {
    SoapRequestInfo info;
    memset(&info, 0, sizeof info);
    strcpy(info.service_type, "urn:schemas-upnp-org:service:SwitchPower:1");
    strcpy(info.dev_udn, "uuid:fuzz");
    strcpy(info.service_id, "urn:upnp-org:serviceId:SwitchPower.1");
    info.callback = Answer;
    HasXmlContentType(&p.msg);
    if (SoapGetRequestedAction(&p.msg, &info) == SOAP_STEP_OK) {
      char *body = DupBytes(p.msg.entity.buf != nullptr ? p.msg.entity.buf : "",
                            p.msg.entity.buf != nullptr ? p.msg.entity.length : 0);
      YDOM_Document *doc = nullptr;
      YDOM_Node *target = nullptr;
      if (body != nullptr && ydomParseBufferEx(body, &doc) == YDOM_SUCCESS &&
          SoapCheckBody(&info, doc, &target) == SOAP_STEP_OK) {
        SocketInfo closed;
        SocketInfoInit(&closed, -1);
        if (info.action_name.buf != nullptr)
          SoapHandleAction(&closed, &p.msg, &info, target);
        else
          SoapHandleVarQuery(&closed, &p.msg, &info, target);
      }
      ydomDocument_free(doc);
      free(body);
    }
  }
  HttpMessageDestroy(&p.msg);
  return 0;
}
