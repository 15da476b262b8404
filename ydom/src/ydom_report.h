// ydom_report.h - the one error reporter of every DOM source file.
#ifndef KORVANE_YDOM_REPORT_H
#define KORVANE_YDOM_REPORT_H

// Writes one report to standard output: "(%s::%s), line %d" with the
// reporting source file, operation name and line; then, when fmt is not
// null, ": " and the formatted message (which carries its own line end) and
// the stream is flushed; with a null fmt a "\n" ends the line.  Always
// active; thread-safe as far as stdio is.
void DomReportError(const char *file, const char *func, int line, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// Reports "Error %d\n" with code under the operation name func.
#define YDOM_REPORT_CODE(func, code) \
  DomReportError(__FILE__, (func), __LINE__, "Error %d\n", (int)(code))

#endif  // KORVANE_YDOM_REPORT_H
