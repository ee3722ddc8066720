#!/usr/bin/env bash
# Accuracy benchmark: vantorel_rcv across emulated paths of known capacity,
# for each bottleneck rate, cross traffic load and mode (quick -Q run or full
# run). Each cell gets a path of its own; before any cross traffic starts, a
# saturating UDP flow measures what that path really carries, and the error
# is given against both that and the nominal rate. Prints a Markdown table
# and writes it to a file.
#
# Usage (as root): tools/bench.sh [--rates "5 10 50 100 500 1000"]
#                    [--loads "0 30 60"] [--losses "0"] [--modes "quick full"]
#                    [--jobs N] [--first-hop FACTOR] [--link wire|htb]
#                    [--cross-on-ms MEAN] [--delay MS] [--rcv-args "ARGS..."]
#                    [--bin-dir DIR] [--out FILE]
#   --modes  quick (-Q), full (the default run) or tN: a run of N seconds
#            that goes through the phases whatever the noise (--time N
#            --full), one cell each
#   --losses percentages of probe packets the router drops, one cell each
#   --delay  one-way propagation delay of every path, each direction
#   --rcv-args  more options for every vantorel_rcv run, split on blanks
#   --link   the bottleneck: the store-and-forward wire (default) or htb, a
#            token bucket (see tools/path_emulator.sh)
#   --cross-on-ms  cross traffic in on/off periods instead of Poisson
#            arrivals
#   --first-hop  give each path a first hop of FACTOR times its bottleneck;
#            without one a train reaches the bottleneck queue all at once and
#            cross traffic can only delay it, never come between its packets
#   --jobs   cells run at once (default 3); fast paths load the CPU, and a
#            loaded CPU delays the shaper, so keep this small
#   --out    Markdown file to write (default bench/results-DATE.md)
# The whole matrix takes hours: a full run is about twenty minutes.
set -euo pipefail

# shellcheck source=tools/measure_env.sh
source "$(dirname "$0")/measure_env.sh"

rates="5 10 50 100 500 1000" loads="0 30 60" modes="quick full" jobs=3
bin_dir=$root/build out="" first_hop="" losses=0 link=wire on_ms=0 delay=0
extra_rcv=()
while (($#)); do
  case $1 in
    --rates) rates=${2:-}; shift 2 || die "--rates needs a value" ;;
    --loads) loads=${2:-}; shift 2 || die "--loads needs a value" ;;
    --modes) modes=${2:-}; shift 2 || die "--modes needs a value" ;;
    --losses) losses=${2:-}; shift 2 || die "--losses needs a value" ;;
    --link) link=${2:-}; shift 2 || die "--link needs a value" ;;
    --cross-on-ms) on_ms=${2:-}; shift 2 || die "--cross-on-ms needs a value" ;;
    --delay) delay=${2:-}; shift 2 || die "--delay needs a value" ;;
    --rcv-args) read -r -a extra_rcv <<<"${2:-}"; shift 2 || die "--rcv-args needs a value" ;;
    --jobs) jobs=${2:-}; shift 2 || die "--jobs needs a value" ;;
    --first-hop) first_hop=${2:-}; shift 2 || die "--first-hop needs a value" ;;
    --bin-dir) bin_dir=${2:-}; shift 2 || die "--bin-dir needs a value" ;;
    --out) out=${2:-}; shift 2 || die "--out needs a value" ;;
    -h | --help) sed -n '/^# Usage/,/^# The whole/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 255 ;;
    *) die "unknown option '$1'" ;;
  esac
done
[[ $(id -u) -eq 0 ]] || die "must run as root (emulated paths)"
[[ $jobs =~ ^[1-9][0-9]*$ ]] || die "--jobs: '$jobs' is not a positive number"
for m in $modes; do
  [[ $m == quick || $m == full || $m =~ ^t[1-9][0-9]*$ ]] ||
    die "--modes: '$m' is neither quick, full nor tN (seconds)"
done
[[ $link == wire || $link == htb ]] || die "--link: '$link' is neither wire nor htb"
cross_kind=Poisson
[[ $on_ms == 0 ]] || cross_kind="on/off, $on_ms ms on on average"
for v in $rates $loads $losses $first_hop $on_ms $delay; do
  [[ $v =~ ^[0-9]+([.][0-9]+)?$ ]] || die "'$v' is not a number"
done
[[ -x $bin_dir/receiver/vantorel_rcv ]] || die "no build under '$bin_dir' (run tools/demo.sh or cmake first)"
[[ -n $out ]] || out=$root/bench/results-$(date +%Y%m%d-%H%M).md

work=$(mktemp -d /tmp/vantorel-bench.XXXXXX)
names=() cells=()
cleanup() {
  local n
  # Background cells ignore SIGINT, so each is ended by its pid first.
  for n in "${cells[@]}"; do
    kill "$n" 2>/dev/null || true
  done
  for n in "${names[@]}"; do
    "$emulator" down "$n" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# One cell: path up, measured, loaded, one run, path down. Writes one
# tab-separated line to its own file, so parallel cells never interleave.
run_cell() {
  local idx=$1 rate=$2 load=$3 mode=$4 name=$5 loss=$6 dir=$work/cell$1 limit=300
  local measured result opts=()
  local up_opts=(--link "$link" --wire-bin "$bin_dir/tools/wire/vantorel_wire"
    --cross-on-ms "$on_ms")
  [[ $delay == 0 ]] || up_opts+=(--delay "$delay")
  mkdir -p "$dir"
  if [[ -n $first_hop ]]; then
    up_opts+=(--first-hop "$(awk -v r="$rate" -v f="$first_hop" 'BEGIN { print r * f }')")
  fi
  [[ $mode == quick ]] && opts+=(-Q)
  [[ $mode == full ]] && limit=3600
  if [[ $mode == t* ]]; then
    opts+=(--time "${mode#t}" --full)
    limit=$((${mode#t} * 3 + 120))
  fi
  opts+=("${extra_rcv[@]}")
  if ! "$emulator" up "$name" --rate "$rate" --loss "$loss" "${up_opts[@]}" 2>"$dir/up.err"; then
    printf '%s\t%s\t%s\t%s\t\t\t\tup failed\t\t\t\t%s\t%s\n' "$idx" "$rate" "$load" "$mode" "$loss" \
      "$delay" >"$dir/row"
    return
  fi
  measured=$("$emulator" measure "$name" 3 2>"$dir/measure.err" || true)
  if awk -v l="$load" 'BEGIN { exit !(l > 0) }'; then
    "$emulator" cross "$name" "$load" $((limit + 60)) 2>"$dir/cross.err"
  fi
  result=$("$run_pair" --bin-dir "$bin_dir" --out "$dir" --path "$name" --timeout "$limit" \
    -- "${opts[@]}" 2>"$dir/run.err" || true)
  "$emulator" down "$name" 2>/dev/null || true
  field() { sed -n "s/^$1=//p" <<<"$result"; }
  # A run without -Q still ends after the preliminary measurements when
  # their noise is low; the table says where each run ended.
  local ended=preliminary
  grep -q -- '-- Phase II:' "$dir/rcv.out" 2>/dev/null && ended="phase II"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$idx" "$rate" "$load" "$mode" \
    "$measured" "$(field low_mbps)" "$(field high_mbps)" "$(field rcv_status)" \
    "$(field wall_s)" "$(field probe_bytes)" "$ended" "$loss" "$delay" >"$dir/row"
}

idx=0
start=$(date +%s)
for rate in $rates; do
  for load in $loads; do
   for loss in $losses; do
    for mode in $modes; do
      idx=$((idx + 1))
      name=b${idx}_$$
      name=${name:0:16}
      names+=("$name")
      while (($(jobs -rp | wc -l) >= jobs)); do
        wait -n || true
      done
      echo "$prog: cell $idx: $rate Mbit/s, cross ${load}%, loss ${loss}%, $mode" >&2
      run_cell "$idx" "$rate" "$load" "$mode" "$name" "$loss" &
      cells+=($!)
    done
   done
  done
done
wait
cells=()
elapsed=$(($(date +%s) - start))

mkdir -p "$(dirname "$out")"
{
  echo "# Accuracy benchmark"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, kernel $(uname -r)," \
    "delay $delay ms each way${extra_rcv[*]:+, receiver options ${extra_rcv[*]}}," \
    "$jobs cells at once, $((elapsed / 60)) min in all," \
    "first hop: ${first_hop:-none}${first_hop:+ times the bottleneck}," \
    "bottleneck: $link, cross traffic: $cross_kind."
  echo "Error: midpoint of the estimate against the nominal bottleneck and against"
  echo "what a saturating UDP flow measured through the same path (IP bytes)."
  echo "Probe bytes: IP bytes of UDP datagrams to port 48698 that crossed the router."
  echo "Load: probe bits over the wall time, in percent of the nominal rate."
  echo
  echo "| rate Mbit/s | measured Mbit/s | cross % | loss % | delay ms | mode | ended after | low Mbit/s | high Mbit/s | error % (nominal) | error % (measured) | contains nominal | contains measured | status | wall s | probe bytes | load % |"
  echo "|---:|---:|---:|---:|---:|---|---|---:|---:|---:|---:|:---:|:---:|---:|---:|---:|---:|"
  for ((i = 1; i <= idx; i++)); do
    [[ -f $work/cell$i/row ]] || continue
    awk -F '\t' '
      function err(ref) {
        if (low == "" || ref == "" || ref == 0) return "-"
        return sprintf("%+.1f", ((low + high) / 2 - ref) / ref * 100)
      }
      function within(ref) {
        if (low == "" || ref == "") return "-"
        return (low <= ref && ref <= high) ? "yes" : "no"
      }
      function avg_load() {
        if ($9 == "" || $9 == 0 || $10 == "") return "-"
        return sprintf("%.2f", $10 * 8 / $9 / (rate * 1e6) * 100)
      }
      {
        rate = $2; load = $3; mode = $4; meas = $5; low = $6; high = $7
        printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
          rate, (meas == "" ? "-" : meas), load, $12, ($13 == "" ? 0 : $13), mode,
          ($11 == "" ? "-" : $11), (low == "" ? "-" : low),
          (high == "" ? "-" : high), err(rate), err(meas), within(rate), within(meas),
          ($8 == "" ? "-" : $8), ($9 == "" ? "-" : $9), ($10 == "" ? "-" : $10), avg_load()
      }' "$work/cell$i/row"
  done
} >"$out"
cat "$out"
echo "$prog: table written to $out; run directories in $work" >&2
