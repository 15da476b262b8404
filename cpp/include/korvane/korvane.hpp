/**
 * \file
 * \brief korvane.hpp - a C++17 layer over upnp.h.  Header-only: it adds
 * nothing to the library; it calls the functions upnp.h declares, and
 * sends action calls and state variable queries itself over POSIX
 * sockets (soap.hpp) so that a fault's description reaches the caller.
 *
 * Include this header; it includes one header per concept, each usable on
 * its own: result.hpp (Result, the fault table), values.hpp (values and
 * the one set of value rules), scpd.hpp and description.hpp (the
 * documents), library.hpp, device.hpp, soap.hpp and control_point.hpp
 * (xml.hpp and callbacks.hpp are internal).  The guide is
 * docs/cpp-guide.md.
 *
 * What it gives:
 *   - Library: UpnpInit on start, UpnpFinish when it goes (RAII); it raises
 *     the content limit of received messages to 4 MiB (the C default of
 *     16000 bytes is smaller than documents real services send).
 *   - Device: a root device loaded from its description and service
 *     descriptions (SCPDs), refused when they have mistakes (a
 *     relatedStateVariable that names nothing, an unknown data type, a
 *     defaultValue that is not a value of its variable), with a message
 *     naming the file and line.  Every state variable of every service is
 *     declared once by its SCPD; the application sets values, the layer
 *     answers state variable queries, the initial event of every accepted
 *     subscription and the events of later changes from them.  Action
 *     arguments are checked against the SCPD (names, data types, ranges,
 *     allowed values) before a handler runs, and faults are answered for it
 *     (list below).  Handlers are callables; out arguments a handler leaves
 *     unset are answered from their related state variables, so a plain
 *     getter needs no handler at all.
 *   - ControlPoint: search (with callables or waiting for the result list),
 *     description and SCPD reading, action calls with typed arguments and
 *     results, state variable queries, and subscriptions (RAII) whose
 *     events go to a callable.
 *   - Result<T>: every fallible call returns one: a value, or the code of
 *     the failure (a negative UPNP_E_* code of the library, or the positive
 *     UPnP error code a remote device answered, with its errorDescription
 *     as description()).  Nothing here throws, and
 *     no exception of a handler crosses into the library: one that escapes
 *     a handler is answered as fault 501 (or dropped, for event handlers).
 *
 * Faults answered for a device before its handler runs:
 *   - 401 Invalid Action: the service's SCPD has no such action.
 *   - 402 Invalid Args: an in argument is missing, unknown or given twice,
 *     or its text is not of its variable's data type ("abc" for a ui1,
 *     "maybe" for a boolean).
 *   - 600 Argument Value Invalid: a number of the right form that its data
 *     type cannot hold ("300" or "-1" for a ui1).
 *   - 601 Argument Value Out of Range: outside the variable's
 *     allowedValueRange (or off its step), or not in its allowedValueList.
 *   - 602 Optional Action Not Implemented: an action with in arguments and
 *     no handler.
 *   - 501 Action Failed: a handler returned a negative code or threw.
 *     (An out argument it leaves unset is answered from its related state
 *     variable, which Device::load makes sure exists.)
 *
 * A handler refuses with any other code by returning it (or Action::fail).
 *
 * Threads.  Handlers (actions, events, search results, advertisements) run
 * on the library's worker threads, never on the thread that made the call,
 * and several may run at once, for the same handler too: they synchronise
 * what they share.  Service::set and every other function of this header
 * may be called from any thread, handlers included, except
 * Library::finish (and the Library destructor), which must never run in a
 * handler.  A Device, ControlPoint or Subscription being stopped or
 * destroyed waits for its handlers that are still running (unless it is
 * stopped from one of them), so what a handler uses may go once it has
 * returned.  ControlPoint::search_wait and the synchronous network calls
 * (describe, read_scpd, call, query, subscribe) block their caller for up
 * to the library's time-outs (30 s an exchange).
 *
 * Lifetimes.  Declare the Library first: Devices, ControlPoints and
 * Subscriptions made later then go first, in reverse order, as they
 * should.  Any other order is safe too: an object outliving the Library
 * only forgets its registration.
 */
#ifndef KORVANE_KORVANE_HPP
#define KORVANE_KORVANE_HPP

#include "result.hpp"
#include "values.hpp"
#include "xml.hpp"
#include "scpd.hpp"
#include "description.hpp"
#include "callbacks.hpp"
#include "library.hpp"
#include "device.hpp"
#include "soap.hpp"
#include "control_point.hpp"

/// The C++17 layer over upnp.h (see korvane.hpp).
namespace korvane {}

#endif  // KORVANE_KORVANE_HPP
