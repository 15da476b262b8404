// miniserver_connection.cc - the handler slots, dispatch by method, and the
// job that serves one complete request handed over by the loop.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "api/upnpdebug.h"
#include "genlib/miniserver/miniserver.h"
#include "genlib/miniserver/miniserver_intake.h"
#include "genlib/miniserver/miniserver_internal.h"
#include "genlib/net/http/httpparser.h"
#include "genlib/net/http/httpreadwrite.h"
#include "upnp.h"

namespace {

constexpr int kDefaultRequestTimeout = 30;
constexpr int kInternalServerError = 500;

std::atomic<MiniServerHandler> g_get_handler{nullptr};
std::atomic<MiniServerHandler> g_soap_handler{nullptr};
std::atomic<MiniServerHandler> g_gena_handler{nullptr};
std::atomic<int> g_request_timeout{kDefaultRequestTimeout};

}  // namespace

void MiniServerSetGetHandler(MiniServerHandler handler) { g_get_handler.store(handler); }
void MiniServerSetSoapHandler(MiniServerHandler handler) { g_soap_handler.store(handler); }
void MiniServerSetGenaHandler(MiniServerHandler handler) { g_gena_handler.store(handler); }

int MiniServerRequestTimeout() { return g_request_timeout.load(); }

void MiniServerSetRequestTimeout(int seconds) {
  g_request_timeout.store(seconds < 1 ? kDefaultRequestTimeout : seconds);
}

int MiniServerDispatch(HttpParser *parser, SocketInfo *info) {
  HttpMessage *request = &parser->msg;
  MiniServerHandler handler = nullptr;
  switch (request->method) {
    case HTTP_METHOD_MPOST:
    case HTTP_METHOD_SOAPPOST:
      handler = g_soap_handler.load();
      break;
    case HTTP_METHOD_SUBSCRIBE:
    case HTTP_METHOD_UNSUBSCRIBE:
    case HTTP_METHOD_NOTIFY:
      UPNP_LOG(LOG_INFO, MOD_MSERV, "miniserver %d: got GENA msg\n", info->socket);
      handler = g_gena_handler.load();
      break;
    case HTTP_METHOD_POST:
    case HTTP_METHOD_GET:
    case HTTP_METHOD_HEAD:
    case HTTP_METHOD_SIMPLEGET:
      handler = g_get_handler.load();
      break;
    default:  // M-SEARCH over TCP, unknown methods
      break;
  }
  if (handler == nullptr) return kInternalServerError;
  handler(parser, request, info);
  return 0;
}

void MiniServerServeRequest(void *arg) {
  MiniServerNoteJobStarted();
  IntakeConnection *c = static_cast<IntakeConnection *>(arg);
  const int sock = c->sock;
  SocketInfo info;
  SocketInfoInitWithPeer(&info, sock, &c->peer);
  c->sock = -1;  // info owns the socket now

  HttpParser *parser = &c->parser;
  UPNP_LOG(LOG_INFO, MOD_HTTP, "<<< (RECVD) <<<\n%s\n-----------------\n",
           parser->msg.raw.buf != nullptr ? parser->msg.raw.buf : "");
  HttpPrintMessage(&parser->msg);
  UPNP_LOG(LOG_INFO, MOD_MSERV, "miniserver %d: PROCESSING...\n", sock);
  const int status = MiniServerDispatch(parser, &info);
  if (status > 0) {
    HttpSendStatusResponse(&info, status, parser->msg.major_version, parser->msg.minor_version);
  }
  SocketInfoClose(&info, SHUT_RDWR);
  HttpMessageDestroy(&parser->msg);
  delete c;
  UPNP_LOG(LOG_INFO, MOD_MSERV, "miniserver %d: COMPLETE\n", sock);
}

void MiniServerReleaseRequest(void *arg) {
  MiniServerNoteJobStarted();
  IntakeConnection *c = static_cast<IntakeConnection *>(arg);
  if (c->sock >= 0) close(c->sock);
  HttpMessageDestroy(&c->parser.msg);
  delete c;
}
