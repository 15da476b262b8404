#!/bin/bash
# Eventing figures, before and after: the same program (gena_figures.cc, the
# public interface only) built against the library of a reference commit
# and against this tree, run one after the other in a private network
# namespace.
#
# Usage: bench/gena/run.sh [scale|burst|blackholes|all]   (default all)
# Environment: GENA_BEFORE_REF, the commit to compare with (default: the
# merge base of HEAD and main); GENA_ONLY=after (or before) runs one side.
#
# Both libraries are production builds (no debug log).  The reference tree
# is exported with git archive into /tmp and built there.  Needs root (or a
# user namespace) for the network namespace and the veth pair.
set -euo pipefail

WHAT=${1:-all}
SRC=$(cd "$(dirname "$0")/../.." && pwd)

if [ -z "${KORVANE_BENCH_NETNS:-}" ]; then
  REF=${GENA_BEFORE_REF:-$(git -C "$SRC" merge-base HEAD main)}
  SHORT=$(git -C "$SRC" rev-parse --short "$REF")
  BEFORE=/tmp/korvane-gena-before-$SHORT
  OUT=$SRC/build/gena-figures
  mkdir -p "$OUT"

  # build_lib <source tree> <build dir>
  build_lib() {
    cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DKORVANE_DEBUG_LOG=OFF \
      -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_EXAMPLES=OFF >/dev/null
    cmake --build "$2" -j6 --target korvane >/dev/null
  }
  # build_figures <source tree> <library build dir> <output>
  build_figures() {
    g++ -O2 -std=c++17 -pthread -I"$SRC/tests" -I"$1/upnp/include" -I"$2/generated/include" \
      -I"$1/ydom/include" \
      -I"$1/threadutil/include" "$SRC/bench/gena/gena_figures.cc" \
      "$SRC/tests/common/gena_event_sink.cc" -L"$2" -lkorvane -Wl,-rpath,"$2" -o "$3"
  }

  if [ "${GENA_ONLY:-}" != after ]; then
    if [ ! -d "$BEFORE/src" ]; then
      mkdir -p "$BEFORE/src"
      git -C "$SRC" archive "$REF" | tar -x -C "$BEFORE/src"
    fi
    build_lib "$BEFORE/src" "$BEFORE/build"
    build_figures "$BEFORE/src" "$BEFORE/build" "$OUT/figures-before"
  fi
  if [ "${GENA_ONLY:-}" != before ]; then
    build_lib "$SRC" "$SRC/build/gena-figures/lib"
    build_figures "$SRC" "$SRC/build/gena-figures/lib" "$OUT/figures-after"
  fi
  exec unshare --net -- env KORVANE_BENCH_NETNS=1 GENA_BEFORE_SHORT="$SHORT" "$0" "$@"
fi

ip link set lo up
ip link set lo multicast on
OUT=$SRC/build/gena-figures
WORK=$(mktemp -d /tmp/korvane-gena-figures-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
for side in before after; do
  [ "${GENA_ONLY:-$side}" = "$side" ] || continue
  if [ "$side" = before ]; then
    echo "=== before ($GENA_BEFORE_SHORT) ==="
  else
    echo "=== after (this tree) ==="
  fi
  ip link del kvgf0 2>/dev/null || true
  # What the library writes on standard error (a full pool complains there
  # about every job it refuses) goes to a file; its size and start are shown.
  "$OUT/figures-$side" "$WHAT" 2>"$WORK/stderr-$side"
  bytes=$(wc -c <"$WORK/stderr-$side")
  echo "  (standard error: $bytes bytes: $(head -c 60 "$WORK/stderr-$side"))"
done
