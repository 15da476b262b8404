#!/usr/bin/env bash
# Builds the ydom benchmark (preset 'bench') and prints its table:
# ydom, libxml2 and pugixml on the same documents in one run.
# Extra arguments go to the benchmark (e.g. --benchmark_min_time=2s).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench -j"${JOBS:-6}" --target bench_ydom >/dev/null
exec "$root/build/bench/bench/ydom/bench_ydom" "$@"
