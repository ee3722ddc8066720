#!/usr/bin/env bash
# The emulated store-and-forward link's own accuracy: back-to-back UDP
# trains from the sender, stamped by the receiver's kernel, must measure the
# link's rate. A late departure (the wire woken late by a busy host) only
# ever stretches a train, never squeezes it: the fastest train must read
# the rate, and the median, which late wake-ups on a loaded host pull down,
# must stay within a wider bound. A wire whose arithmetic were off would
# move them all.
# With --delay MS the path also delays each direction by MS: the trains
# must keep their spacing, and ping must read a round trip of twice MS.
#
# Usage: wire_rate.sh --name PREFIX --bin-dir DIR --rate MBPS
#          [--tolerance PERCENT] [--trains N] [--length N] [--size BYTES]
#          [--delay MS]
#   --tolerance  the fastest train within this percentage of the rate
#                (default 0.5), the median within twice that
#   --length     packets per train (default 48), --size their UDP payload
#                (default 1472), --trains how many (default 50)
# Prints the probe's line and the error. Exit status 0 on success, 1 on a
# failed check, 77 when it cannot run here (not root, no namespaces).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
emulator=$here/../../tools/path_emulator.sh
prog=${0##*/}
# shellcheck source=tests/emulated/lib.sh
source "$here/lib.sh"
readonly PORT=9000

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix="" bin_dir="" rate="" tolerance=0.5 trains=50 length=48 size=1472 delay=0
while (($#)); do
  case $1 in
    --name) prefix=${2:-}; shift 2 ;;
    --bin-dir) bin_dir=${2:-}; shift 2 ;;
    --rate) rate=${2:-}; shift 2 ;;
    --tolerance) tolerance=${2:-}; shift 2 ;;
    --trains) trains=${2:-}; shift 2 ;;
    --length) length=${2:-}; shift 2 ;;
    --size) size=${2:-}; shift 2 ;;
    --delay) delay=${2:-}; shift 2 ;;
    *) echo "$prog: unknown option '$1'" >&2; exit 255 ;;
  esac
done
[[ -n $prefix && -n $bin_dir && -n $rate ]] ||
  { echo "$prog: --name, --bin-dir and --rate are required" >&2; exit 255; }
probe=$bin_dir/tools/wire/vantorel_train_probe
[[ -x $probe ]] || { echo "$prog: no $probe" >&2; exit 255; }

skip_unless_namespaces

name=$(path_name "$prefix")
receiver_pid=""
cleanup() {
  [[ -n $receiver_pid ]] && kill "$receiver_pid" 2>/dev/null
  "$emulator" down "$name" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

"$emulator" up "$name" --rate "$rate" --link wire \
  --wire-bin "$bin_dir/tools/wire/vantorel_wire" --delay "$delay"
eval "$("$emulator" env "$name")"
out=$(mktemp)
trap 'cleanup; rm -f "$out"' EXIT
# Each train leaves the queue before the next comes: a pause of twice its
# time on the link and 10 ms. The receiver waits for all and a margin.
pause_ms=$(awk -v r="$rate" -v l="$length" -v s="$size" \
  'BEGIN { printf "%d", 2 * l * (s + 28) * 8 / r / 1000 + 10 }')
seconds=$(awk -v n="$trains" -v p="$pause_ms" -v d="$delay" \
  'BEGIN { printf "%d", n * p / 1000 + d / 1000 + 30 }')
"$emulator" exec "$name" receiver "$probe" recv "$PORT" "$trains" "$length" "$size" \
  "$seconds" >"$out" &
receiver_pid=$!
for ((i = 0; i < 100; i++)); do
  grep -q listening "$out" && break
  sleep 0.05
done
"$emulator" exec "$name" sender "$probe" send "$VT_RECEIVER_ADDR" "$PORT" "$trains" \
  "$length" "$size" "$pause_ms"
wait "$receiver_pid" || true
receiver_pid=""
line=$(grep '^trains=' "$out" || true)
echo "$line"
median=$(sed -n 's/.*median_mbps=\([0-9.]*\).*/\1/p' <<<"$line")
fastest=$(sed -n 's/.*max_mbps=\([0-9.]*\).*/\1/p' <<<"$line")
[[ -n $median && -n $fastest ]] || fail "no whole train arrived"
awk -v r="$rate" -v m="$median" -v f="$fastest" 'BEGIN {
  printf "error %+.3f%% (median), %+.3f%% (fastest train)\n", (m - r) / r * 100, (f - r) / r * 100
}'
awk -v r="$rate" -v f="$fastest" -v t="$tolerance" 'BEGIN {
  e = (f - r) / r * 100; exit !(e <= t && e >= -t)
}' || fail "fastest train $fastest Mbit/s not within ${tolerance}% of $rate"
awk -v r="$rate" -v m="$median" -v t="$tolerance" 'BEGIN {
  e = (m - r) / r * 100; exit !(e <= 2 * t && e >= -2 * t)
}' || fail "median $median Mbit/s not within $(awk -v t="$tolerance" 'BEGIN { print 2 * t }')% of $rate"

if awk -v d="$delay" 'BEGIN { exit !(d > 0) }'; then
  # The round trip: no echo comes back sooner than twice the delay, and the
  # median within 2 ms of it (a busy host wakes the wire late now and then;
  # both ends of ping add their own scheduling).
  rtts=$("$emulator" exec "$name" sender ping -n -q -c 20 -i 0.05 -W 5 "$VT_RECEIVER_ADDR" |
    sed -n 's|^rtt min/avg/max/mdev = \([0-9.]*\)/\([0-9.]*\)/\([0-9.]*\)/.*|\1 \2 \3|p') || true
  [[ -n $rtts ]] || fail "ping got no answer across the path"
  read -r rtt_min rtt_avg rtt_max <<<"$rtts"
  echo "ping: min $rtt_min ms, avg $rtt_avg ms, max $rtt_max ms for a delay of $delay ms each way"
  awk -v lo="$rtt_min" -v avg="$rtt_avg" -v d="$delay" 'BEGIN {
    exit !(lo >= 2 * d && avg <= 2 * d + 2)
  }' || fail "round trip $rtt_min .. $rtt_max ms (avg $rtt_avg) is not twice the delay of $delay ms"
fi
