// upnpapi.h - the process-wide state of the library and its handle table.
//
// Everything here lives from UpnpInit to UpnpFinish unless a comment says
// otherwise.  Locking rules:
//   - HandleLock (a read-write lock) guards HandleTable, every HandleInfo and
//     everything hanging from it, and the registration flags.  Registration,
//     unregistration, the setters and every path that changes a HandleInfo
//     take it for writing; lookups take it for reading.  Nobody holds it
//     while an application callback runs or while an exchange is on the
//     network.  Always take it through the scoped guards HandleReadGuard and
//     HandleWriteGuard, which trace it in the log.
//   - SubscribeMutex guards the client's subscription records and is always
//     taken before HandleLock.
//   - UuidMutex serialises UUID generation.
//   - The handle-table functions below never lock by themselves: their
//     callers hold HandleLock.
// The rules are written into the declarations (thread_annotations.h), so a
// clang build checks them.
#ifndef KORVANE_SDK_UPNPAPI_H
#define KORVANE_SDK_UPNPAPI_H

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "api/handle_lock.h"
#include "genlib/service_table/service_table.h"
#include "linked_list.h"
#include "mutex_guard.h"
#include "thread_annotations.h"
#include "thread_pool.h"
#include "timer_thread.h"
#include "upnp.h"
#include "ydom.h"

struct ClientSubscription;

// Number of slots of HandleTable; slot 0 is never used, so the valid handles
// are 1 to NUM_HANDLES - 1.
constexpr int NUM_HANDLES = 200;

// Kinds of handle, as GetHandleInfo returns them.
enum HandleType { HTYPE_INVALID = -1, HTYPE_CLIENT = 0, HTYPE_DEVICE = 1 };

// Default of MaxContentLength, bytes.
constexpr size_t DEFAULT_MAX_CONTENT_LENGTH = 16000;
// Largest content length UpnpSetContentLength accepts, bytes.
constexpr size_t MAX_SETTABLE_CONTENT_LENGTH = 32000;

// Size of each of the three pools (MiniServer, Recv, Send): workers at
// most and at least, and jobs waiting at most before a new one is refused.
constexpr int SDK_POOL_MAX_WORKERS = 12;
constexpr int SDK_POOL_MIN_WORKERS = 2;
constexpr int SDK_POOL_MAX_PENDING_JOBS = 100;

// One registered handle, heap-allocated, owned by HandleTable from
// registration to unregistration (or UpnpFinish).  A field documented for one
// kind has no meaning for the other.  Every field is under HandleLock.
#define KORVANE_HANDLE_FIELD GUARDED_BY(HandleLock)
struct HandleInfo {
  int HType KORVANE_HANDLE_FIELD;                   // HTYPE_CLIENT or HTYPE_DEVICE
  UpnpEventCallback Callback KORVANE_HANDLE_FIELD;  // where the handle's events go
  void *CallbackData KORVANE_HANDLE_FIELD;          // passed back unchanged to Callback
  int DescAliasInstalled KORVANE_HANDLE_FIELD;      // device: description published under an alias
  char DescURL[UPNP_LINE_SIZE] KORVANE_HANDLE_FIELD;        // device: absolute description URL
  char LegacyDescURL[UPNP_LINE_SIZE] KORVANE_HANDLE_FIELD;  // device: URL for legacy control points
  int AdvertMaxAge KORVANE_HANDLE_FIELD;  // device: advertisement max-age, s (0 for the client)
  int PowerState KORVANE_HANDLE_FIELD;    // device: low-power advertisement values
  int SleepPeriod KORVANE_HANDLE_FIELD;
  int RegistrationState KORVANE_HANDLE_FIELD;
  YDOM_Document *DescriptionDoc KORVANE_HANDLE_FIELD;     // device, owned: the parsed description
  YDOM_NodeList *DeviceNodes KORVANE_HANDLE_FIELD;        // device, owned: every "device" element
  YDOM_NodeList *ServiceListNodes KORVANE_HANDLE_FIELD;   // device, owned: every "serviceList"
  struct ServiceTable ServiceTable KORVANE_HANDLE_FIELD;  // device: the services of the description
  int MaxSubscriptions KORVANE_HANDLE_FIELD;        // device: subscribers per service, -1 unlimited
  int MaxSubscriptionTimeOut KORVANE_HANDLE_FIELD;  // device: longest time-out granted, s, -1: none
  int AddressFamily KORVANE_HANDLE_FIELD;           // device: AF_INET or AF_INET6
  ClientSubscription *ClientSubscriptions KORVANE_HANDLE_FIELD;  // client: first subscription
  LinkedList PendingSearches KORVANE_HANDLE_FIELD;  // both kinds initialise it; client's searches
};
#undef KORVANE_HANDLE_FIELD

// ---------------------------------------------------------------------------
// Global SDK state.
// ---------------------------------------------------------------------------

// 1 while the library is initialised, 0 otherwise.
extern std::atomic<int> UpnpSdkInit;
// Serialises UpnpInit; statically initialised, never destroyed.
extern PthreadMutex SdkInitMutex ACQUIRED_BEFORE(HandleLock);
// Created with HandleLock and destroyed with it.  Ordered before HandleLock;
// it guards nothing at present: the client's subscription records are under
// HandleLock (gena/client_subscription.h).
extern PthreadMutex SubscribeMutex ACQUIRED_BEFORE(HandleLock);
// UuidMutex is owned by the identifier module (identifiers/uuid.h), which
// initialises it statically.

// The registered handles by number; null for a free slot.  Each record is
// owned by its slot.
extern HandleInfo *HandleTable[NUM_HANDLES] GUARDED_BY(HandleLock);

// Dotted IPv4 text of the local address (at most 21 characters).
extern char ServerIpAddress[UPNP_ADDRESS_SIZE];
// IPv6 address texts; nothing fills them, the library serves IPv4 only.
extern char ServerIpv6LinkLocal[65];
extern char ServerIpv6Global[65];
// Index of the serving interface; stays all bits set.
extern uint32_t ServerInterfaceIndex;
// Local HTTP ports: the port given to UpnpInit, then the ones bound.
extern uint16_t ServerPortV4;
extern uint16_t ServerPortV6;
// Largest content length accepted in a received HTTP message; 0: no limit.
extern std::atomic<size_t> MaxContentLength;
// Registration flags.
extern int Ipv4DeviceRegistered GUARDED_BY(HandleLock);
extern int Ipv6DeviceRegistered GUARDED_BY(HandleLock);
extern int ClientRegistered GUARDED_BY(HandleLock);

// The three pools and the timer (whose thread runs on SendThreadPool).
extern ThreadPool SendThreadPool;
extern ThreadPool RecvThreadPool;
extern ThreadPool MiniServerThreadPool;
extern TimerThread SdkTimerThread;

// Text form of the UUID made at UpnpInit (36 characters), sent as the
// "01-NLS" value.
extern char NlsIdentifier[UPNP_SID_SIZE];

// ---------------------------------------------------------------------------
// HandleLock.  Each wrapper logs at LOG_INFO, module MOD_API, with the
// caller's source position, before and after taking or releasing the lock.
// Code holds the lock through the guards below; the bare wrappers are what
// the guards call.
// ---------------------------------------------------------------------------
void HandleReadLockAt(const char *file, int line) ACQUIRE_SHARED(HandleLock);
void HandleWriteLockAt(const char *file, int line) ACQUIRE(HandleLock);
void HandleUnlockAt(const char *file, int line) RELEASE_GENERIC(HandleLock);
#define HandleReadLock() HandleReadLockAt(__FILE__, __LINE__)
#define HandleWriteLock() HandleWriteLockAt(__FILE__, __LINE__)
#define HandleUnlock() HandleUnlockAt(__FILE__, __LINE__)

// Holds HandleLock for reading from construction to destruction, or until
// Unlock.  The trace lines carry the source position of the declaration
// (Unlock: of its call; the destructor: of the declaration).
class SCOPED_CAPABILITY HandleReadGuard {
 public:
  explicit HandleReadGuard(const char *file = __builtin_FILE(), int line = __builtin_LINE())
      ACQUIRE_SHARED(HandleLock);
  ~HandleReadGuard() RELEASE();
  void Unlock(const char *file = __builtin_FILE(), int line = __builtin_LINE()) RELEASE();
  HandleReadGuard(const HandleReadGuard &) = delete;
  HandleReadGuard &operator=(const HandleReadGuard &) = delete;

 private:
  const char *file_;
  int line_;
  bool held_ = true;
};

// The same for writing.
class SCOPED_CAPABILITY HandleWriteGuard {
 public:
  explicit HandleWriteGuard(const char *file = __builtin_FILE(), int line = __builtin_LINE())
      ACQUIRE(HandleLock);
  ~HandleWriteGuard() RELEASE();
  void Unlock(const char *file = __builtin_FILE(), int line = __builtin_LINE()) RELEASE();
  HandleWriteGuard(const HandleWriteGuard &) = delete;
  HandleWriteGuard &operator=(const HandleWriteGuard &) = delete;

 private:
  const char *file_;
  int line_;
  bool held_ = true;
};

// ---------------------------------------------------------------------------
// Handle table.  The caller holds HandleLock (write to change the table).
// ---------------------------------------------------------------------------

// The lowest free handle from 1 to 199, or UPNP_E_OUTOF_HANDLE.  The slot
// stays free only while the lock is held: one that is to be taken is looked
// up under the write lock.
int GetFreeHandle() REQUIRES_SHARED(HandleLock);

// Frees the HandleInfo record of handle (not what it points to) and empties
// its slot.  UPNP_E_SUCCESS, or UPNP_E_INVALID_HANDLE for a handle out of
// range or an empty slot (both logged at LOG_CRITICAL).
int FreeHandle(int handle) REQUIRES(HandleLock);

// Sets *info to the record of handle and returns its HType; HTYPE_INVALID
// (-1) for a handle out of range or an empty slot (*info unchanged).
int GetHandleInfo(int handle, HandleInfo **info) REQUIRES_SHARED(HandleLock);

// Finds the client handle: HTYPE_CLIENT with both outputs set, or -1 with
// *handle = -1.
int FindClientHandle(int *handle, HandleInfo **info) REQUIRES_SHARED(HandleLock);

// Finds the first device handle of the address family (AF_INET or
// AF_INET6): HTYPE_DEVICE with both outputs set, or -1 with *handle = -1.
// Answers -1 at once when no device of that family is registered.
int FindDeviceHandle(int family, int *handle, HandleInfo **info) REQUIRES_SHARED(HandleLock);

// ---------------------------------------------------------------------------
// Lifecycle helpers.
// ---------------------------------------------------------------------------

// Writes the dotted text of the first IPv4 address of the host name into
// buffer (at most size characters and a NUL; buffer holds size + 1 bytes).
// 0, or UPNP_E_INIT when the name does not resolve.
int getlocalhostname(char *buffer, size_t size);

// What UpnpFinish does once it has found the library initialised: releases
// every handle, stops the timer, the servers and the pools, destroys the
// locks and closes the log.  Also the clean-up of a failed server start.
// Returns UPNP_E_SUCCESS.  Must not run alongside any other API call.
int FinishSdk() EXCLUDES(HandleLock);

// Logs the statistics of pool at LOG_INFO, with the given source position,
// headed by name.
void LogPoolStatistics(ThreadPool *pool, const char *file, int line, const char *name);

#endif  // KORVANE_SDK_UPNPAPI_H
