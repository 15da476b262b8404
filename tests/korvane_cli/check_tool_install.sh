#!/usr/bin/env bash
# check_tool_install.sh BUILD_DIR WORK_DIR
# Installs the build into a fresh prefix and checks the korvane tool there:
# the program runs from the prefix against the installed library, the manual
# page is installed and readable, and the bash completion completes the
# commands and a command's options.
set -euo pipefail
build=$1; work=$2
prefix=$work/prefix
rm -rf "$work"; mkdir -p "$work"

step() { echo "== $*"; }

step "cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
program=$prefix/bin/korvane
manual=$prefix/share/man/man1/korvane.1
completion=$prefix/share/bash-completion/completions/korvane
test -x "$program"
test -f "$manual"
test -f "$completion"
# The page of korvane web, found beside the program as ../share/korvane/web.
for f in index.html app.js checks.js style.css; do
  test -s "$prefix/share/korvane/web/$f"
done

step "the installed program uses the installed library"
version=$("$program" --version)
echo "$version"
[[ $version == "korvane "* ]]
ldd "$program" >"$work/ldd.txt"
loaded=$(awk '/libkorvane\.so/ { print $3 }' "$work/ldd.txt")
installed=$(find "$prefix" -name 'libkorvane.so.1' -print -quit)
[ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$installed")" ]
set +e
"$program" search --no-such-option >"$work/usage.out" 2>&1
status=$?
set -e
[ "$status" -eq 2 ]

step "the manual page"
if command -v man >/dev/null; then
  MANWIDTH=80 man -l "$manual" >"$work/manual.txt" 2>/dev/null
else
  cp "$manual" "$work/manual.txt"
fi
for section in SYNOPSIS COMMANDS "EXIT STATUS" "JSON OUTPUT" FILES; do
  grep -q "$section" "$work/manual.txt"
done

step "bash completion"
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _korvane; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$completion" "$@"
}
commands=$(complete_words korvane "")
for c in search listen describe call get watch check web; do
  grep -qx "$c" <<<"$commands"
done
[ "$(complete_words korvane wa)" = watch ]
options=$(complete_words korvane watch URL --d)
grep -qx -- "--duration" <<<"$options"
[ "$(complete_words korvane watch URL --co)" = --count ]
[ "$(complete_words korvane web --li)" = --listen ]
[ "$(complete_words korvane check URL --inv)" = --invasive ]
[ "$(complete_words korvane check URL --only so)" = soap ]
[ "$(complete_words korvane check URL --only ssdp,ge)" = ssdp,gena ]
echo "tool install checks passed"
