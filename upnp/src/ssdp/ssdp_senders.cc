// ssdp_senders.cc - the message batches of one device or service:
// advertisement, byebye and search replies.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "ssdp/ssdp_device.h"

namespace {

// Up to three composed texts, freed when the batch goes out of scope.
class Batch {
 public:
  Batch() = default;
  // Runs on the failure paths as well: when the second Add of a batch fails, the first text is
  // freed here without having been sent. The texts come from malloc, hence free.
  ~Batch() {
    for (int i = 0; i < count_; ++i) std::free(texts_[i]);
  }
  // A copy would hold the same pointers, and both destructors would free them.
  Batch(const Batch &) = delete;
  Batch &operator=(const Batch &) = delete;

  // Composes one message with the given USN format ("%s", "%s::%s" or
  // "%s::upnp:rootdevice") and arguments.  False when the USN does not fit
  // in SSDP_USN_SIZE - 1 characters or composing fails.
  bool Add(int kind, const char *ntOrSt, const char *usnFormat, const char *a, const char *b,
           const char *location, int duration, int family, int powerState, int sleepPeriod,
           int registrationState) {
    if (a == nullptr) return false;
    char usn[SSDP_USN_SIZE];
    // Formats with a single %s ignore the extra argument, so one call serves all three. A null b
    // becomes an empty text because %s must not be given null.
    const int n = std::snprintf(usn, sizeof usn, usnFormat, a, b != nullptr ? b : "");
    // snprintf returns the full length even when it had to cut the text, so 179 fits and 180 is
    // refused rather than sent truncated. A 41-character UDN with "::upnp:rootdevice" gives 41 +
    // 17 = 58.
    if (n < 0 || n >= SSDP_USN_SIZE) return false;
    char *text = nullptr;
    SsdpComposePacket(kind, ntOrSt, usn, location, duration, &text, family, powerState, sleepPeriod,
                      registrationState);
    // A null ntOrSt or location also ends here, because SsdpComposePacket then leaves the text
    // null.
    if (text == nullptr) return false;
    // There is no bounds check: a batch may take at most three successful calls, the size of
    // texts_. The largest batches in use are the root device ones, with root, UDN and type.
    texts_[count_++] = text;
    return true;
  }

  // The batch keeps its texts after sending; they are freed when it goes out of scope.
  int Send(const struct sockaddr_storage *dest) const {
    return SsdpSendPackets(dest, count_, texts_);
  }

 private:
  char *texts_[3] = {nullptr, nullptr, nullptr};
  int count_ = 0;
};

// The multicast destination of NOTIFYs for family.  An unknown family gives
// an empty destination, which makes the send fail.
void NotifyDestination(int family, const char *location, struct sockaddr_storage *dest) {
  // Clearing first leaves the family at 0 for an unknown one, and also zeroes the fields that the
  // branches below do not set.
  std::memset(dest, 0, sizeof *dest);
  if (family == AF_INET) {
    auto *in = reinterpret_cast<struct sockaddr_in *>(dest);
    in->sin_family = AF_INET;
    in->sin_port = htons(1900);
    inet_pton(AF_INET, "239.255.255.250", &in->sin_addr);
  } else if (family == AF_INET6) {
    auto *in6 = reinterpret_cast<struct sockaddr_in6 *>(dest);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(1900);
    // The same test chooses the HOST header in ComposeNotify, so the two must change together.
    inet_pton(AF_INET6, SsdpIsGlobalIpv6Location(location) ? "FF05::C" : "FF02::C",
              &in6->sin6_addr);
    // The FF02 group is link-local and exists on every interface, so the address needs an
    // interface index to be definite.
    in6->sin6_scope_id = ServerInterfaceIndex;
  } else {
    UPNP_LOG(LOG_CRITICAL, MOD_SSDP, "Invalid device address family.\n");
  }
}

// This value is sent as NT or ST and is repeated as the ending of kUsnRoot; the two texts must
// stay equal.
constexpr const char kRootDevice[] = "upnp:rootdevice";
// These are format strings for the snprintf in Batch::Add, which passes exactly two texts, so none
// may contain more than two %s.
constexpr const char kUsnPlain[] = "%s";
constexpr const char kUsnPair[] = "%s::%s";
constexpr const char kUsnRoot[] = "%s::upnp:rootdevice";

// The device NOTIFYs of one occasion (alive or byebye).
int DeviceNotify(int kind, const char *devType, int rootDev, const char *udn, const char *location,
                 int duration, int family, int powerState, int sleepPeriod, int registrationState) {
  struct sockaddr_storage dest;
  NotifyDestination(family, location, &dest);
  Batch batch;
  // Only a root device gets this extra message, which makes three for a root and two for an
  // embedded device.
  if (rootDev && !batch.Add(kind, kRootDevice, kUsnRoot, udn, nullptr, location, duration, family,
                            powerState, sleepPeriod, registrationState))
    return UPNP_E_OUTOF_MEMORY;
  if (kind == MSGTYPE_SHUTDOWN) UPNP_LOG(LOG_INFO, MOD_SSDP, "In function DeviceShutdown\n");
  // The first of the pair announces the bare UDN, with NT and USN equal. The second has the type
  // as NT: for UDN "uuid:1" and type "urn:x:device:Light:1" the USN is
  // "uuid:1::urn:x:device:Light:1".
  if (!batch.Add(kind, udn, kUsnPlain, udn, nullptr, location, duration, family, powerState,
                 sleepPeriod, registrationState) ||
      !batch.Add(kind, devType, kUsnPair, udn, devType, location, duration, family, powerState,
                 sleepPeriod, registrationState))
    return UPNP_E_OUTOF_MEMORY;
  // Reached only when every message was composed, so a device is never announced in part because
  // of a composing failure.
  return batch.Send(&dest);
}

// A service has a single message, with its type as NT and the UDN of its device in front of the
// type in the USN.
int ServiceNotify(int kind, const char *udn, const char *serviceType, const char *location,
                  int duration, int family, int powerState, int sleepPeriod,
                  int registrationState) {
  struct sockaddr_storage dest;
  NotifyDestination(family, location, &dest);
  Batch batch;
  if (!batch.Add(kind, serviceType, kUsnPair, udn, serviceType, location, duration, family,
                 powerState, sleepPeriod, registrationState))
    return UPNP_E_OUTOF_MEMORY;
  return batch.Send(&dest);
}

}  // namespace

int DeviceAdvertisement(const char *devType, int rootDev, const char *udn, const char *location,
                        int duration, int family, int powerState, int sleepPeriod,
                        int registrationState) {
  UPNP_LOG(LOG_INFO, MOD_SSDP, "In function DeviceAdvertisement\n");
  return DeviceNotify(MSGTYPE_ADVERTISEMENT, devType, rootDev, udn, location, duration, family,
                      powerState, sleepPeriod, registrationState);
}

// location matters for a byebye too: it selects the IPv6 group and fills the LOCATION header, and
// a null one makes composing fail.
int DeviceShutdown(const char *devType, int rootDev, const char *udn, const char *location,
                   int duration, int family, int powerState, int sleepPeriod,
                   int registrationState) {
  return DeviceNotify(MSGTYPE_SHUTDOWN, devType, rootDev, udn, location, duration, family,
                      powerState, sleepPeriod, registrationState);
}

int SsdpAdvertiseService(const char *udn, const char *serviceType, const char *location,
                         int duration, int family, int powerState, int sleepPeriod,
                         int registrationState) {
  return ServiceNotify(MSGTYPE_ADVERTISEMENT, udn, serviceType, location, duration, family,
                       powerState, sleepPeriod, registrationState);
}

int SsdpByebyeService(const char *udn, const char *serviceType, const char *location, int duration,
                      int family, int powerState, int sleepPeriod, int registrationState) {
  return ServiceNotify(MSGTYPE_SHUTDOWN, udn, serviceType, location, duration, family, powerState,
                       sleepPeriod, registrationState);
}

// Composes the same set as DeviceNotify, but as replies, and sends it to the searcher's own
// address and port instead of the multicast group. The family is only passed along, since
// ComposeReply does not use it.
int SsdpReplyDevice(const struct sockaddr_storage *dest, const char *devType, int rootDev,
                    const char *udn, const char *location, int duration, int powerState,
                    int sleepPeriod, int registrationState) {
  const int family = dest->ss_family;
  Batch batch;
  if (rootDev && !batch.Add(MSGTYPE_REPLY, kRootDevice, kUsnRoot, udn, nullptr, location, duration,
                            family, powerState, sleepPeriod, registrationState))
    return UPNP_E_OUTOF_MEMORY;
  if (!batch.Add(MSGTYPE_REPLY, udn, kUsnPlain, udn, nullptr, location, duration, family,
                 powerState, sleepPeriod, registrationState) ||
      !batch.Add(MSGTYPE_REPLY, devType, kUsnPair, udn, devType, location, duration, family,
                 powerState, sleepPeriod, registrationState))
    return UPNP_E_OUTOF_MEMORY;
  return batch.Send(dest);
}

// The type comes before the UDN here, the reverse of SsdpAdvertiseService and SsdpByebyeService.
// Both are plain texts, so the compiler does not notice a swap.
int SsdpReplyService(const struct sockaddr_storage *dest, const char *serviceType, const char *udn,
                     const char *location, int duration, int powerState, int sleepPeriod,
                     int registrationState) {
  Batch batch;
  if (!batch.Add(MSGTYPE_REPLY, serviceType, kUsnPair, udn, serviceType, location, duration,
                 dest->ss_family, powerState, sleepPeriod, registrationState))
    return UPNP_E_OUTOF_MEMORY;
  return batch.Send(dest);
}

int SsdpReplyOne(const struct sockaddr_storage *dest, const char *typeText, int rootDev,
                 const char *udn, const char *location, int duration, int byType, int powerState,
                 int sleepPeriod, int registrationState) {
  Batch batch;
  bool ok;
  // rootDev takes precedence over byType. typeText is read only in the byType branch, so it may be
  // null in the other two, whereas udn is needed in all of them.
  if (rootDev)
    ok = batch.Add(MSGTYPE_REPLY, kRootDevice, kUsnRoot, udn, nullptr, location, duration,
                   dest->ss_family, powerState, sleepPeriod, registrationState);
  else if (byType)
    ok = batch.Add(MSGTYPE_REPLY, typeText, kUsnPair, udn, typeText, location, duration,
                   dest->ss_family, powerState, sleepPeriod, registrationState);
  else
    ok = batch.Add(MSGTYPE_REPLY, udn, kUsnPlain, udn, nullptr, location, duration, dest->ss_family,
                   powerState, sleepPeriod, registrationState);
  if (!ok) return UPNP_E_OUTOF_MEMORY;
  return batch.Send(dest);
}
