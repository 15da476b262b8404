#!/usr/bin/env bash
# Builds Korvane and runs every test: the default build, the AddressSanitizer +
# UBSan build, and a bounded run of each libFuzzer target.  Installs missing
# Debian packages first.  Exits non-zero when anything fails.
#
# Environment: KORVANE_JOBS (parallel jobs, default: number of cores),
#              KORVANE_FUZZ_SECONDS (time per fuzz target, default 30; the
#              targets run KORVANE_JOBS at a time).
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

# A short run of every fuzz target; the repository's corpora are read, not
# changed (scripts/fuzz-all.sh without KORVANE_FUZZ_UPDATE_CORPUS=0 is the
# long run that keeps them).
if [ -f fuzz/CMakeLists.txt ]; then
  echo "=== build and run: fuzz ==="
  KORVANE_JOBS="$jobs" KORVANE_FUZZ_PARALLEL="$jobs" KORVANE_FUZZ_UPDATE_CORPUS=0 \
    scripts/fuzz-all.sh "$fuzz_seconds" || status=1
fi

if [ "$status" -ne 0 ]; then
  echo "SOME TESTS FAILED"
else
  echo "ALL TESTS PASSED"
fi
exit "$status"
