// ydom_parser.h - the XML parser behind ydomParseBufferEx and
// ydomLoadDocumentEx.
#ifndef KORVANE_YDOM_PARSER_H
#define KORVANE_YDOM_PARSER_H

#include <atomic>
#include <cstddef>

#include "ydom.h"

namespace ydom {

// ReplacementChar: 0 for strict parsing, else the byte put in place of a
// forbidden character.  Process-wide; a relaxed atomic, so setting it while
// other threads parse is no data race.  Meant to be set before parsing.
extern std::atomic<unsigned char> gReplacementChar;

class TreeBuilder;

// Parses len bytes of text (text[len] must be NUL; a NUL inside ends the
// text) into a new document.  On YDOM_SUCCESS *doc receives the document;
// on failure *doc is untouched and nothing of the parse survives.
int ParseText(const char *text, size_t len, YDOM_Document **doc);

// The fast reader alone: true when it took the whole text, with the
// builder's document in *doc; false when it declined (nothing reported, the
// builder's work to be dropped).  Throws std::bad_alloc.
bool FastParse(const char *text, size_t len, TreeBuilder *builder, YDOM_Document **doc);

// ParseText with one reader only, for tests that compare the two: the
// step-by-step reader, or the fast one (YDOM_ERR_FAILED when it declines).
int ParseTextStepByStep(const char *text, size_t len, YDOM_Document **doc);
int ParseTextFast(const char *text, size_t len, YDOM_Document **doc);

}  // namespace ydom

#endif  // KORVANE_YDOM_PARSER_H
