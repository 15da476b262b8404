// handle_lock.h - HandleLock itself, for the headers whose records it
// guards (the handle table, the service tables, the client's
// subscriptions).  Its rules and its traced guards are in api/upnpapi.h.
#ifndef KORVANE_SDK_HANDLE_LOCK_H
#define KORVANE_SDK_HANDLE_LOCK_H

#include "mutex_guard.h"
#include "thread_annotations.h"

// Created by UpnpInit, destroyed by UpnpFinish, so it exists only while the
// library is initialised.
extern RwLock HandleLock;

#endif  // KORVANE_SDK_HANDLE_LOCK_H
