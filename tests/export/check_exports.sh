#!/usr/bin/env bash
# check_exports.sh [--all] SHARED_LIB STATIC_LIB EXPORT_LIST
# Fails when the shared library exports a name outside the list, or when a
# listed function is implemented (defined in the library's objects) but not
# exported.  With --all every listed function must be exported, implemented
# or not: the list and the exported names are then the same set.
set -euo pipefail
all=0
if [ "${1:-}" = "--all" ]; then all=1; shift; fi
so=$1; archive=$2; list=$3
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
sort -u "$list" >"$tmp/list"
nm -D --defined-only "$so" | awk '$2 ~ /^[A-Za-z]$/ && $2 != "A" {print $3}' | sed 's/@.*//' | sort -u >"$tmp/exported"
nm --defined-only "$archive" 2>/dev/null | awk '$2 ~ /^[TWDBR]$/ {print $3}' | sort -u >"$tmp/defined"
fail=0
extra=$(comm -23 "$tmp/exported" "$tmp/list")
if [ -n "$extra" ]; then
  echo "exported but not in the list:"; echo "$extra" | sed 's/^/  /'; fail=1
fi
missing=$(comm -12 "$tmp/list" "$tmp/defined" | comm -23 - "$tmp/exported")
if [ -n "$missing" ]; then
  echo "implemented but not exported:"; echo "$missing" | sed 's/^/  /'; fail=1
fi
if [ $all = 1 ]; then
  absent=$(comm -23 "$tmp/list" "$tmp/exported")
  if [ -n "$absent" ]; then
    echo "listed but not exported:"; echo "$absent" | sed 's/^/  /'; fail=1
  fi
fi
echo "$(wc -l <"$tmp/exported") exported, $(comm -12 "$tmp/list" "$tmp/defined" | wc -l) of $(wc -l <"$tmp/list") listed functions implemented"
exit $fail
