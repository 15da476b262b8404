#!/usr/bin/env bash
# Runs the browser test of the HTML report of "korvane check"
# (check_report_test.mjs) in Debian's chromium, inside a private network
# namespace (lo only, multicast on): korvane check --html against the
# scripted device of tests/check with one fault, then the page in the
# browser.  Installs puppeteer-core into tests/browser/node_modules with
# `npm ci` when it is missing or older than package-lock.json.
#
# Usage: run.sh BUILD_DIR [SCREENSHOT_DIR]
#   BUILD_DIR       the build tree (korvane)
#   SCREENSHOT_DIR  where the screenshot goes (default BUILD_DIR/check-shots;
#                   scripts/check-screenshot.sh passes docs/check)
# Exits 77 (skipped) with the reason when chromium, node, python3 or a
# network namespace is not to be had.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
browser_dir=$(dirname "$here")
source_dir=$(cd "$browser_dir/../.." && pwd)
build=$(cd "$1" && pwd)
shots=${2:-$build/check-shots}
mkdir -p "$shots"
shots=$(cd "$shots" && pwd)

skip() { echo "SKIPPED: $*"; exit 77; }
chromium=${CHROMIUM:-/usr/bin/chromium}
[ -x "$chromium" ] || skip "no chromium at $chromium (apt-get install chromium)"
command -v node >/dev/null || skip "no node (apt-get install nodejs npm)"
[ -x /usr/bin/python3 ] || skip "no /usr/bin/python3"
korvane=$build/tools/korvane/korvane
[ -x "$korvane" ] || { echo "missing $korvane: build it first" >&2; exit 1; }

. "$browser_dir/setup.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KORVANE="$korvane" SCRIPTED_DEVICE="$source_dir/tests/check/scripted_device.py" \
  WORK="$work" SCREENSHOTS="$shots" CHROMIUM="$chromium" KORVANE_LOG_DIR="$work/logs" \
  HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
"${netns[@]}" -- sh -c 'ip link set lo up && ip link set lo multicast on && exec node "$0"' \
  "$here/check_report_test.mjs"
