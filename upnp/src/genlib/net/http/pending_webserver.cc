// pending_webserver.cc - placeholder for the web server.
//
// Until the web server exists there is nothing to set up or release:
// enabling succeeds, destroying does nothing, and there are never virtual
// directories to remove.  This file is replaced by the web server.
#include "api/upnpapi.h"
#include "genlib/net/http/webserver.h"

int WebServerInit() { return UPNP_E_SUCCESS; }

void WebServerDestroy() {}

extern "C" int UpnpEnableWebserver(int enable) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  if (enable != 0 && enable != 1) return UPNP_E_INVALID_PARAM;
  return enable ? WebServerInit() : UPNP_E_SUCCESS;
}

extern "C" void UpnpRemoveAllVirtualDirs(void) {}
