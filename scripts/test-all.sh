#!/usr/bin/env bash
# Builds Korvane and runs every test: the default build, the AddressSanitizer +
# UBSan build, and a bounded run of each libFuzzer target.  Installs missing
# Debian packages first.  Exits non-zero when anything fails.
#
# Environment: KORVANE_JOBS (parallel jobs, default: number of cores),
#              KORVANE_FUZZ_SECONDS (time per fuzz target, default 30).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh \
  build-essential cmake pkg-config binutils clang libclang-rt-14-dev \
  libgtest-dev libgmock-dev iproute2 curl nginx-light \
  python3 python3-gi gir1.2-gupnp-1.6 gir1.2-gssdp-1.6 libgupnp-1.6-dev minidlna \
  libcli11-dev nlohmann-json3-dev scdoc doxygen

jobs=${KORVANE_JOBS:-$(nproc)}
fuzz_seconds=${KORVANE_FUZZ_SECONDS:-30}
status=0

run_preset() {
  local preset=$1
  echo "=== build: $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== test: $preset ==="
  ctest --preset "$preset" -j "$jobs" || status=1
}

run_preset default
echo "=== demo ==="
bash scripts/run-demo.sh || status=1
run_preset asan

if [ -f fuzz/CMakeLists.txt ]; then
  echo "=== build: fuzz ==="
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  shopt -s nullglob
  targets=(build/fuzz/fuzz/fuzz_*)
  pids=()
  for t in "${targets[@]}"; do
    [ -x "$t" ] || continue
    name=$(basename "$t")
    corpus=build/fuzz/corpus/$name
    mkdir -p "$corpus"
    seeds=()
    [ -d "fuzz/corpus/${name#fuzz_}" ] && seeds=("fuzz/corpus/${name#fuzz_}")
    echo "=== fuzz: $name for ${fuzz_seconds}s ==="
    "$t" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
         -print_final_stats=1 "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1 &
    pids+=("$!:$name")
  done
  for entry in "${pids[@]}"; do
    pid=${entry%%:*}; name=${entry#*:}
    if wait "$pid"; then
      echo "fuzz $name: clean ($(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "build/fuzz/$name.log" || true))"
    else
      echo "fuzz $name: FAILED"; tail -n 60 "build/fuzz/$name.log"; status=1
    fi
  done
fi

if [ "$status" -ne 0 ]; then
  echo "SOME TESTS FAILED"
else
  echo "ALL TESTS PASSED"
fi
exit "$status"
