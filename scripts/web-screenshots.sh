#!/usr/bin/env bash
# Takes the screenshots that docs/web.md shows: runs the browser test of
# korvane web (tests/browser/web/run.sh) with docs/web as its screenshot
# directory, against the lights of a built tree.
#
# Usage: scripts/web-screenshots.sh [BUILD_DIR]   (default build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
tests/browser/web/run.sh "$build" docs/web
