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
#   The build dir holds examples/binary_light and tools/korvane/korvane.
#   Needs root (or unprivileged user namespaces) and nft.
set -euo pipefail

SRC=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$SRC/build/production}" && pwd)
LOSS=${2:-40}
SECONDS_TO_RUN=${3:-120}
WATCHERS=${4:-8}

if [ -z "${KORVANE_RENEWAL_NETNS:-}" ]; then
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net -- env KORVANE_RENEWAL_NETNS=1 "$0" "$BUILD" "$LOSS" "$SECONDS_TO_RUN" "$WATCHERS"
  fi
  exec unshare --user --map-root-user --net -- env KORVANE_RENEWAL_NETNS=1 "$0" "$BUILD" \
    "$LOSS" "$SECONDS_TO_RUN" "$WATCHERS"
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
sleep "$SECONDS_TO_RUN"
nft delete table inet korvane_loss
cat "$WORK"/watch.* > "$WORK/watch.out"
failed=$(grep -c "renewal of .* failed" "$WORK/watch.out" || true)
renewals=$((WATCHERS * SECONDS_TO_RUN * 2 / 15))
echo "renewal: $WATCHERS watchers of 15 s subscriptions, ${LOSS}% TCP packet loss on loopback," \
  "${SECONDS_TO_RUN} s ($BUILD)"
echo "  automatic renewals that failed (subscription lost): $failed of about $renewals"
grep -o "failed: [A-Z_]*" "$WORK/watch.out" | sort | uniq -c | sed 's/^/   /' || true
