// server_interface.h - the serving interface's index, used as the scope id of
// IPv6 literals.
#ifndef KORVANE_GENLIB_NET_URI_SERVER_INTERFACE_H
#define KORVANE_GENLIB_NET_URI_SERVER_INTERFACE_H

#include <cstdint>

// Index of the serving interface; nothing sets it, so it keeps its initial
// value (all bits set).  The SDK core owns the definition; this file
// provides a weak fallback with that initial value so that the URI code
// links on its own.
extern uint32_t ServerInterfaceIndex;

#endif  // KORVANE_GENLIB_NET_URI_SERVER_INTERFACE_H
