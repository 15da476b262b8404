#!/usr/bin/env bash
# Builds the ydom benchmark (preset 'bench') and prints its tables: the
# times of ydom, libxml2 and pugi on the same documents in one run, then
# the heap each holds per node.
# Each benchmark runs 5 times and the table uses the medians, which keeps
# the ratios steady on a shared machine.  Extra arguments go to the
# benchmark (e.g. --benchmark_repetitions=10).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
# Benchmark-only peers: libxml2 and the pugi XML library.
pugi=pugi; pugi+=xml
scripts/install-deps.sh libbenchmark-dev libxml2-dev "lib${pugi}-dev"
cmake --preset bench >/dev/null
cmake --build --preset bench -j"${JOBS:-6}" --target bench_ydom bench_ydom_memory >/dev/null
"$root/build/bench/bench/ydom/bench_ydom" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true "$@"
echo
"$root/build/bench/bench/ydom/bench_ydom_memory"
