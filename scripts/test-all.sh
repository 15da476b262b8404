#!/usr/bin/env bash
# Checks the sources' format (scripts/check-format.sh), builds Korvane and
# runs every test: the default build, clang's thread-safety analysis (a
# build with clang, no tests run), the AddressSanitizer +
# UBSan build, the ThreadSanitizer build, the release build (debug log
# compiled out), each with the whole suite; the demo; the Debian packages
# built, unpacked and used (scripts/package-test.sh); and a bounded run of
# each libFuzzer target.  Installs missing Debian packages first.  Prints
# each step's wall and CPU time, and a table of them at the end.  Exits
# non-zero when anything fails.
#
# Environment: KORVANE_JOBS (parallel build jobs, default: number of cores),
#              KORVANE_TEST_JOBS (tests run at once, default: 2 per build
#              job: the tests mostly wait on their peers and the network,
#              and none depends on timing),
#              KORVANE_FUZZ_SECONDS (time per fuzz target, default 10; the
#              targets run KORVANE_JOBS at a time).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${KORVANE_JOBS:-$(nproc)}
test_jobs=${KORVANE_TEST_JOBS:-$((2 * jobs))}
fuzz_seconds=${KORVANE_FUZZ_SECONDS:-10}
status=0

# Step timing: the wall seconds of a step and the CPU seconds (user and
# system) of the processes it ran, from the shell's own accounting of its
# children.
timings=()
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
# Sets cpu_now to the CPU seconds of the processes this shell has waited
# for so far (the builtin runs here, not in a subshell, which would count
# only its own children).
read_cpu() {
  times >"$times_file"
  cpu_now=$(awk 'NR == 2 {
                   total = 0
                   for (i = 1; i <= 2; ++i) {
                     split($i, t, "m"); sub("s", "", t[2]); total += t[1] * 60 + t[2]
                   }
                   printf "%.0f", total
                 }' "$times_file")
}
step_begin() {
  step_name=$1
  step_start=$SECONDS
  read_cpu
  step_cpu=$cpu_now
}
step_end() {
  local wall=$((SECONDS - step_start)) cpu
  read_cpu
  cpu=$((cpu_now - step_cpu))
  echo "=== time: $step_name: ${wall}s wall, ${cpu}s CPU ==="
  timings+=("$(printf '%-16s %6ss wall %7ss CPU' "$step_name" "$wall" "$cpu")")
}

step_begin deps
scripts/install-deps.sh \
  build-essential cmake pkg-config binutils clang libclang-rt-14-dev \
  libgtest-dev libgmock-dev iproute2 curl nginx-light \
  python3 python3-gi gir1.2-gupnp-1.6 gir1.2-gssdp-1.6 libgupnp-1.6-dev minidlna \
  libcli11-dev nlohmann-json3-dev scdoc doxygen dpkg-dev debhelper util-linux clang-format \
  chromium nodejs miniupnpd-nftables miniupnpc nftables rygel rygel-playbin
# npm comes with some builds of nodejs (which then conflict with Debian's
# npm package): only a machine without it gets the package.
command -v npm >/dev/null || scripts/install-deps.sh npm
step_end

step_begin format
echo "=== format ==="
scripts/check-format.sh || status=1
step_end

run_preset() {
  local preset=$1
  step_begin "build: $preset"
  echo "=== build: $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  step_end
  step_begin "test: $preset"
  echo "=== test: $preset ==="
  ctest --preset "$preset" -j "$test_jobs" || status=1
  step_end
}

run_preset default
# clang's thread-safety analysis: the library and the tests built with
# clang, every breach of the locking rules an error (nothing to run).
step_begin "build: tsa"
echo "=== build: tsa ==="
if cmake --preset tsa >/dev/null && cmake --build --preset tsa -j "$jobs"; then :; else status=1; fi
step_end
run_preset asan
run_preset tsan
run_preset release
# The demo runs the release build's programs (the demo preset's
# configuration) rather than building them again.
step_begin demo
echo "=== demo ==="
KORVANE_DEMO_BUILD=$PWD/build/release bash scripts/run-demo.sh || status=1
step_end
step_begin package
echo "=== package ==="
KORVANE_JOBS=$jobs bash scripts/package-test.sh || status=1
step_end

# A short run of every fuzz target; the repository's corpora are read, not
# changed (scripts/fuzz-all.sh without KORVANE_FUZZ_UPDATE_CORPUS=0 is the
# long run that keeps them).
step_begin fuzz
if [ -f fuzz/CMakeLists.txt ]; then
  echo "=== build and run: fuzz ==="
  KORVANE_JOBS="$jobs" KORVANE_FUZZ_PARALLEL="$jobs" KORVANE_FUZZ_UPDATE_CORPUS=0 \
    scripts/fuzz-all.sh "$fuzz_seconds" || status=1
fi
step_end

echo "=== times (KORVANE_JOBS=$jobs, KORVANE_TEST_JOBS=$test_jobs) ==="
printf '%s\n' "${timings[@]}"
echo "total: ${SECONDS}s wall"
if [ "$status" -ne 0 ]; then
  echo "SOME TESTS FAILED"
else
  echo "ALL TESTS PASSED"
fi
exit "$status"
