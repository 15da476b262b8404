// miniserver_connection.cc - one accepted connection: read, dispatch, close.
#include <sys/socket.h>

#include <atomic>

#include "api/upnpdebug.h"
#include "genlib/miniserver/miniserver.h"
#include "genlib/miniserver/miniserver_internal.h"
#include "genlib/net/http/httpparser.h"
#include "genlib/net/http/httpreadwrite.h"
#include "upnp.h"

namespace {

constexpr int kDefaultRequestTimeout = 30;
constexpr int kInternalServerError = 500;
constexpr int kBadRequest = 400;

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

void MiniServerHandleConnection(void *arg) {
  ConnectionArgs *args = static_cast<ConnectionArgs *>(arg);
  const int sock = args->sock;
  UPNP_LOG(LOG_INFO, MOD_MSERV, "miniserver %d: READING\n", sock);

  SocketInfo info;
  SocketInfoInitWithPeer(&info, sock, &args->peer);
  args->sock = -1;  // info owns the socket now

  HttpParser parser;
  int http_error = kBadRequest;
  int timeout = MiniServerRequestTimeout();
  int status;
  const int ret = http_RecvMessage(&info, &parser, HTTP_METHOD_UNKNOWN, &timeout, &http_error);
  if (ret == UPNP_E_SUCCESS) {
    UPNP_LOG(LOG_INFO, MOD_MSERV, "miniserver %d: PROCESSING...\n", sock);
    status = MiniServerDispatch(&parser, &info);
  } else {
    status = http_error;
  }
  if (status > 0) {
    int major = parser.msg.major_version;
    int minor = parser.msg.minor_version;
    if (major == 0 && minor == 0) {  // the request line was never parsed
      major = 1;
      minor = 1;
    }
    HttpSendStatusResponse(&info, status, major, minor);
  }
  SocketInfoClose(&info, SHUT_RDWR);
  HttpMessageDestroy(&parser.msg);
  delete args;
  UPNP_LOG(LOG_INFO, MOD_MSERV, "miniserver %d: COMPLETE\n", sock);
}
