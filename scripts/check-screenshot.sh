#!/usr/bin/env bash
# Makes the screenshot of the HTML report of "korvane check" that
# docs/check.md shows (docs/check/check-report.png): runs the browser test
# of the report (tests/browser/check/run.sh), which takes it in headless
# chromium against the scripted device.
#
# Usage: scripts/check-screenshot.sh [BUILD_DIR]   (default build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
exec tests/browser/check/run.sh "$build" docs/check
