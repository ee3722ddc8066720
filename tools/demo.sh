#!/usr/bin/env bash
# Demonstration: builds vantorel, runs vantorel_snd and vantorel_rcv across an
# emulated path with a bottleneck of known capacity and compares the estimate
# with it. Without root it runs both programs over loopback instead, where
# there is no configured capacity to compare with.
#
# Usage: tools/demo.sh [--rate MBPS] [--cross LOAD] [--loss PERCENT] [--full]
#   --rate   bottleneck capacity in Mbit/s (default 100)
#   --cross  cross traffic through the bottleneck, in percent of it (default
#            0); with cross traffic the sender's own link runs at twice the
#            bottleneck, so that cross packets can come between the probes
#   --loss   percentage of probe packets dropped at random (default 0)
#   --full   a full run through Phase I and Phase II (minutes) instead of
#            the quick run that ends after the preliminary measurements
set -euo pipefail

# shellcheck source=tools/measure_env.sh
source "$(dirname "$0")/measure_env.sh"

usage() {
  sed -n '/^# Usage/,/^#            the quick/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 255
}

rate=100 cross=0 loss=0 full=0
while (($#)); do
  case $1 in
    --rate) rate=${2:-}; shift 2 || usage ;;
    --cross) cross=${2:-}; shift 2 || usage ;;
    --loss) loss=${2:-}; shift 2 || usage ;;
    --full) full=1; shift ;;
    -h | --help) usage ;;
    *) echo "$prog: unknown option '$1'" >&2; usage ;;
  esac
done
for v in "$rate" "$cross" "$loss"; do
  [[ $v =~ ^[0-9]+([.][0-9]+)?$ ]] || die "'$v' is not a number"
done

is_root=0
[[ $(id -u) -eq 0 ]] && is_root=1

# The packages come from the one list every script installs from: what
# building needs, and as root the emulated path's tools; the test libraries
# are not needed here.
groups=(build)
((is_root)) && groups+=(emulator)
"$root/tools/install_deps.sh" "${groups[@]}" || exit 255

build=$root/build
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
[[ -f $build/CMakeCache.txt ]] && generator=()
echo "== building into $build" >&2
cmake -S "$root" -B "$build" "${generator[@]}" >/dev/null
cmake --build "$build" --parallel >/dev/null || die "build failed"

work=$(mktemp -d /tmp/vantorel-demo.XXXXXX)
name=demo$$
name=${name:0:16}
cleanup() {
  if ((is_root)); then
    "$emulator" down "$name" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

rcv_opts=()
((full)) || rcv_opts+=(-Q)
limit=120
((full)) && limit=3600
up_opts=()
if awk -v c="$cross" 'BEGIN { exit !(c > 0) }'; then
  up_opts+=(--first-hop "$(awk -v r="$rate" 'BEGIN { print 2 * r }')")
fi

if ((is_root)); then
  "$emulator" up "$name" --rate "$rate" --cross "$cross" --loss "$loss" \
    --cross-time $((limit + 60)) "${up_opts[@]}"
  echo "== vantorel_rcv ${rcv_opts[*]} across a $rate Mbit/s bottleneck" \
    "(cross traffic ${cross}%, probe loss ${loss}%)" >&2
  result=$("$run_pair" --bin-dir "$build" --out "$work" --path "$name" \
    --timeout "$limit" --show -- "${rcv_opts[@]}")
else
  echo "$prog: not root, so no emulated path: running both programs over loopback" >&2
  result=$("$run_pair" --bin-dir "$build" --out "$work" --timeout "$limit" --show -- \
    "${rcv_opts[@]}")
fi

field() { sed -n "s/^$1=//p" <<<"$result"; }
rcv_status=$(field rcv_status)
low_mbps=$(field low_mbps)
high_mbps=$(field high_mbps)
if [[ $rcv_status != 0 || -z $low_mbps ]]; then
  echo "$prog: vantorel_rcv ended with status $rcv_status and no estimate" >&2
  exit 1
fi
if ((is_root)); then
  awk -v r="$rate" -v l="$low_mbps" -v h="$high_mbps" 'BEGIN {
    printf "Configured bottleneck: %g Mbit/s; estimate %.1f .. %.1f Mbit/s (midpoint %+.1f%%)\n",
      r, l, h, ((l + h) / 2 - r) / r * 100
  }'
else
  echo "Loopback estimate: $low_mbps .. $high_mbps Mbit/s (no configured bottleneck)"
fi

# A picture of the run, drawn from the receiver's log.
pictures=$build/demo
mkdir -p "$pictures"
if [[ -f $work/vantorel.output ]]; then
  cp "$work/vantorel.output" "$pictures/last-run.log"
  if "$build/plot/vantorel_plot" -o "$pictures/last-run.svg" \
      "$pictures/last-run.log" 2>/dev/null; then
    echo "Picture of this run: $pictures/last-run.svg (vantorel_plot $pictures/last-run.log)"
  fi
fi
