# guide-links.awk - the Doxygen input filter of the guides (docs/*.md).
#
# The guides link to each other's sections the way a Markdown viewer does,
# "[text](device-guide.md#step-6-actions)", and the anchors are the usual
# ones made from the heading texts.  Doxygen makes no such anchors, so this
# filter gives every heading below the page title a label of its own,
# "<page>_<anchor>" ("device_guide_step_6_actions"), and turns every link to
# a section ("page.md#anchor", or "#anchor" within the page) into a
# reference to that label.  Code blocks pass unchanged, and no line is added
# or removed.
#
# Usage (FILTER_PATTERNS): awk -f guide-links.awk page.md

# The anchor of a heading text: lower case, spaces to "-", and nothing but
# letters, digits, "-" and "_" kept.
function anchor(text,    out) {
  out = tolower(text)
  gsub(/[^a-z0-9 _-]/, "", out)
  gsub(/ /, "-", out)
  return out
}

# The label of an anchor on a page (a file name without ".md").
function label(page, a) {
  a = page "_" a
  gsub(/[^A-Za-z0-9_]/, "_", a)
  return a
}

function page_of(path,    p) {
  p = path
  sub(/^.*\//, "", p)
  sub(/\.md$/, "", p)
  return p
}

BEGIN { fenced = 0 }

FNR == 1 { this_page = page_of(FILENAME) }

/^(```|~~~)/ { fenced = !fenced; print; next }
fenced { print; next }

# Headings below the title get their label.
/^##+ / {
  text = $0
  sub(/^#+ +/, "", text)
  a = anchor(text)
  used[a]++
  if (used[a] > 1) a = a "-" (used[a] - 1)
  print $0 " {#" label(this_page, a) "}"
  next
}

{
  line = $0
  out = ""
  # "](page.md#anchor)" and "](#anchor)" become references to the labels.
  while (match(line, /\]\([A-Za-z0-9_.\/-]*#[A-Za-z0-9_-]+\)/)) {
    target = substr(line, RSTART + 2, RLENGTH - 3)
    hash = index(target, "#")
    file = substr(target, 1, hash - 1)
    page = file == "" ? this_page : page_of(file)
    out = out substr(line, 1, RSTART - 1) "](@ref " label(page, substr(target, hash + 1)) ")"
    line = substr(line, RSTART + RLENGTH)
  }
  print out line
}
