// gena_delivery.h - the NOTIFY requests on their way to the subscribers.
//
// Every delivery runs at once over non-blocking sockets on the mini
// server's first loop (its reactor, genlib/reactor/server_loop.h): for each
// it tries the subscriber's URLs in order, each with a connect bounded by
// its share of what is left of the delivery's budget, then sends the NOTIFY
// and reads the answer's status line and headers, all within the one budget
// (GenaSetNotifyTimeout).  A subscriber whose callback accepts and never
// reads, refuses or drops packets thus costs only its own delivery, never a
// thread.  Deliveries wait for a connection slot when the number of sockets
// in flight reaches a bound taken from the descriptor limit (within the
// loop's delivery share); their budget starts when they get one.
//
// The queue rules stay with the callers (gena_notify.cc): at most one
// delivery per subscriber is ever handed over, and its end is reported to
// GenaNotifyDone, which advances the SEQ and hands over the next one.
//
// Threads: GenaDeliverySubmit may be called from any thread, with the
// handle lock held (it takes only the engine's own lock, after it, and the
// loop's post) and from GenaNotifyDone.  GenaNotifyDone runs on the loop's
// thread without the engine's lock.  GenaDeliveryStop must be called
// without the handle lock, off the loop's thread.
#ifndef KORVANE_GENA_GENA_DELIVERY_H
#define KORVANE_GENA_GENA_DELIVERY_H

#include <cstddef>

#include "api/upnpapi.h"

struct NotifyEvent;
struct DeviceSubscription;

// Hands event to the delivery for the subscriber sub (its sid,
// eventKey as SEQ and delivery URLs are copied now, under the caller's
// handle lock).  The NOTIFY leaves no sooner than delayMs from now.  On
// success the delivery owns event and reports it to GenaNotifyDone when it
// ends; on failure (UPNP_E_OUTOF_MEMORY: no memory, or no server loop runs)
// the caller still owns it.
int GenaDeliverySubmit(NotifyEvent *event, const DeviceSubscription *sub, int delayMs)
    REQUIRES_SHARED(HandleLock);

// Ends every delivery in flight or waiting without reporting it (their
// events are released), on the loop, and returns once it is done; later
// submissions are taken again.  The loop's stop likewise ends them.  Called
// by UpnpFinish after the devices are gone, before the mini server stops.
void GenaDeliveryStop() EXCLUDES(HandleLock);

// Called on the loop's thread with count finished deliveries: events[i]
// ended with results[i] (UPNP_E_SUCCESS for a 200 answer,
// GENA_E_NOTIFY_REJECTED for 412, UPNP_E_NOTIFY_UNACCEPTED for another
// status, else the transfer failure of the last URL tried, UPNP_E_TIMEDOUT
// when the budget ran out).  Takes over every event.  Defined by the notify
// side.
void GenaNotifyDone(NotifyEvent *const *events, const int *results, size_t count)
    EXCLUDES(HandleLock);

// Budget in seconds of each delivery, all its URLs together (values below 1
// restore GENA_DEFAULT_NOTIFY_TIMEOUT); returns the previous one.  Applies
// to deliveries that get their connection slot afterwards.
int GenaSetNotifyTimeout(int seconds);

#endif  // KORVANE_GENA_GENA_DELIVERY_H
