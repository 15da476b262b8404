// webserver.h - the embedded file and virtual-directory server.
//
// The web server exists between WebServerInit and WebServerDestroy, which
// UpnpEnableWebserver, UpnpInit and UpnpFinish call.  Its exported
// operations are declared in upnp.h.
#ifndef KORVANE_GENLIB_NET_HTTP_WEBSERVER_H
#define KORVANE_GENLIB_NET_HTTP_WEBSERVER_H

// Sets the web server up when it is not yet: empty web root and alias, no
// virtual directories or callbacks, the enabled flag set.  UPNP_E_SUCCESS or
// UPNP_E_OUTOF_MEMORY.
int WebServerInit();

// Releases the web root and the published alias and clears the enabled flag
// (when initialised).
void WebServerDestroy();

#endif  // KORVANE_GENLIB_NET_HTTP_WEBSERVER_H
