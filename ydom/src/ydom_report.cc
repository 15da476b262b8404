// ydom_report.cc - DomReportError.
#include "ydom_report.h"

#include <cstdarg>
#include <cstdio>

void DomReportError(const char *file, const char *func, int line, const char *fmt, ...) {
  // One locked block so that concurrent parses do not interleave halves of
  // their lines.
  flockfile(stdout);
  std::fprintf(stdout, "(%s::%s), line %d", file ? file : "", func ? func : "", line);
  if (fmt != nullptr) {
    std::fputs(": ", stdout);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fflush(stdout);
  } else {
    std::fputs("\n", stdout);
  }
  funlockfile(stdout);
}
