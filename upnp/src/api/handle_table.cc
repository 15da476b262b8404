// handle_table.cc - the table of registered handles and its lock.
#include <sys/socket.h>

#include <cstdlib>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"

// Keeps the registered handles as an array of record pointers, where the handle number is the
// index and a null slot is free. The lock functions and the two guards wrap HandleLock with log
// lines naming the caller's position. The lookup, allocation and release functions take no lock
// themselves, so their caller holds it across the call and for as long as it uses a record pointer
// they hand out. Slot 0 is skipped throughout, so valid handles run from 1 to NUM_HANDLES - 1.
HandleInfo *HandleTable[NUM_HANDLES];
RwLock HandleLock;
// FindDeviceHandle reads this flag and the next to skip its scan; nothing in the functions below
// sets or clears them.
int Ipv4DeviceRegistered = 0;
int Ipv6DeviceRegistered = 0;
int ClientRegistered = 0;

void HandleReadLockAt(const char *file, int line) {
  // Logged before blocking, so a thread stuck on the lock shows as a "Trying" line without its
  // "acquired" line.
  UpnpLog(LOG_INFO, MOD_API, file, line, "Trying a read lock");
  HandleLock.LockShared();
  UpnpLog(LOG_INFO, MOD_API, file, line, "Read lock acquired");
}

void HandleWriteLockAt(const char *file, int line) {
  UpnpLog(LOG_INFO, MOD_API, file, line, "Trying a write lock");
  HandleLock.Lock();
  UpnpLog(LOG_INFO, MOD_API, file, line, "Write lock acquired");
}

void HandleUnlockAt(const char *file, int line) {
  UpnpLog(LOG_INFO, MOD_API, file, line, "Trying Unlock");
  // The same call ends a shared and an exclusive hold.
  HandleLock.Unlock();
  UpnpLog(LOG_INFO, MOD_API, file, line, "Unlocked rwlock");
}

// Keeps the position of the guard's creation, which the destructor reports when it does the
// unlocking.
HandleReadGuard::HandleReadGuard(const char *file, int line) : file_(file), line_(line) {
  HandleReadLockAt(file, line);
}

// A guard is either held or released by Unlock; the analysis cannot follow
// that flag, and the guard's own declaration is what callers are checked
// against.
HandleReadGuard::~HandleReadGuard() NO_THREAD_SAFETY_ANALYSIS {
  if (held_) HandleUnlockAt(file_, line_);
}

void HandleReadGuard::Unlock(const char *file, int line) {
  // Cleared so that the destructor does not unlock a second time.
  held_ = false;
  HandleUnlockAt(file, line);
}

HandleWriteGuard::HandleWriteGuard(const char *file, int line) : file_(file), line_(line) {
  HandleWriteLockAt(file, line);
}

// As ~HandleReadGuard.
HandleWriteGuard::~HandleWriteGuard() NO_THREAD_SAFETY_ANALYSIS {
  if (held_) HandleUnlockAt(file_, line_);
}

void HandleWriteGuard::Unlock(const char *file, int line) {
  held_ = false;
  HandleUnlockAt(file, line);
}

// Returns the lowest free index but does not reserve it: the caller has to fill the slot under the
// same write lock, or a second call returns the same number.
int GetFreeHandle() {
  for (int handle = 1; handle < NUM_HANDLES; ++handle) {
    if (HandleTable[handle] == nullptr) return handle;
  }
  return UPNP_E_OUTOF_HANDLE;
}

int FreeHandle(int handle) {
  int ret = UPNP_E_INVALID_HANDLE;
  UPNP_LOG(LOG_INFO, MOD_API, "FreeHandle: entering, Handle is %d\n", handle);
  if (handle < 1 || handle >= NUM_HANDLES) {
    UPNP_LOG(LOG_CRITICAL, MOD_API, "FreeHandle: Handle %d is out of range\n", handle);
  } else if (HandleTable[handle] == nullptr) {
    UPNP_LOG(LOG_CRITICAL, MOD_API, "FreeHandle: HandleTable[%d] is NULL\n", handle);
  } else {
    // Releases the record alone, so whatever its fields own must be released beforehand, and the
    // record must come from malloc.
    std::free(HandleTable[handle]);
    // Makes the slot available to GetFreeHandle again; freeing the same handle twice then returns
    // UPNP_E_INVALID_HANDLE.
    HandleTable[handle] = nullptr;
    ret = UPNP_E_SUCCESS;
  }
  UPNP_LOG(LOG_ALL, MOD_API, "FreeHandle: exiting, ret = %d.\n", ret);
  return ret;
}

int GetHandleInfo(int handle, HandleInfo **info) {
  int ret = HTYPE_INVALID;
  UPNP_LOG(LOG_INFO, MOD_API, "GetHandleInfo: entering, Handle is %d\n", handle);
  // The range test comes first because the next branch indexes the table. On either failure *info
  // is left as the caller set it.
  if (handle < 1 || handle >= NUM_HANDLES) {
    UPNP_LOG(LOG_INFO, MOD_API, "GetHandleInfo: Handle out of range\n");
  } else if (HandleTable[handle] == nullptr) {
    UPNP_LOG(LOG_CRITICAL, MOD_API, "GetHandleInfo: HandleTable[%d] is NULL\n", handle);
  } else {
    *info = HandleTable[handle];
    ret = (*info)->HType;
  }
  UPNP_LOG(LOG_ALL, MOD_API, "GetHandleInfo: exiting\n");
  return ret;
}

// Returns the client with the lowest number. When there is none, *handle becomes -1 and *info
// stays untouched.
int FindClientHandle(int *handle, HandleInfo **info) {
  for (int h = 1; h < NUM_HANDLES; ++h) {
    HandleInfo *entry = HandleTable[h];
    if (entry != nullptr && entry->HType == HTYPE_CLIENT) {
      *handle = h;
      *info = entry;
      return HTYPE_CLIENT;
    }
  }
  *handle = -1;
  return HTYPE_INVALID;
}

int FindDeviceHandle(int family, int *handle, HandleInfo **info) {
  *handle = -1;
  // Each flag answers only for its own family; any other family value goes straight to the scan.
  if ((family == AF_INET && !Ipv4DeviceRegistered) ||
      (family == AF_INET6 && !Ipv6DeviceRegistered)) {
    return HTYPE_INVALID;
  }
  for (int h = 1; h < NUM_HANDLES; ++h) {
    HandleInfo *entry = HandleTable[h];
    if (entry != nullptr && entry->HType == HTYPE_DEVICE && entry->AddressFamily == family) {
      *handle = h;
      *info = entry;
      return HTYPE_DEVICE;
    }
  }
  return HTYPE_INVALID;
}
