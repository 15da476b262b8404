// upnpdebug.cc - the library's debug log.
//
// The log mutex is a constant-initialised object that lives as long as the
// process, so UpnpLog is safe at any time: before LogOpen and after
// LogClose a message goes to the standard stream of its level (standard
// error for LOG_CRITICAL, standard output otherwise).  In the production
// build the header compiles every call out and this file is empty.
#include "api/upnpdebug.h"

#if KORVANE_LOG_ENABLED

#include <pthread.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "mutex_guard.h"

namespace {

constexpr const char kErrFileName[] = "YUpnpErrFile.txt";
constexpr const char kInfoFileName[] = "YUpnpInfoFile.txt";
constexpr int kBannerWidth = 80;
constexpr size_t kBannerLineSize = 512;

// The open streams are guarded by LogMutex, a leaf: nothing else is taken
// while it is held.
Mutex LogMutex;
// Fixed: the library offers no way to change it.
constexpr int kThreshold = LOG_ALL;
FILE *g_err_file GUARDED_BY(LogMutex) = nullptr;   // null: not open, standard error is used
FILE *g_info_file GUARDED_BY(LogMutex) = nullptr;  // null: not open, standard output is used

// Flushes a stream and closes it unless it is a standard stream.
void Release(FILE *&stream) {
  if (stream == nullptr) return;
  fflush(stream);
  if (stream != stdout && stream != stderr) fclose(stream);
  stream = nullptr;
}

// Opens name for appending, or says why not on standard error and returns
// the fallback stream.
FILE *OpenOrFallBack(const char *name, const char *what, FILE *fallback) {
  FILE *f = fopen(name, "a");
  if (f != nullptr) return f;
  char text[256];
  const char *reason = strerror_r(errno, text, sizeof(text));
  fprintf(stderr, "Failed to open %s (%s): %s\n", what, name, reason);
  fflush(stderr);
  return fallback;
}

}  // namespace

int LogOpen() {
  MutexLock lock(LogMutex);
  // A second open starts over with freshly opened files.
  Release(g_err_file);
  Release(g_info_file);
  g_err_file = OpenOrFallBack(kErrFileName, "errFileName", stderr);
  g_info_file = OpenOrFallBack(kInfoFileName, "infoFileName", stdout);
  return 0;
}

void LogClose() {
  MutexLock lock(LogMutex);
  Release(g_err_file);
  Release(g_info_file);
}

int LogLevelEnabled(int level, int /*module*/) { return level <= kThreshold ? 1 : 0; }

void UpnpLog(int level, int module, const char *file, int line, const char *format, ...) {
  if (!LogLevelEnabled(level, module)) return;
  MutexLock lock(LogMutex);
  FILE *stream = level == LOG_CRITICAL ? (g_err_file != nullptr ? g_err_file : stderr)
                                       : (g_info_file != nullptr ? g_info_file : stdout);
  if (file != nullptr) LogFileAndLine(stream, file, line);
  va_list args;
  va_start(args, format);
  vfprintf(stream, format, args);
  va_end(args);
  fflush(stream);
}

void LogFileAndLine(FILE *stream, const char *file, int line) {
  char thread_row[kBannerLineSize];
  char position_row[kBannerLineSize];
  snprintf(thread_row, sizeof(thread_row), "DEBUG - THREAD ID: 0x%lX",
           static_cast<unsigned long>(pthread_self()));
  snprintf(position_row, sizeof(position_row), "FILE: %s, LINE: %d", file != nullptr ? file : "",
           line);
  const char *rows[] = {thread_row, position_row};
  LogBanner(stream, rows, 2, kBannerWidth);
  fflush(stream);
}

namespace {

// Writes count stars and a line end.  Nothing is allocated: logging runs
// inside the exported calls, where no exception may arise.
void PutStarLine(FILE *stream, int count) {
  for (int i = 0; i < count; ++i) fputc('*', stream);
  fputc('\n', stream);
}

}  // namespace

void LogBanner(FILE *stream, const char *const *lines, int count, int width) {
  const int inner = width > 2 ? width - 2 : 1;
  fputc('\n', stream);
  PutStarLine(stream, inner + 2);
  for (int i = 0; i < count; ++i) {
    const char *text = lines[i] != nullptr ? lines[i] : "";
    size_t remaining = strlen(text);
    while (remaining > static_cast<size_t>(inner)) {
      fprintf(stream, "*%.*s*\n", inner, text);
      text += inner;
      remaining -= static_cast<size_t>(inner);
    }
    // Centred; an odd remainder puts the extra space on the right.
    const int rest = static_cast<int>(remaining);
    const int left = (inner - rest) / 2;
    const int right = inner - rest - left;
    fprintf(stream, "*%*s%s%*s*\n", left, "", text, right, "");
  }
  PutStarLine(stream, inner + 2);
  fputc('\n', stream);
}

#endif  // KORVANE_LOG_ENABLED
