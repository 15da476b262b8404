// Fuzz target: a NOTIFY request received by the control point.  The bytes
// are parsed as an HTTP request; a complete NOTIFY goes to GenaHandleNotify
// with a registered client holding one subscription, and the answer is
// written into a socket pair that is drained afterwards.
//
// Only a request carrying the subscription's publisher SID, whole and exact,
// may reach the callback, always with the local SID and a parsed document;
// every request gets exactly one status line back.
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/upnpapi.h"
#include "gena/client_subscription.h"
#include "gena/gena_notify_handler.h"
#include "genlib/net/http/httpparser.h"
#include "genlib/net/sock.h"
#include "parser_outcome.h"
#include "upnp.h"
#include "ydom.h"

namespace {

const char kLocalSid[] = "uuid:fuzz-local";
const char kPublisherSid[] = "uuid:fuzz-publisher";

int g_events = 0;

int Callback(int type, void *event, void *) {
  if (type != UPNP_EV_EVENT_RECEIVED) abort();
  auto *record = static_cast<EventRecord *>(event);
  if (std::strcmp(record->Sid, kLocalSid) != 0 || record->PropertySet == nullptr || record->Seq < 0)
    abort();
  ++g_events;
  return 0;
}

// The client handle with its one subscription, made directly in the table.
void RegisterClient() {
  HandleLock.Init();
  auto *info = static_cast<HandleInfo *>(std::calloc(1, sizeof(HandleInfo)));
  info->HType = HTYPE_CLIENT;
  info->Callback = Callback;
  LinkedList_init(&info->PendingSearches, nullptr, nullptr);
  ClientSubscription *sub = ClientSubscriptionNew();
  ClientSubscriptionSetSidText(sub, kLocalSid);
  ClientSubscriptionSetActualSidText(sub, kPublisherSid);
  ClientSubscriptionSetEventUrlText(sub, "http://127.0.0.1:1/event");
  sub->renewEventId = -1;
  info->ClientSubscriptions = sub;
  HandleTable[1] = info;
  ClientRegistered = 1;
}

// Everything the peer side of the pair can read now.
std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  UriSetHostResolver(FuzzResolver);
  // The debug log writes to standard output before it is opened.
  if (!freopen("/dev/null", "w", stdout)) return 0;
  RegisterClient();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  HttpParser p;
  HttpParserInitRequest(&p);
  const ParseStatus st = HttpParserAppend(&p, reinterpret_cast<const char *>(data), size);
  if (st == PS_COMPLETE && p.msg.method == HTTP_METHOD_NOTIFY) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) abort();
    SocketInfo info;
    SocketInfoInit(&info, pair[0]);
    const int before = g_events;
    GenaHandleNotify(&info, &p.msg);
    const std::string answer = Drain(pair[1]);
    close(pair[0]);
    close(pair[1]);
    if (answer.compare(0, 5, "HTTP/") != 0) abort();
    const size_t space = answer.find(' ');
    if (space == std::string::npos) abort();
    const int status = std::atoi(answer.c_str() + space + 1);
    // An event reached the application exactly when it was answered 200.
    if ((g_events != before) != (status == 200)) abort();
    if (status == 200) {
      MemSpan sid;
      if (HttpFindHeader(&p.msg, HEADER_SID, &sid) == nullptr ||
          sid.length != std::strlen(kPublisherSid) ||
          std::memcmp(sid.buf, kPublisherSid, sid.length) != 0)
        abort();
    } else if (status != 400 && status != 412) {
      abort();
    }
  }
  HttpMessageDestroy(&p.msg);
  return 0;
}
