// upnp_webserver_api.h - the web server switch behind UpnpEnableWebserver,
// for the library's own start-up.
#ifndef KORVANE_SDK_UPNP_WEBSERVER_API_H
#define KORVANE_SDK_UPNP_WEBSERVER_API_H

// Starts the web server and makes the mini server hand it GET, HEAD and
// plain POST requests (enable 1), or stops it (enable 0).  Returns
// UPNP_E_SUCCESS, UPNP_E_INVALID_PARAM for any other value, or the web
// server start's code.  The library must be initialising or initialised.
int EnableWebServer(int enable);

#endif  // KORVANE_SDK_UPNP_WEBSERVER_API_H
