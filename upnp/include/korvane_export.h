/**
 * \file
 * \brief korvane_export.h - the one export marker of the Korvane library.
 *
 * Every function of the public interface is declared with KORVANE_API.  The
 * library is built with hidden visibility and a linker version script, so a
 * function is exported only when it is both marked here and listed in the
 * library's export list.
 */
#ifndef KORVANE_EXPORT_H
#define KORVANE_EXPORT_H

/** Marks a function of the public interface: default visibility with GCC
 * and Clang, nothing elsewhere. */
#if defined(__GNUC__) || defined(__clang__)
#define KORVANE_API __attribute__((visibility("default")))
#else
#define KORVANE_API
#endif

#endif /* KORVANE_EXPORT_H */
