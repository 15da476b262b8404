// What the fuzz targets share: names that resolve without a lookup, and
// the outcome of a parse (tests/common/http_parse_outcome.h, also the
// parser tests').
#ifndef KORVANE_FUZZ_PARSER_OUTCOME_H
#define KORVANE_FUZZ_PARSER_OUTCOME_H

#include <cstring>

#include "common/http_parse_outcome.h"
#include "genlib/net/uri/uri.h"

// Names resolve to a fixed loopback address: the fuzzers never look up names.
inline int FuzzResolver(const char *, struct sockaddr_storage *out) {
  memset(out, 0, sizeof *out);
  out->ss_family = AF_INET;
  return 0;
}

#endif  // KORVANE_FUZZ_PARSER_OUTCOME_H
