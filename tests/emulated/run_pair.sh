#!/usr/bin/env bash
# Runs vantorel_snd and vantorel_rcv once, either across an emulated path
# (made by tools/path_emulator.sh) or over loopback, and prints what the run
# gave as key=value lines:
#   rcv_status=  snd_status=  low_mbps=  high_mbps=  wall_s=
#   probe_bytes=  probe_packets=   (emulated paths only: the router's counter)
# low_mbps and high_mbps come from the receiver's ULM record and are empty
# when it wrote none.
#
# Usage: run_pair.sh --bin-dir DIR --out DIR [--path NAME] [--timeout S]
#                    [--show] [--literal-sender PEER | --literal-receiver PEER]
#                    [-- RECEIVER_OPTIONS...]
# --literal-sender and --literal-receiver run the scripted peer PEER in its
# literal mode (a program built to the letter of the protocol's
# description) in place of vantorel_snd or vantorel_rcv. The literal
# receiver takes -Q from the receiver options and prints its estimate on
# standard output, where low_mbps and high_mbps are then read from.
# Give no -o, -O or -N: the receiver names one file for all three, and the
# ULM record this script reads goes last. The receiver runs in DIR (--out),
# so its default log lands there too; its
# standard output goes to DIR/rcv.out (and to our standard error with --show), the sender's
# to DIR/snd.out.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
emulator=$here/../../tools/path_emulator.sh
prog=${0##*/}

die() {
  echo "$prog: $*" >&2
  exit 255
}

bin_dir="" out="" path="" limit=600 show=0 literal_sender="" literal_receiver=""
while (($#)); do
  case $1 in
    --bin-dir) bin_dir=${2:-}; shift 2 || die "--bin-dir needs a value" ;;
    --out) out=${2:-}; shift 2 || die "--out needs a value" ;;
    --path) path=${2:-}; shift 2 || die "--path needs a value" ;;
    --timeout) limit=${2:-}; shift 2 || die "--timeout needs a value" ;;
    --show) show=1; shift ;;
    --literal-sender) literal_sender=${2:-}; shift 2 || die "--literal-sender needs a value" ;;
    --literal-receiver) literal_receiver=${2:-}; shift 2 || die "--literal-receiver needs a value" ;;
    --) shift; break ;;
    *) die "unknown option '$1'" ;;
  esac
done
[[ -x $bin_dir/sender/vantorel_snd && -x $bin_dir/receiver/vantorel_rcv ]] ||
  die "no vantorel_snd and vantorel_rcv under '$bin_dir'"
[[ -n $out ]] || die "--out is required"
[[ $limit =~ ^[1-9][0-9]*$ ]] || die "--timeout: '$limit' is not a whole number of seconds"
mkdir -p "$out"
out=$(cd "$out" && pwd)
snd=$(cd "$bin_dir/sender" && pwd)/vantorel_snd
rcv=$(cd "$bin_dir/receiver" && pwd)/vantorel_rcv
snd_cmd=("$snd")
if [[ -n $literal_sender ]]; then
  snd_cmd=("$(realpath "$literal_sender")" sender -e literal -e pause -r "$out/peer.rec")
fi

if [[ -n $path ]]; then
  eval "$("$emulator" env "$path")"
  sender_addr=$VT_SENDER_ADDR
  on_sender=("$emulator" exec "$path" sender)
  on_receiver=("$emulator" exec "$path" receiver)
  listening() { ip netns exec "$VT_SENDER_NS" ss -Hltn 'sport = :48699' | grep -q .; }
else
  sender_addr=127.0.0.1
  on_sender=()
  on_receiver=()
  listening() { ss -Hltn 'sport = :48699' | grep -q .; }
fi

sender_pid=""
finish() {
  if [[ -n $sender_pid ]] && kill -0 "$sender_pid" 2>/dev/null; then
    kill "$sender_pid" 2>/dev/null || true
  fi
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The sender calibrates its timer before it listens; a receiver that came
# first would find nobody and fail to connect.
(cd "$out" && exec "${on_sender[@]}" "${snd_cmd[@]}") >"$out/snd.out" 2>&1 &
sender_pid=$!
for ((i = 0; i < 300; i++)); do
  listening && break
  kill -0 "$sender_pid" 2>/dev/null || break
  sleep 0.1
done
listening || die "vantorel_snd is not listening (see $out/snd.out)"

counters() {
  if [[ -n $path ]]; then
    "$emulator" stats "$path" | grep '^probe_' | tr '\n' ' '
  fi
}
rm -f "$out/ulm"
before=$(counters)
start=$(date +%s%N)
rcv_status=0
if [[ -n $literal_receiver ]]; then
  peer_args=(receiver -a "$sender_addr" -e literal -r "$out/peer.rec")
  for opt in "$@"; do [[ $opt == -Q ]] && peer_args+=(-e quick); done
  (cd "$out" && exec timeout -k 5 "$limit" "${on_receiver[@]}" "$(realpath "$literal_receiver")" \
    "${peer_args[@]}") >"$out/rcv.out" 2>&1 || rcv_status=$?
elif ((show)); then
  (cd "$out" && exec timeout -k 5 "$limit" "${on_receiver[@]}" "$rcv" "$@" \
    -N "$out/ulm" -s "$sender_addr") 2>&1 | tee "$out/rcv.out" >&2 || rcv_status=${PIPESTATUS[0]}
else
  (cd "$out" && exec timeout -k 5 "$limit" "${on_receiver[@]}" "$rcv" "$@" \
    -N "$out/ulm" -s "$sender_addr") >"$out/rcv.out" 2>&1 || rcv_status=$?
fi
end=$(date +%s%N)

# A sender that serves one receiver ends by itself shortly after it.
snd_status=""
for ((i = 0; i < 100; i++)); do
  kill -0 "$sender_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$sender_pid" 2>/dev/null; then
  kill "$sender_pid" 2>/dev/null || true
fi
wait "$sender_pid" && snd_status=0 || snd_status=$?
sender_pid=""

low="" high=""
if [[ -n $literal_receiver ]]; then
  read -r low high < <(awk '/^Final capacity estimate : / { print $5, $8 }' "$out/rcv.out" | tail -1) || true
elif [[ -f $out/ulm ]]; then
  low=$(sed -n 's/.*VANTOREL\.CAPL=\([0-9.]*\)Mbps.*/\1/p' "$out/ulm" | tail -1)
  high=$(sed -n 's/.*VANTOREL\.CAPH=\([0-9.]*\)Mbps.*/\1/p' "$out/ulm" | tail -1)
fi
echo "rcv_status=$rcv_status"
echo "snd_status=$snd_status"
echo "low_mbps=$low"
echo "high_mbps=$high"
awk -v s="$start" -v e="$end" 'BEGIN { printf "wall_s=%.1f\n", (e - s) / 1e9 }'
if [[ -n $path ]]; then
  after=$(counters)
  awk -v b="$before" -v a="$after" 'BEGIN {
    n = split(b, x, " "); split(a, y, " ")
    for (i = 1; i <= n; i++) {
      split(x[i], kb, "="); split(y[i], ka, "=")
      print kb[1] "=" (ka[2] - kb[2])
    }
  }'
fi
