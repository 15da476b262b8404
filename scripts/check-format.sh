#!/usr/bin/env bash
# Checks that every C and C++ source of the repository follows .clang-format
# (clang-format from Debian's clang-format package): prints each place that
# does not and exits 1.  `scripts/check-format.sh --fix` formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
list() { git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp'; }
if [ "${1:-}" = --fix ]; then
  list | xargs -0 -P "$(nproc)" -n 16 clang-format -i --style=file
  exit 0
fi
if ! list | xargs -0 -P "$(nproc)" -n 16 clang-format --style=file --dry-run --Werror; then
  echo "format: sources differ from .clang-format (scripts/check-format.sh --fix formats them)" >&2
  exit 1
fi
echo "format: $(list | tr -cd '\0' | wc -c) files follow .clang-format"
