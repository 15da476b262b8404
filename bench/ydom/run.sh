#!/usr/bin/env bash
# Builds the ydom benchmark (preset 'bench', the production library) and
# prints its tables: the times of ydom, libxml2 and pugixml on the same
# documents in one run (warm, cold and interleaved with libxml2, medians of
# alternating rounds, every sample in a new process) with their ratios and
# the goals, then the memory each holds per node.
#
# The runs are pinned to one CPU with taskset when it is there: the last CPU
# this shell may use, or BENCH_CPU.  Extra arguments go to bench_ydom
# (--rounds N, --quick).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
# Benchmark-only peers: libxml2 and the pugi XML library.
pugi=pugi; pugi+=xml
scripts/install-deps.sh libxml2-dev "lib${pugi}-dev"
cmake --preset bench >/dev/null
cmake --build --preset bench -j"${JOBS:-6}" --target bench_ydom bench_ydom_memory >/dev/null
pin=()
if command -v taskset >/dev/null 2>&1; then
  cpu=${BENCH_CPU:-$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')}
  pin=(taskset -c "$cpu")
fi
bin="$root/build/bench/bench/ydom"
"${pin[@]}" "$bin/bench_ydom" "$@"
echo
"${pin[@]}" "$bin/bench_ydom_memory"
