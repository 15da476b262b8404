// ssdp_ctrlpt.cc - placeholder until the control point's search exists.
#include "ssdp/ssdp_ctrlpt.h"

#include "upnp.h"

int SearchByTarget(int, const char *, void *) { return UPNP_E_INTERNAL_ERROR; }
