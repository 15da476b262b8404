// ssdp_ctrlpt_handler.cc - advertisements and search responses as the
// control point receives them.
//
// SSDP reception hands every NOTIFY and every response to an M-SEARCH that
// passed its checks to SsdpHandleCtrlptMessage.  The message comes from any
// sender on the network: every text taken from it is cut to the fields of
// DiscoveryRecord, and each result is one fixed-size job of RecvThreadPool,
// whose queue limit bounds what a flood of responses can hold.
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "api/upnpapi.h"
#include "genlib/net/http/httpparser.h"
#include "ssdp/ssdp_ctrlpt.h"
#include "ssdp/ssdp_handlers.h"
#include "ssdp/ssdp_search_record.h"
#include "ssdp/ssdp_server.h"
#include "ssdp/ssdp_target.h"
#include "thread_pool.h"

namespace {

// Copies the value of a header into field (size bytes), cut to size - 1
// characters and terminated; empty when the header is absent.  True when
// it is present.
bool CopyHeader(HttpMessage *message, int id, char *field, size_t size) {
  MemSpan value;
  if (HttpFindHeader(message, id, &value) == nullptr) {
    field[0] = '\0';
    return false;
  }
  const size_t n = std::min(value.length, size - 1);
  if (n > 0) std::memcpy(field, value.buf, n);
  field[n] = '\0';
  return true;
}

// The value of a header as a terminated text, for the target parsers.  A
// datagram holds fewer than SSDP_BUFFER_SIZE bytes, so every value of one
// fits; a longer value (not from a datagram) counts as absent.
struct HeaderText {
  char text[SSDP_BUFFER_SIZE];
  bool present = false;

  HeaderText(HttpMessage *message, int id) {
    MemSpan value;
    if (HttpFindHeader(message, id, &value) == nullptr || value.length >= sizeof text) {
      text[0] = '\0';
      return;
    }
    if (value.length > 0) std::memcpy(text, value.buf, value.length);
    text[value.length] = '\0';
    present = true;
  }
};

// True when a response with this ST value (of kind stKind) answers search.
bool Answers(const SsdpSearchRecord *search, const char *st, int stKind) {
  switch (search->targetKind) {
    case TARGET_ALL:
      return true;
    case TARGET_ROOT_DEVICE:
      return stKind == TARGET_ROOT_DEVICE;
    case TARGET_UDN:
      return std::strncmp(search->searchTarget, st, std::strlen(st)) == 0;
    case TARGET_DEVICE_TYPE:
    case TARGET_SERVICE_TYPE:
      return std::strncmp(search->searchTarget, st,
                          std::min(std::strlen(search->searchTarget), std::strlen(st))) == 0;
    default:
      return false;
  }
}

// Queues one SsdpDeliverSearchResult job per pending search the response
// answers.  A result that cannot be allocated or queued is dropped.
void DispatchSearchResponse(const DiscoveryRecord &record, const char *st, int stKind) {
  HandleReadGuard lock;
  int handle = -1;
  HandleInfo *client = nullptr;
  if (FindClientHandle(&handle, &client) != HTYPE_CLIENT) return;
  LinkedList *searches = &client->PendingSearches;
  for (ListNode *node = LinkedList_head(searches); node != nullptr;
       node = LinkedList_next(searches, node)) {
    const auto *search = static_cast<const SsdpSearchRecord *>(node->item);
    if (!Answers(search, st, stKind)) continue;
    auto *result =
        static_cast<SsdpSearchResultRecord *>(std::malloc(sizeof(SsdpSearchResultRecord)));
    if (result == nullptr) continue;
    result->param = record;
    result->cookie = search->cookie;
    result->callback = client->Callback;
    PoolJob job;
    PoolJobInit(&job, SsdpDeliverSearchResult, result);
    PoolJobSetFreeFunc(&job, std::free);
    PoolJobSetPriority(&job, PRIORITY_MED);
    if (ThreadPoolSubmit(&RecvThreadPool, &job, nullptr) != 0) std::free(result);
  }
}

}  // namespace

void SsdpHandleCtrlptMessage(HttpMessage *message, const struct sockaddr_storage *sender) {
  if (message == nullptr || sender == nullptr) return;
  UpnpEventCallback callback = nullptr;
  void *callbackData = nullptr;
  {
    HandleReadGuard lock;
    int handle = -1;
    HandleInfo *client = nullptr;
    if (FindClientHandle(&handle, &client) != HTYPE_CLIENT) return;
    callback = client->Callback;
    callbackData = client->CallbackData;
  }

  DiscoveryRecord record;
  std::memset(&record, 0, sizeof record);
  record.ErrCode = 0;
  record.MaxAge = -1;
  MemSpan value;
  if (HttpFindHeader(message, HEADER_CACHE_CONTROL, &value) != nullptr) {
    int maxAge = -1;
    if (HttpMatchString(value.buf, value.length, "%imax-age = %d%0", &maxAge) != PS_OK) return;
    record.MaxAge = maxAge;
  }
  CopyHeader(message, HEADER_DATE, record.Date, sizeof record.Date);
  std::memcpy(&record.SourceAddress, sender, sizeof record.SourceAddress);
  CopyHeader(message, HEADER_EXT, record.Ext, sizeof record.Ext);
  CopyHeader(message, HEADER_LOCATION, record.Location, sizeof record.Location);
  if (!CopyHeader(message, HEADER_SERVER, record.Server, sizeof record.Server))
    CopyHeader(message, HEADER_USER_AGENT, record.Server, sizeof record.Server);

  SsdpTarget target;
  std::memset(&target, 0, sizeof target);
  bool ntUnderstood = false;
  bool usnUnderstood = false;
  {
    const HeaderText nt(message, HEADER_NT);
    if (nt.present) ntUnderstood = SsdpParseTarget(nt.text, &target) == 0;
  }
  {
    const HeaderText usn(message, HEADER_USN);
    if (usn.present) usnUnderstood = SsdpParseUniqueName(usn.text, &target) == 0;
  }
  if (ntUnderstood || usnUnderstood) {
    static_assert(sizeof record.DeviceUdn == sizeof target.udn, "field sizes agree");
    std::memcpy(record.DeviceUdn, target.udn, sizeof record.DeviceUdn);
    std::memcpy(record.DeviceType, target.deviceType, sizeof record.DeviceType);
    std::memcpy(record.ServiceType, target.serviceType, sizeof record.ServiceType);
    record.DeviceUdn[sizeof record.DeviceUdn - 1] = '\0';
    record.DeviceType[sizeof record.DeviceType - 1] = '\0';
    record.ServiceType[sizeof record.ServiceType - 1] = '\0';
  }

  if (!message->is_request) {
    const HeaderText st(message, HEADER_ST);
    bool stUnderstood = false;
    if (st.present) stUnderstood = SsdpParseTarget(st.text, &target) == 0;
    if (message->status_code != 200 || record.MaxAge <= 0 || record.Location[0] == '\0' ||
        !usnUnderstood || !stUnderstood)
      return;
    DispatchSearchResponse(record, st.text, target.targetKind);
    return;
  }

  MemSpan nts;
  if (HttpFindHeader(message, HEADER_NTS, &nts) == nullptr) return;
  const auto ntsIs = [&nts](const char *text) {
    const size_t n = std::strlen(text);
    return nts.length == n && std::memcmp(nts.buf, text, n) == 0;
  };
  if (!ntUnderstood || !usnUnderstood) return;
  if (ntsIs("ssdp:byebye")) {
    callback(UPNP_EV_ADVERTISEMENT_BYEBYE, &record, callbackData);
  } else if (ntsIs("ssdp:alive")) {
    if (record.Location[0] != '\0' && record.MaxAge > 0)
      callback(UPNP_EV_ADVERTISEMENT_ALIVE, &record, callbackData);
  }
}
