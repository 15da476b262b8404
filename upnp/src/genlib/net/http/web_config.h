// web_config.h - the lock over the web server's configuration.
//
// The web root, the virtual-directory list and the six callbacks are set by
// the application and read by every request.  Setters take this lock
// exclusively; a request reads what it needs under a shared hold and never
// keeps it while it sends or calls the application.  So a setter that runs
// while requests are served never frees what a request still reads.
#ifndef KORVANE_GENLIB_NET_HTTP_WEB_CONFIG_H
#define KORVANE_GENLIB_NET_HTTP_WEB_CONFIG_H

#include "mutex_guard.h"

// The configuration lock (never destroyed).  The data it guards names it
// (GUARDED_BY(WebConfigMutex())).
SharedMutex &WebConfigMutex();

#endif  // KORVANE_GENLIB_NET_HTTP_WEB_CONFIG_H
