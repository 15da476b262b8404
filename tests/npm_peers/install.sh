#!/usr/bin/env bash
# Installs the npm control points of the peer tests (package.json and
# package-lock.json beside this script) with "npm ci" into DIR/node_modules,
# DIR being the only argument (a directory of the build tree).  Does nothing
# when DIR already holds the packages of this lock file.  Several test
# processes may call it at once: the first one installs, the others wait for
# it.  Exits 0 when the packages are there; otherwise non-zero, with the
# reason on standard error.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
mkdir -p "$dir"
command -v npm >/dev/null || { echo "npm is not installed" >&2; exit 3; }
exec 9>"$dir/.install.lock"
flock 9
stamp="$dir/node_modules/.korvane-lock"
if [ -f "$stamp" ] && cmp -s "$stamp" "$here/package-lock.json"; then
  exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$dir/"
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >&2)
cp "$here/package-lock.json" "$stamp"
