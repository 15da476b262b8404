// pending_miniserver.cc - placeholder for the mini server.
//
// Until the listener exists nothing is bound: MiniServerStart succeeds and
// leaves the ports as given, MiniServerStop has nothing to stop, and the
// handler slots are kept but never called.  This file is replaced by the
// mini server.
#include "genlib/miniserver/miniserver.h"

#include "upnp.h"

namespace {
MiniServerHandler get_handler = nullptr;
MiniServerHandler soap_handler = nullptr;
MiniServerHandler gena_handler = nullptr;
}  // namespace

void MiniServerSetGetHandler(MiniServerHandler handler) { get_handler = handler; }
void MiniServerSetSoapHandler(MiniServerHandler handler) { soap_handler = handler; }
void MiniServerSetGenaHandler(MiniServerHandler handler) { gena_handler = handler; }

int MiniServerStart(uint16_t *, uint16_t *) { return UPNP_E_SUCCESS; }

int MiniServerStop() { return 0; }
