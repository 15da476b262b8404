# result-codes.awk - the Doxygen input filter of upnp.h.
#
# The result codes are one X-macro table, UPNP_RESULT_CODES, with the meaning
# of each code in a comment on its line, and an anonymous enumeration that
# expands the table.  Doxygen does not expand the table, so this filter shows
# it the enumeration written out: the table's lines become the enumerators
# (each with its comment), the macro keeps its own documentation, and the
# lines that expand the table are blanked.  Every other line passes
# unchanged, and no line is added or removed, so Doxygen's line numbers are
# the header's.
#
# Usage (FILTER_PATTERNS): awk -f result-codes.awk upnp.h
/^#define UPNP_RESULT_CODES\(X\)/ {
  sub(/[ \t]*\\$/, "")
  print
  in_table = 1
  first = 1
  next
}
in_table {
  last = ($0 !~ /\\[ \t]*$/)
  line = $0
  sub(/[ \t]*\\[ \t]*$/, "", line)
  if (!match(line, /X\([A-Z0-9_]+, *-?[0-9]+\)/)) {
    # Doxygen warns about the unknown command, which fails the build.
    print "/** \\resultcodes_filter_cannot_read_this_line */ " line
    next
  }
  entry = substr(line, RSTART + 2, RLENGTH - 3)
  comment = substr(line, RSTART + RLENGTH)
  split(entry, part, /, */)
  out = "  " part[1] " = " part[2] (last ? "" : ",") comment
  if (first) out = "/** The result codes (see UPNP_RESULT_CODES). */ enum {" out
  if (last) {
    out = out " };"
    in_table = 0
  }
  first = 0
  print out
  next
}
/^#define UPNP_RESULT_CODE_ENUMERATOR_|^enum \{ UPNP_RESULT_CODES\(|^#undef UPNP_RESULT_CODE_ENUMERATOR_/ {
  print ""
  next
}
{ print }
