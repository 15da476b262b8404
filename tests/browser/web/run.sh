#!/usr/bin/env bash
# Runs the browser test of "korvane web" (web_test.mjs) in Debian's
# chromium, inside a private network namespace (lo only, multicast on).
# Installs puppeteer-core into tests/browser/node_modules with `npm ci`
# when it is missing or older than package-lock.json.
#
# Usage: run.sh BUILD_DIR [SCREENSHOT_DIR]
#   BUILD_DIR       the build tree (korvane, the example lights, the GUPnP
#                   light peer)
#   SCREENSHOT_DIR  where the screenshots go (default BUILD_DIR/web-shots;
#                   scripts/web-screenshots.sh passes docs/web)
# Exits 77 (skipped) with the reason when chromium, node, the GUPnP peer or
# a network namespace is not to be had.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
browser_dir=$(dirname "$here")
build=$(cd "$1" && pwd)
shots=${2:-$build/web-shots}
mkdir -p "$shots"
shots=$(cd "$shots" && pwd)

skip() { echo "SKIPPED: $*"; exit 77; }
chromium=${CHROMIUM:-/usr/bin/chromium}
[ -x "$chromium" ] || skip "no chromium at $chromium (apt-get install chromium)"
command -v node >/dev/null || skip "no node (apt-get install nodejs npm)"
korvane=$build/tools/korvane/korvane
binary_light=$build/examples/binary_light
dimmable_light=$build/examples/dimmable_light
gupnp_light=$build/tests/peers/gupnp_light
[ -x "$korvane" ] || { echo "missing $korvane: build it first" >&2; exit 1; }
for p in "$binary_light" "$dimmable_light"; do
  [ -x "$p" ] || skip "the example light $p is not built (KORVANE_BUILD_EXAMPLES)"
done
[ -x "$gupnp_light" ] || skip "the GUPnP light peer is not built (libgupnp-1.6-dev)"

. "$browser_dir/setup.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KORVANE="$korvane" BINARY_LIGHT="$binary_light" DIMMABLE_LIGHT="$dimmable_light" \
  GUPNP_LIGHT="$gupnp_light" WORK="$work" SCREENSHOTS="$shots" CHROMIUM="$chromium" \
  HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
"${netns[@]}" -- sh -c 'ip link set lo up && ip link set lo multicast on && exec node "$0"' \
  "$here/web_test.mjs"
