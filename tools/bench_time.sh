#!/usr/bin/env bash
# Error and range against the run's length: vantorel_rcv --time N --full
# for N of 10, 30, 60 and 120 s beside the default full run, on the paths
# where cross traffic makes the phases matter, each behind a first hop of
# twice its bottleneck:
#   100 Mbit/s with 30% and with 60% cross traffic
#   500 Mbit/s with 20%
#   10 Mbit/s with 30%
# and the timed runs again on 100 Mbit/s with 30% at round trips of 20 and
# 100 ms (--delay 10, --delay 50). Each group is one tools/bench.sh table
# (wall time, probe bytes, average load per cell) in OUT_DIR; then
# bench/plot_time.py draws them all in OUT_DIR/time.svg.
#
# Usage (as root): tools/bench_time.sh [--out-dir DIR] [--jobs N]
#                    [--times "10 30 60 120"] [--no-full] [--bin-dir DIR]
#   --jobs     cells at once within a group (default 3); a full run takes
#              about seventeen minutes, so the full cells of a group run
#              side by side
#   --no-full  leave out the default full runs (the timed ones only)
set -euo pipefail

# shellcheck source=tools/measure_env.sh
source "$(dirname "$0")/measure_env.sh"

out_dir=$root/bench/raw jobs=3 times="10 30 60 120" full=1 bin_dir=$root/build
while (($#)); do
  case $1 in
    --out-dir) out_dir=${2:-}; shift 2 || die "--out-dir needs a value" ;;
    --jobs) jobs=${2:-}; shift 2 || die "--jobs needs a value" ;;
    --times) times=${2:-}; shift 2 || die "--times needs a value" ;;
    --no-full) full=0; shift ;;
    --bin-dir) bin_dir=${2:-}; shift 2 || die "--bin-dir needs a value" ;;
    -h | --help) sed -n '/^# Usage/,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 255 ;;
    *) die "unknown option '$1'" ;;
  esac
done
for t in $times; do
  [[ $t =~ ^[1-9][0-9]*$ ]] || die "--times: '$t' is not a whole number of seconds"
done
modes=""
for t in $times; do modes+="t$t "; done
with_full=$modes
((full)) && with_full+="full"

bench() {
  local tag=$1
  shift
  echo "$prog: $tag" >&2
  "$root/tools/bench.sh" --bin-dir "$bin_dir" --first-hop 2 --jobs "$jobs" \
    --out "$out_dir/time-$tag.md" "$@" >/dev/null
}

mkdir -p "$out_dir"
bench 100-cross --rates 100 --loads "30 60" --modes "$with_full"
bench 500-cross --rates 500 --loads 20 --modes "$with_full"
bench 10-cross --rates 10 --loads 30 --modes "$with_full"
bench 100-cross-rtt20 --rates 100 --loads 30 --modes "$modes" --delay 10
bench 100-cross-rtt100 --rates 100 --loads 30 --modes "$modes" --delay 50
python3 "$root/bench/plot_time.py" "$out_dir/time.svg" "$out_dir"/time-*.md
echo "$prog: tables in $out_dir/time-*.md, plot in $out_dir/time.svg" >&2
