// sdk_lifecycle.cc - UpnpInit, UpnpFinish and the state they create.
//
// Start order: socket layer, random seed, log, locks, NLS identifier,
// handle table, the three pools, the request handlers, the timer thread,
// the local address, the mini server and the web server.  UpnpFinish
// releases the handles first and then everything else in reverse, so that
// no pool thread outlives the state it uses.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "api/client_registration.h"
#include "api/device_registration.h"
#include "api/upnp_webserver_api.h"
#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "gena/gena_device.h"
#include "genlib/net/http/web_vdir.h"
#include "genlib/miniserver/miniserver.h"
#include "genlib/net/http/webserver.h"
#include "identifiers/uuid.h"
#include "library_thread.h"
#include "platform/platform.h"
#include "soap/soap_device.h"

std::atomic<int> UpnpSdkInit{0};
PthreadMutex SdkInitMutex = PTHREAD_MUTEX_INITIALIZER;
PthreadMutex SubscribeMutex;

char ServerIpAddress[UPNP_ADDRESS_SIZE];
char ServerIpv6LinkLocal[65];
char ServerIpv6Global[65];
uint32_t ServerInterfaceIndex = UINT32_MAX;
uint16_t ServerPortV4 = 0;
uint16_t ServerPortV6 = 0;

ThreadPool SendThreadPool;
ThreadPool RecvThreadPool;
ThreadPool MiniServerThreadPool;
TimerThread SdkTimerThread;

char NlsIdentifier[UPNP_SID_SIZE];

namespace {

// Longest dotted IPv4 text kept in ServerIpAddress.
constexpr size_t kMaxAddressText = UPNP_ADDRESS_SIZE - 1;

// Attributes shared by the three pools.
constexpr int kPoolMaxWorkers = SDK_POOL_MAX_WORKERS;
constexpr int kPoolMinWorkers = SDK_POOL_MIN_WORKERS;
constexpr int kPoolStackSize = 0;
constexpr int kPoolJobsPerWorker = 10;
constexpr int kPoolIdleTimeoutMs = 5000;
constexpr int kPoolMaxPendingJobs = SDK_POOL_MAX_PENDING_JOBS;

// Creates HandleLock and SubscribeMutex.  On failure neither is left
// behind.  (UuidMutex belongs to the identifier module, which initialises it
// statically and never destroys it, so UUIDs can be made at any time.)
int InitSdkLocks() {
  if (HandleLock.Init() != 0) return UPNP_E_INIT_FAILED;
  if (pthread_mutex_init(&SubscribeMutex, nullptr) != 0) {
    HandleLock.Destroy();
    return UPNP_E_INIT_FAILED;
  }
  return UPNP_E_SUCCESS;
}

void DestroySdkLocks() {
  pthread_mutex_destroy(&SubscribeMutex);
  HandleLock.Destroy();
}

// Creates the Send, Recv and MiniServer pools in that order.  On failure the
// pools already created are shut down again.
int InitSdkThreadPools() {
  ThreadPoolAttr attr;
  ThreadPoolAttrInit(&attr);
  attr.maxWorkers = kPoolMaxWorkers;
  attr.minWorkers = kPoolMinWorkers;
  attr.stackSize = kPoolStackSize;
  attr.jobsPerWorker = kPoolJobsPerWorker;
  attr.idleTimeout = kPoolIdleTimeoutMs;
  attr.maxPendingJobs = kPoolMaxPendingJobs;
  if (ThreadPoolCreate(&SendThreadPool, &attr) != 0) return UPNP_E_INIT_FAILED;
  if (ThreadPoolCreate(&RecvThreadPool, &attr) != 0) {
    ThreadPoolDestroy(&SendThreadPool);
    return UPNP_E_INIT_FAILED;
  }
  if (ThreadPoolCreate(&MiniServerThreadPool, &attr) != 0) {
    ThreadPoolDestroy(&RecvThreadPool);
    ThreadPoolDestroy(&SendThreadPool);
    return UPNP_E_INIT_FAILED;
  }
  return UPNP_E_SUCCESS;
}

void DestroySdkThreadPools() {
  ThreadPoolDestroy(&MiniServerThreadPool);
  ThreadPoolDestroy(&RecvThreadPool);
  ThreadPoolDestroy(&SendThreadPool);
}

// Everything UpnpInit sets up before the local address is chosen.  On
// failure whatever it created is released again (the socket layer stays
// started) and the log is closed.
int UpnpInitPreamble() {
  SocketLayerVersion granted = {0, 0};
  if (SocketLayerStart(2, 2, &granted) != 0) return UPNP_E_INIT_FAILED;
  if (granted.major != 2 || granted.minor != 2) {
    SocketLayerRelease();
    return UPNP_E_INIT_FAILED;
  }
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  LogOpen();
  UPNP_LOG(LOG_INFO, MOD_API, "Inside UpnpInitPreamble\n");

  int ret = InitSdkLocks();
  if (ret != UPNP_E_SUCCESS) {
    LogClose();
    return ret;
  }

  Uuid nls;
  UuidCreate(&nls);
  UuidToString(&nls, NlsIdentifier);

  {
    HandleWriteGuard lock;
    for (HandleInfo *&slot : HandleTable) slot = nullptr;
  }

  ret = InitSdkThreadPools();
  if (ret != UPNP_E_SUCCESS) {
    DestroySdkLocks();
    LogClose();
    return ret;
  }

  MiniServerSetSoapHandler(SoapDeviceHandleRequest);
  MiniServerSetGenaHandler(GenaProcessRequest);

  ret = TimerThreadStart(&SdkTimerThread, &SendThreadPool);
  if (ret != 0) {
    DestroySdkThreadPools();
    DestroySdkLocks();
    LogClose();
    return ret;
  }
  return UPNP_E_SUCCESS;
}

// Undoes a successful UpnpInitPreamble when no local address can be found.
void UndoInitPreamble() {
  TimerThreadStop(&SdkTimerThread);
  DestroySdkThreadPools();
  DestroySdkLocks();
  LogClose();
}

// Starts the mini server and the web server.  On failure the whole of
// UpnpFinish has run when this returns.
int UpnpInitStartServers(uint16_t destPort) {
  UPNP_LOG(LOG_INFO, MOD_API, "Entering UpnpInitStartServers\n");
  ServerPortV4 = destPort;
  ServerPortV6 = destPort;
  int ret = MiniServerStart(&ServerPortV4, &ServerPortV6);
  if (ret != UPNP_E_SUCCESS) {
    UPNP_LOG(LOG_CRITICAL, MOD_API, "Miniserver failed to start");
    FinishSdk();
    return ret;
  }
  // The web server starts with an empty document root; it owns that state
  // and sets it up in WebServerInit.
  ret = EnableWebServer(1);
  if (ret != UPNP_E_SUCCESS) {
    FinishSdk();
    return ret;
  }
  UPNP_LOG(LOG_INFO, MOD_API, "Exiting UpnpInitStartServers\n");
  return UPNP_E_SUCCESS;
}

// The first device handle of family, or -1; looked up under the handle lock.
int FirstDeviceHandle(int family) {
  int handle = -1;
  HandleInfo *info = nullptr;
  HandleReadGuard lock;
  FindDeviceHandle(family, &handle, &info);
  return handle;
}

// The client handle, or -1; looked up under the handle lock.
int ClientHandle() {
  int handle = -1;
  HandleInfo *info = nullptr;
  HandleReadGuard lock;
  FindClientHandle(&handle, &info);
  return handle;
}

}  // namespace

int getlocalhostname(char *buffer, size_t size) {
  char host[HOST_NAME_MAX + 1] = {0};
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  addrinfo *result = nullptr;
  const bool named = gethostname(host, sizeof(host) - 1) == 0;
  if (!named || getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) {
    // The name is resolved with getaddrinfo; the log line keeps the text
    // that log readers know.
    UPNP_LOG(LOG_ALL, MOD_API, "getlocalhostname: gethostbyname returned error\n");
    return UPNP_E_INIT;
  }
  const auto *address = reinterpret_cast<const sockaddr_in *>(result->ai_addr);
  char text[INET_ADDRSTRLEN];
  const char *converted = inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text));
  freeaddrinfo(result);
  if (converted == nullptr) {
    UPNP_LOG(LOG_ALL, MOD_API, "getlocalhostname: inet_ntop returned error\n");
    return UPNP_E_INIT;
  }
  std::snprintf(buffer, size + 1, "%s", text);
  return 0;
}

void LogPoolStatistics(ThreadPool *pool, const char *file, int line, const char *name) {
  if (!LogLevelEnabled(LOG_INFO, MOD_API)) return;
  ThreadPoolStats stats;
  std::memset(&stats, 0, sizeof(stats));
  ThreadPoolGetStats(pool, &stats);
  UpnpLog(
      LOG_INFO, MOD_API, file, line,
      "%s\nHigh Jobs pending: %d\nMed Jobs Pending: %d\nLow Jobs Pending: %d\n"
      "Average wait in High Q in milliseconds: %lf\nAverage wait in Med Q in milliseconds: %lf\n"
      "Average wait in Low Q in milliseconds: %lf\nMax Threads Used: %d\nWorker Threads: %d\n"
      "Persistent Threads: %d\nIdle Threads: %d\nTotal Threads: %d\nTotal Work Time: %lf\n"
      "Total Idle Time: %lf\n",
      name, stats.pendingHigh, stats.pendingMed, stats.pendingLow, stats.avgWaitHigh,
      stats.avgWaitMed, stats.avgWaitLow, stats.maxThreadsUsed, stats.workerThreads,
      stats.persistentThreads, stats.idleThreads, stats.totalThreads, stats.totalWorkTime,
      stats.totalIdleTime);
}

extern "C" int UpnpInit(const char *hostIp, unsigned short destPort) {
  MutexGuard lock(&SdkInitMutex);
  int ret = UPNP_E_SUCCESS;
  if (UpnpSdkInit == 1) {
    ret = UPNP_E_INIT;
  } else if ((ret = UpnpInitPreamble()) == UPNP_E_SUCCESS) {
    UPNP_LOG(LOG_INFO, MOD_API, "UpnpInit with HostIP=%s, DestPort=%d.\n",
             hostIp != nullptr ? hostIp : "", destPort);
    std::memset(ServerIpAddress, 0, sizeof(ServerIpAddress));
    if (hostIp != nullptr) {
      std::snprintf(ServerIpAddress, sizeof(ServerIpAddress), "%s", hostIp);
    } else if (getlocalhostname(ServerIpAddress, kMaxAddressText) != 0) {
      ret = UPNP_E_INIT_FAILED;
    }
    if (ret != UPNP_E_SUCCESS) {
      // Nothing may keep running while the library counts as uninitialised.
      UndoInitPreamble();
    } else {
      UpnpSdkInit = 1;
      ret = UpnpInitStartServers(destPort);
      if (ret != UPNP_E_SUCCESS) {
        UpnpSdkInit = 0;
      } else {
        UPNP_LOG(LOG_INFO, MOD_API, "Host Ip: %s Host Port: %d\n", ServerIpAddress,
                 static_cast<int>(ServerPortV4));
      }
    }
  }
  return ret;
}

int FinishSdk() {
  UPNP_LOG(LOG_INFO, MOD_API, "Inside UpnpFinish: UpnpSdkInit is %d\n", UpnpSdkInit.load());
  UPNP_LOG(LOG_INFO, MOD_API, "UpnpFinish: UpnpSdkInit is ONE\n");
  LogPoolStatistics(&SendThreadPool, __FILE__, __LINE__, "Send Thread Pool");
  LogPoolStatistics(&RecvThreadPool, __FILE__, __LINE__, "Recv Thread Pool");
  LogPoolStatistics(&MiniServerThreadPool, __FILE__, __LINE__, "MiniServer Thread Pool");

  // Every root device is withdrawn with byebye and released, IPv4 first; any
  // number of IPv6 devices may be registered, and none may outlive the
  // library.  Each pass ends when a family has no device left or its first
  // device cannot be unregistered.  The lookups hold the handle lock; the
  // unregistrations take it themselves.
  for (int family : {AF_INET, AF_INET6}) {
    for (int pass = 0; pass < NUM_HANDLES; ++pass) {
      const int handle = FirstDeviceHandle(family);
      if (handle < 0) break;
      if (UnregisterRootDevice(handle, -1, -1, -1) != UPNP_E_SUCCESS &&
          FirstDeviceHandle(family) >= 0)
        break;
    }
  }
  const int client = ClientHandle();
  if (client >= 0) UnregisterClient(client);

  GenaDeliveryStop();
  TimerThreadStop(&SdkTimerThread);
  MiniServerStop();
  WebServerDestroy();

  ThreadPoolDestroy(&MiniServerThreadPool);
  LogPoolStatistics(&MiniServerThreadPool, __FILE__, __LINE__, "MiniServer Thread Pool");
  ThreadPoolDestroy(&RecvThreadPool);
  LogPoolStatistics(&RecvThreadPool, __FILE__, __LINE__, "Recv Thread Pool");
  ThreadPoolDestroy(&SendThreadPool);
  LogPoolStatistics(&SendThreadPool, __FILE__, __LINE__, "Send Thread Pool");

  DestroySdkLocks();
  VirtualDirRemoveAll();
  UpnpSdkInit = 0;
  UPNP_LOG(LOG_INFO, MOD_API, "Exiting UpnpFinish: UpnpSdkInit is :%d:\n", UpnpSdkInit.load());
  LogClose();
  return UPNP_E_SUCCESS;
}

extern "C" int UpnpFinish(void) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  // Finishing waits for every library thread to end: on one of them (from a
  // callback, say) it would wait for itself, with the library half stopped.
  if (OnLibraryThread()) {
    UPNP_LOG(LOG_CRITICAL, MOD_API, "UpnpFinish: refused on a thread of the library\n");
    return UPNP_E_OUTOF_CONTEXT;
  }
  return FinishSdk();
}

extern "C" unsigned short UpnpGetServerPort(void) { return UpnpSdkInit == 1 ? ServerPortV4 : 0; }

extern "C" char *UpnpGetServerIpAddress(void) {
  return UpnpSdkInit == 1 ? ServerIpAddress : nullptr;
}
