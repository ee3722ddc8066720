#!/usr/bin/env bash
# One end-to-end accuracy check: builds an emulated path, runs vantorel_snd
# and vantorel_rcv across it and checks the receiver's exit status and that
# its estimate lies within a tolerance of the configured bottleneck.
#
# Usage: check_estimate.sh --name PREFIX --bin-dir DIR --out DIR --rate MBPS
#          [--cross LOAD] [--loss PERCENT] [--full | --no-quick]
#          [--tolerance PERCENT]
#          [--timeout SECONDS] [--first-hop MBPS] [--link wire|htb]
#          [--holds-rate] [--mid-tolerance PERCENT] [--delay MS]
#          [--rcv-args "ARGS..."] [--max-wall SECONDS]
#          [--literal-sender PEER | --literal-receiver PEER]
#   --tolerance  both ends of the range within this percentage of the rate;
#                without it any estimate will do
#   --full       no -Q, and the run must go through Phase I and Phase II
#   --no-quick   no -Q, the run ending where the receiver's options make it
#   --link       the bottleneck's kind (tools/path_emulator.sh): the
#                store-and-forward wire of this build (default) or htb
#   --holds-rate the range must contain the rate
#   --mid-tolerance  the range's midpoint within this percentage of the rate
#   --delay      one-way propagation delay of the path in each direction
#   --rcv-args   more options for vantorel_rcv, split on blanks
#   --max-wall   the receiver's run (from its start to its exit, the
#                sender's timer calibration before it left out) must end
#                within this many seconds
#   --literal-sender, --literal-receiver
#                the scripted peer PEER, built to the letter of the
#                protocol's description, in place of that program
# Exit status 0 on success, 1 on a failed check, 77 when it cannot run here
# (not root, no network namespaces).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
emulator=$here/../../tools/path_emulator.sh
prog=${0##*/}
# shellcheck source=tests/emulated/lib.sh
source "$here/lib.sh"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix="" bin_dir="" out="" rate="" cross=0 loss=0 full=0 quick=1 tolerance="" limit=300
literal=()
first_hop="" link=wire holds=0 mid_tolerance="" delay=0 max_wall=""
extra_rcv=()
while (($#)); do
  case $1 in
    --name) prefix=${2:-}; shift 2 ;;
    --bin-dir) bin_dir=${2:-}; shift 2 ;;
    --out) out=${2:-}; shift 2 ;;
    --rate) rate=${2:-}; shift 2 ;;
    --cross) cross=${2:-}; shift 2 ;;
    --loss) loss=${2:-}; shift 2 ;;
    --full) full=1; quick=0; shift ;;
    --no-quick) quick=0; shift ;;
    --tolerance) tolerance=${2:-}; shift 2 ;;
    --timeout) limit=${2:-}; shift 2 ;;
    --literal-sender | --literal-receiver) literal=("$1" "${2:-}"); shift 2 ;;
    --first-hop) first_hop=${2:-}; shift 2 ;;
    --link) link=${2:-}; shift 2 ;;
    --holds-rate) holds=1; shift ;;
    --mid-tolerance) mid_tolerance=${2:-}; shift 2 ;;
    --delay) delay=${2:-}; shift 2 ;;
    --rcv-args) read -r -a extra_rcv <<<"${2:-}"; shift 2 ;;
    --max-wall) max_wall=${2:-}; shift 2 ;;
    *) echo "$prog: unknown option '$1'" >&2; exit 255 ;;
  esac
done
[[ -n $prefix && -n $bin_dir && -n $out && -n $rate ]] ||
  { echo "$prog: --name, --bin-dir, --out and --rate are required" >&2; exit 255; }

skip_unless_namespaces

name=$(path_name "$prefix")
trap '"$emulator" down "$name" 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

up_opts=(--link "$link")
[[ $link == wire ]] && up_opts+=(--wire-bin "$bin_dir/tools/wire/vantorel_wire")
[[ -n $first_hop ]] && up_opts+=(--first-hop "$first_hop")
[[ $delay == 0 ]] || up_opts+=(--delay "$delay")
"$emulator" up "$name" --rate "$rate" --cross "$cross" --loss "$loss" \
  --cross-time $((limit + 60)) "${up_opts[@]}"

rcv_opts=()
((quick)) && rcv_opts+=(-Q)
rcv_opts+=("${extra_rcv[@]}")
result=$("$here/run_pair.sh" --bin-dir "$bin_dir" --out "$out" --path "$name" \
  --timeout "$limit" "${literal[@]}" -- "${rcv_opts[@]}")
echo "$result"
field() { sed -n "s/^$1=//p" <<<"$result"; }
rcv_status=$(field rcv_status)
low=$(field low_mbps)
high=$(field high_mbps)
wall=$(field wall_s)

show_output() {
  echo "--- receiver output ($out/rcv.out), last lines:" >&2
  tail -n 40 "$out/rcv.out" >&2 || true
}
if [[ $rcv_status == 124 || $rcv_status == 137 ]]; then
  show_output
  fail "vantorel_rcv had not ended after $limit s and was stopped"
fi
if [[ $rcv_status != 0 ]]; then
  show_output
  fail "vantorel_rcv ended with status $rcv_status"
fi
if [[ -z $low || -z $high ]]; then
  show_output
  fail "vantorel_rcv wrote no estimate"
fi
grep -q '^Final capacity estimate : ' "$out/rcv.out" ||
  { show_output; fail "no 'Final capacity estimate' line on standard output"; }
if ((full)); then
  grep -q -- '-- Phase I: Detect possible capacity modes --' "$out/rcv.out" ||
    { show_output; fail "the run ended before Phase I"; }
  grep -q -- '-- Phase II: Estimate Asymptotic Dispersion Rate' "$out/rcv.out" ||
    { show_output; fail "the run never reached Phase II"; }
fi
if [[ -n $tolerance ]]; then
  awk -v r="$rate" -v l="$low" -v h="$high" -v t="$tolerance" 'BEGIN {
    exit !(l <= h && l >= r * (1 - t / 100) && h <= r * (1 + t / 100))
  }' || { show_output; fail "estimate $low .. $high Mbit/s not within ${tolerance}% of $rate"; }
fi
if [[ -n $mid_tolerance ]]; then
  awk -v r="$rate" -v l="$low" -v h="$high" -v t="$mid_tolerance" 'BEGIN {
    m = (l + h) / 2; exit !(m >= r * (1 - t / 100) && m <= r * (1 + t / 100))
  }' || { show_output; fail "the midpoint of $low .. $high Mbit/s is not within ${mid_tolerance}% of $rate"; }
fi
if ((holds)); then
  awk -v r="$rate" -v l="$low" -v h="$high" 'BEGIN { exit !(l <= r && r <= h) }' ||
    { show_output; fail "estimate $low .. $high Mbit/s does not hold the rate $rate"; }
fi
if [[ -n $max_wall ]]; then
  awk -v w="$wall" -v m="$max_wall" 'BEGIN { exit !(w != "" && w <= m) }' ||
    { show_output; fail "the run took $wall s, more than $max_wall s"; }
fi
echo "estimate $low .. $high Mbit/s for a $rate Mbit/s bottleneck ($link," \
  "${first_hop:+behind $first_hop, }cross ${cross}%, loss ${loss}%, delay ${delay} ms)" \
  "in $wall s: ok"
