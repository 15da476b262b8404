// upnpdebug.h - the library's debug log.
//
// Every subsystem reports what it does through UpnpLog, printf style.
// LOG_CRITICAL messages go to the error file "YUpnpErrFile.txt", all other
// levels to the information file "YUpnpInfoFile.txt", both in the current
// directory and opened for appending by LogOpen.  A message logged with a
// source file is preceded by a banner framed in asterisks naming the calling
// thread and the source position.  One mutex makes each message, banner
// included, one uninterrupted block; UpnpLog takes no other lock, so it may
// be called with any other lock held.
//
// When the library is built with KORVANE_LOG_ENABLED=0 (the production
// build) UpnpLog compiles to nothing: its arguments are type-checked but never
// evaluated, and LogLevelEnabled is a constant 0 so that code guarded by it
// disappears too.
#ifndef KORVANE_SDK_UPNPDEBUG_H
#define KORVANE_SDK_UPNPDEBUG_H

#include <cstdio>

// Levels, from most to least important.  A message is written when its level
// is less than or equal to the threshold (LOG_ALL by default).
enum UpnpLogLevel {
  LOG_CRITICAL = 0,  // errors; the only level written to the error file
  LOG_PACKET = 1,    // messages sent and received, their parsed fields
  LOG_INFO = 2,      // progress and lock tracing
  LOG_ALL = 3        // function entry and exit, details
};

// Modules.  They name the subsystem of a message; they never influence
// filtering or destination.
enum UpnpLogModule {
  MOD_SSDP = 0,
  MOD_SOAP = 1,
  MOD_GENA = 2,
  MOD_TPOOL = 3,
  MOD_MSERV = 4,
  MOD_DOM = 5,
  MOD_API = 6,
  MOD_HTTP = 7
};

#if KORVANE_LOG_ENABLED

// Opens both files for appending.  A file that cannot be opened is replaced
// by standard error (error file) or standard output (information file), after
// a note on standard error.  Opening an open log closes and reopens the
// files.  The log mutex is a static object that needs no creation, so every
// function here is safe at any time.  Returns 0.
int LogOpen();

// Flushes both streams and closes the files (a standard stream used in place
// of one is only flushed).  Closing a closed log does nothing.
void LogClose();

// 1 when a message of this level would be written, else 0.
int LogLevelEnabled(int level, int module);

// Writes one message: the banner when file is not null, then the formatted
// text, then flushes the stream.  Does nothing when the level is disabled.
// Safe before LogOpen and after LogClose (the message then goes to the
// standard stream of its level).
void UpnpLog(int level, int module, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

// Writes the banner of a message: the thread row and the position row framed
// by LogBanner with width 80.
void LogFileAndLine(FILE *stream, const char *file, int line);

// Writes count lines framed in asterisks, every row exactly width characters.
void LogBanner(FILE *stream, const char *const *lines, int count, int width);

#else  // !KORVANE_LOG_ENABLED

inline int LogOpen() { return 0; }
inline void LogClose() {}
constexpr int LogLevelEnabled(int, int) { return 0; }
inline void UpnpLogDiscarded(int, int, const char *, int, const char *, ...)
    __attribute__((format(printf, 5, 6)));
inline void UpnpLogDiscarded(int, int, const char *, int, const char *, ...) {}
#define UpnpLog(...)                          \
  do {                                        \
    if (false) UpnpLogDiscarded(__VA_ARGS__); \
  } while (0)

#endif  // KORVANE_LOG_ENABLED

// Logs with the caller's source position.
#define UPNP_LOG(level, module, ...) UpnpLog((level), (module), __FILE__, __LINE__, __VA_ARGS__)

#endif  // KORVANE_SDK_UPNPDEBUG_H
