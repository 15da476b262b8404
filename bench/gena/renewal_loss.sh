#!/bin/bash
# Automatic renewal on a lossy link: WATCHERS korvane tools watch the example
# BinaryLight with 15-second subscriptions while loopback drops a share of
# the TCP packets (an nftables rule), inside a private network namespace,
# and counts the renewals that failed (each ends the subscription; the tool
# subscribes again).
#
# Usage: bench/gena/renewal_loss.sh [build dir, default build/production]
#                                   [loss %, default 40] [seconds, default 120]
#                                   [watchers, default 8]
#                                   [toggle every N seconds, default 0: never]
#   The build dir holds examples/binary_light and tools/korvane/korvane.
#   With toggling, a korvane call switches the light (SetTarget, tried until
#   it is answered) every N seconds over the same lossy link, and each
#   watcher's changes of Status seen are counted against the switches made.
#   Needs root (or unprivileged user namespaces) and nft.
set -euo pipefail

SRC=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$SRC/build/production}" && pwd)
LOSS=${2:-40}
SECONDS_TO_RUN=${3:-120}
WATCHERS=${4:-8}
TOGGLE=${5:-0}

if [ -z "${KORVANE_RENEWAL_NETNS:-}" ]; then
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net -- env KORVANE_RENEWAL_NETNS=1 "$0" "$BUILD" "$LOSS" "$SECONDS_TO_RUN" \
      "$WATCHERS" "$TOGGLE"
  fi
  exec unshare --user --map-root-user --net -- env KORVANE_RENEWAL_NETNS=1 "$0" "$BUILD" \
    "$LOSS" "$SECONDS_TO_RUN" "$WATCHERS" "$TOGGLE"
fi

ip link set lo up
ip link set lo multicast on
WORK=$(mktemp -d /tmp/korvane-renewal-XXXXXX)
PIDS=()
trap 'nft delete table inet korvane_loss 2>/dev/null || true; for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$WORK"' EXIT

"$BUILD/examples/binary_light" --ip 127.0.0.1 --web "$SRC/examples/binary-light/web" \
  > "$WORK/light.out" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 100); do grep -q registered "$WORK/light.out" && break; sleep 0.1; done
URL=$(sed -n 's/.*description at \(http:[^ ]*\).*/\1/p' "$WORK/light.out" | head -n 1)
for w in $(seq 1 "$WATCHERS"); do
  "$BUILD/tools/korvane/korvane" watch "$URL" SwitchPower --duration 15 --host 127.0.0.1 \
    > "$WORK/watch.$w" 2>&1 &
  PIDS+=($!)
done
for w in $(seq 1 "$WATCHERS"); do
  for _ in $(seq 1 100); do grep -qi "subscribed" "$WORK/watch.$w" && break; sleep 0.1; done
done
nft add table inet korvane_loss
nft add chain inet korvane_loss in '{ type filter hook input priority 0; }'
nft add rule inet korvane_loss in meta l4proto tcp numgen random mod 100 '<' "$LOSS" drop
TOGGLER=
if [ "$TOGGLE" -gt 0 ]; then
  (
    v=1
    while :; do
      if "$BUILD/tools/korvane/korvane" call "$URL" SwitchPower SetTarget "newTargetValue=$v" \
        --host 127.0.0.1 --timeout 10 > /dev/null 2>&1; then
        echo "$v" >> "$WORK/toggles"
        v=$((1 - v))
        sleep "$TOGGLE"
      fi
    done
  ) &
  TOGGLER=$!
  PIDS+=($TOGGLER)
fi
sleep "$SECONDS_TO_RUN"
if [ -n "$TOGGLER" ]; then
  pkill -P "$TOGGLER" 2>/dev/null || true
  kill "$TOGGLER" 2>/dev/null || true
  wait "$TOGGLER" 2>/dev/null || true
fi
nft delete table inet korvane_loss
# Events still on their way arrive once the link is clean.
[ -n "$TOGGLER" ] && sleep 5
cat "$WORK"/watch.* > "$WORK/watch.out"
failed=$(grep -c "renewal of .* failed" "$WORK/watch.out" || true)
renewals=$((WATCHERS * SECONDS_TO_RUN * 2 / 15))
echo "renewal: $WATCHERS watchers of 15 s subscriptions, ${LOSS}% TCP packet loss on loopback," \
  "${SECONDS_TO_RUN} s ($BUILD)"
echo "  automatic renewals that failed (subscription lost): $failed of about $renewals"
grep -o "failed: [A-Z_]*" "$WORK/watch.out" | sort | uniq -c | sed 's/^/   /' || true
if [ -n "$TOGGLER" ]; then
  switches=$(wc -l < "$WORK/toggles" 2>/dev/null || echo 0)
  echo "  switches of the light: $switches; changes of Status each watcher saw" \
    "(from its first event):"
  for w in $(seq 1 "$WATCHERS"); do
    sed -n 's/.*SEQ [0-9]*  Status = \([01]\).*/\1/p' "$WORK/watch.$w" |
      awk 'NR > 1 && $1 != last { n++ } { last = $1 } END { printf " %d", n }'
  done
  echo
fi
