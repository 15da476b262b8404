// statcodes.h - HTTP reason phrases.
#ifndef KORVANE_GENLIB_NET_HTTP_STATCODES_H
#define KORVANE_GENLIB_NET_HTTP_STATCODES_H

// The reason phrase of an HTTP status code ("OK" for 200; the empty text for
// the unassigned 306 and 509), or null for codes below 100, from 600 up, and
// past the end of their class.  The texts are constant and static.
const char *HttpStatusText(int status_code);

#endif  // KORVANE_GENLIB_NET_HTTP_STATCODES_H
