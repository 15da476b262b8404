// ssdp_device.h - the device side of SSDP: advertisements, byebyes and
// answers to searches.
//
// AdvertiseAndReply walks the devices and services of a registered root
// device's description and sends, for each, the messages of the occasion:
// "ssdp:alive" NOTIFYs (advertisement), "ssdp:byebye" NOTIFYs (shutdown) or
// unicast HTTP-over-UDP responses to one M-SEARCH.  SsdpHandleSearch
// (ssdp_handlers.h) checks a received search and schedules its answer on
// SdkTimerThread after a random delay bounded by the request's MX.
//
// Threads: every function may run on any thread.  AdvertiseAndReply takes
// HandleLock for reading itself only to copy what its walk needs from the handle;
// it sends, and pauses between its two passes, without any lock, so a slow
// walk never holds up registration, subscriptions or search handling.  The
// senders and composers take no lock.
//
// Withdrawal: unregistration must have the last word on the network, so
// that control points do not see an alive after the byebyes.  It marks the
// device withdrawn under HandleLock held for writing (SsdpWalkWithdraw), which refuses
// every later alive or reply walk of the handle and ends a running one
// before its next pass, waits (holding no lock) until no such walk is still
// sending (SsdpWalkWaitIdle), and only then sends its byebyes.
#ifndef KORVANE_SSDP_SSDP_DEVICE_H
#define KORVANE_SSDP_SSDP_DEVICE_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "api/upnpapi.h"
#include "ssdp/ssdp_target.h"
#include "upnp.h"

// Kinds of message SsdpComposePacket builds.
enum SsdpMessageKind { MSGTYPE_SHUTDOWN = 0, MSGTYPE_ADVERTISEMENT = 1, MSGTYPE_REPLY = 2 };

// Size of the working copies of device type, UDN and service type in the
// walk (at most 99 characters are copied).
constexpr int SSDP_WORK_TEXT_SIZE = 100;
// Size of a USN buffer: a USN of 180 or more characters is not sent.
constexpr int SSDP_USN_SIZE = 180;

// The answer to one search, waiting on the timer.  Heap record (malloc)
// owned by the reply job; released with SsdpFreeSearchReply.
struct SsdpSearchReplyRecord {
  int handle;                           // the device handle found for the search
  struct sockaddr_storage destination;  // the searcher, as received
  SsdpTarget target;                    // the parsed ST value
  uint64_t entry;                       // its entry among the waiting replies; 0: none
};

// Largest MX honoured for the reply delay: a larger value is taken as this
// one, as a device should (a searcher with a longer MX still hears every
// answer within it), so that no answer waits more than 3 seconds.
constexpr int SSDP_MAX_SEARCH_MX = 5;
// Most search replies waiting on the timer at once, and of them for one
// searcher address.  A search repeated from the same address and port with
// the same ST while the first waits is answered by that one.  A search
// beyond the bound of its searcher is dropped; one that finds the table
// full displaces the newest reply of the searcher with the most waiting
// when that one has at least two more than the newcomer's, else it is
// dropped.  Drops are counted in the log.
constexpr int SSDP_MAX_PENDING_SEARCH_REPLIES = 1000;
constexpr int SSDP_MAX_PENDING_SEARCH_REPLIES_PER_SEARCHER = 32;

// Counters of the search replies since the process started.
struct SsdpSearchReplyStats {
  int pending;                   // replies waiting on the timer
  int highWater;                 // most replies pending at once
  unsigned long long accepted;   // searches given a reply of their own (scheduled)
  unsigned long long dropped;    // searches dropped: their searcher's bound, or a full table
  unsigned long long folded;     // repeated searches answered by the reply already waiting
  unsigned long long displaced;  // replies taken back to make room for a lighter searcher
};
void SsdpGetSearchReplyStats(SsdpSearchReplyStats *out);

// Walks the devices and services of handle's description.  AdFlag 1 sends
// alive NOTIFYs with max-age maxAge, AdFlag 0 answers a search of kind
// (SsdpTargetKind) to destination with the handle's AdvertMaxAge, any other
// value sends byebye NOTIFYs.  searchDeviceType, searchUdn and
// searchServiceType are the parts of the search target (used only with
// AdFlag 0; may be null otherwise).  NOTIFYs are sent twice, in two passes
// 100 ms apart.  Returns UPNP_E_SUCCESS (failed sends do not change it);
// UPNP_E_INVALID_HANDLE when handle is not a device handle, or, for an alive
// or reply walk, when the device is being withdrawn; UPNP_E_OUTOF_MEMORY
// when the copy of the description cannot be made (nothing is sent).
int AdvertiseAndReply(int AdFlag, UpnpHandle handle, int kind,
                      const struct sockaddr_storage *destination, const char *searchDeviceType,
                      const char *searchUdn, const char *searchServiceType, int maxAge)
    EXCLUDES(HandleLock);

// The walks of each device handle that announce it (alive and reply
// walks), for the withdrawal rule of the file comment.  Their state lives
// with the handle slot and is guarded by a mutex of its own, always taken
// after HandleLock.
//
// Called by AdvertiseAndReply under HandleLock: counts a walk of handle as
// running and returns true, or returns false when handle is withdrawn.
bool SsdpWalkBegin(int handle) REQUIRES_SHARED(HandleLock);
// Called by AdvertiseAndReply without a lock when the walk is over.
void SsdpWalkEnd(int handle);
// True when handle has been withdrawn (any lock state).
bool SsdpWalkWithdrawn(int handle);
// Marks handle withdrawn.
void SsdpWalkWithdraw(int handle) REQUIRES(HandleLock);
// Waits until no walk of handle counted by SsdpWalkBegin is running.  The
// caller holds no lock: the walks it waits for take none while sending.
void SsdpWalkWaitIdle(int handle) EXCLUDES(HandleLock);
// Gives handle a fresh state (not withdrawn, no walk): for a newly
// registered handle, and for one whose record is gone.
void SsdpWalkReset(int handle) REQUIRES(HandleLock);

// The pause between the two passes of an advertisement or a shutdown (100
// ms).  SsdpSetPassPause replaces it (null restores the default); tests use
// it to hold a walk in the middle of its work.  It runs without any lock.
using SsdpPassPauseFunction = void (*)();
void SsdpSetPassPause(SsdpPassPauseFunction pause);

// Outcome of SsdpMatchType.
enum SsdpTypeMatch {
  SSDP_TYPE_NO_MATCH = 0,  // other type, or a newer version than the own one
  SSDP_TYPE_SAME = 1,      // same type and version: answer with DescURL
  SSDP_TYPE_OLDER = 2      // same type, older version requested: answer with LegacyDescURL
};

// Compares a requested type text (from the ST header) with a device's or
// service's own type, both "...:<name>:<version>".  The texts before and
// including their last ":" must be equal ignoring ASCII case; the versions
// are the decimal numbers after it.  Null texts do not match.
int SsdpMatchType(const char *requested, const char *own);

// True when url holds a bracketed IPv6 literal that is not link-local
// (fe80::/10).  A URL without brackets, or whose bracketed text is not an
// IPv6 address, gives false.
bool SsdpIsGlobalIpv6Location(const char *url);

// The senders.  Each composes all of its messages first and sends nothing
// when one cannot be composed (UPNP_E_OUTOF_MEMORY, also for a USN of
// SSDP_USN_SIZE characters or more); otherwise it sends them with one
// SsdpSendPackets call and returns its result.  NOTIFYs go to the SSDP
// multicast group of family.
int DeviceAdvertisement(const char *devType, int rootDev, const char *udn, const char *location,
                        int duration, int family, int powerState, int sleepPeriod,
                        int registrationState);
int DeviceShutdown(const char *devType, int rootDev, const char *udn, const char *location,
                   int duration, int family, int powerState, int sleepPeriod,
                   int registrationState);
int SsdpAdvertiseService(const char *udn, const char *serviceType, const char *location,
                         int duration, int family, int powerState, int sleepPeriod,
                         int registrationState);
int SsdpByebyeService(const char *udn, const char *serviceType, const char *location, int duration,
                      int family, int powerState, int sleepPeriod, int registrationState);
int SsdpReplyDevice(const struct sockaddr_storage *dest, const char *devType, int rootDev,
                    const char *udn, const char *location, int duration, int powerState,
                    int sleepPeriod, int registrationState);
int SsdpReplyService(const struct sockaddr_storage *dest, const char *serviceType, const char *udn,
                     const char *location, int duration, int powerState, int sleepPeriod,
                     int registrationState);
// One reply: ST "upnp:rootdevice" when rootDev, else ST typeText with USN
// "udn::typeText" when byType, else ST and USN udn.
int SsdpReplyOne(const struct sockaddr_storage *dest, const char *typeText, int rootDev,
                 const char *udn, const char *location, int duration, int byType, int powerState,
                 int sleepPeriod, int registrationState);

// Composes one message of kind (SsdpMessageKind) into *out, a malloc'ed
// text the caller frees, or sets *out to null when composing fails.  The
// low-power headers follow only when powerState is greater than 0.
void SsdpComposePacket(int kind, const char *ntOrSt, const char *usn, const char *location,
                       int duration, char **out, int family, int powerState, int sleepPeriod,
                       int registrationState);

// Sends count texts, each as one datagram in order, from a fresh UDP socket
// to dest, with ServerIpAddress as the outgoing multicast interface and a
// multicast TTL of 4.  Only IPv4 destinations are sent to.  Returns
// UPNP_E_SUCCESS, UPNP_E_OUTOF_SOCKET (no socket), UPNP_E_NETWORK_ERROR (not
// IPv4) or UPNP_E_SOCKET_WRITE (a send failed; the rest are not sent).
int SsdpSendPackets(const struct sockaddr_storage *dest, int count, char *const *texts);

// Timer job: AdvertiseAndReply(0, ...) with the record's fields, unless its
// entry was displaced meanwhile, then frees the record.
void SsdpSearchReplyJob(void *record);
// Release function of the reply job: frees the record and takes its entry
// out of the waiting replies.
void SsdpFreeSearchReply(void *record);

// The delay in seconds before a search with MX value mx is answered: a
// random number from 0 to m - 1, where m is mx (at most SSDP_MAX_SEARCH_MX)
// less a tenth of it (at least 1 less when it is 2 or more), and never below
// 1.  So no answer waits more than 3 seconds.
int SsdpSearchReplyDelay(long long mx);

// Test hook: every search reply scheduled from now on is due after seconds
// instead of SsdpSearchReplyDelay (a negative value restores that), so that
// a test sees replies wait for as long as it needs.
void SsdpSetSearchReplyDelayOverride(int seconds);

// True when a search from searcher may be answered: searcher is an IPv4
// address inside the subnet of the local interface that carries serverIp (a
// dotted IPv4 text).  When that interface's netmask cannot be read only
// serverIp itself passes.  Answers to anyone else would let a remote sender
// aim the replies at a third party.  (LocalSubnetAllowsV4 in
// genlib/net/subnet.h.)
bool SsdpSearcherAllowed(const struct sockaddr_storage *searcher, const char *serverIp);

#endif  // KORVANE_SSDP_SSDP_DEVICE_H
