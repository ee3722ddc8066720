# Shared steps of the whole-run scenarios: a scripted sender, the real
# receiver against it, and checks on the receiver's status and output.
# Sourced with the arguments: peer receiver sender workdir [plotter].
set -u
lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
peer=$(realpath "$1")
rcv=$(realpath "$2")
work=$4
plot=${5:+$(realpath "$5")}
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 2
peer_pid=

fail() {
  echo "FAIL: $*" >&2
  for f in rcv.out rcv.err peer.out; do
    [ -s "$f" ] && { echo "--- $f (last lines)" >&2; tail -n 40 "$f" >&2; }
  done
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null
  exit 1
}

# Starts the scripted sender with one script line per argument and waits
# until it listens.
start_peer() {
  local args=()
  for line in "$@"; do args+=(-e "$line"); done
  "$peer" sender "${args[@]}" -r peer.record >peer.out 2>&1 &
  peer_pid=$!
  "$peer" await 20000 || fail "the scripted sender does not listen"
}

# Runs the receiver with the given options against the peer, bounded in
# time, and waits for the peer to finish. Sets rcv_status.
run_receiver() {
  timeout 600 "$rcv" -o rcv.log "$@" -s 127.0.0.1 >rcv.out 2>rcv.err
  rcv_status=$?
  wait "$peer_pid"
  peer_pid=
}

expect_status() {
  [ "$rcv_status" -eq "$1" ] || fail "receiver exit status $rcv_status, expected $1"
}

# Whether the file holds the text as it stands, newlines included (grep -F
# would take each line of the text as a pattern of its own).
file_has() {
  local content
  content=$(cat -- "$1"; printf x)
  [[ "$content" == *"$2"* ]]
}

# The text (fixed string, may span lines) appears in the file.
expect_text() {
  file_has "$1" "$2" || fail "$1 lacks: $2"
}

expect_no_text() {
  if file_has "$1" "$2"; then fail "$1 has: $2"; fi
}

# The final estimate on stdout, whole Mbps: "low high".
final_range() {
  awk '/^Final capacity estimate : / && $6 == "Mbps" && $9 == "Mbps" { print $5, $8 }' rcv.out
}

# The final estimate covers rate_mbps within a tolerance of tol percent, and
# is no wider than width_percent of it.
expect_range_covers() {
  local rate=$1 tol=$2 width=$3 range
  range=$(final_range)
  [ -n "$range" ] || fail "no final estimate in Mbps on stdout"
  set -- $range
  awk -v lo="$1" -v hi="$2" -v r="$rate" -v t="$tol" -v w="$width" 'BEGIN {
        ok = lo <= r * (1 + t / 100) && hi >= r * (1 - t / 100) && hi - lo <= r * w / 100;
        exit ok ? 0 : 1 }' ||
    fail "final estimate $1..$2 Mbps does not cover $rate Mbps (tolerance $tol%, width $width%)"
}

# The final estimate lies at or below rate_mbps, within tol percent.
expect_range_at_or_below() {
  local rate=$1 tol=$2 range
  range=$(final_range)
  [ -n "$range" ] || fail "no final estimate in Mbps on stdout"
  set -- $range
  awk -v lo="$1" -v r="$rate" -v t="$tol" 'BEGIN { exit lo <= r * (1 + t / 100) ? 0 : 1 }' ||
    fail "final estimate $1..$2 Mbps is not a lower bound of $rate Mbps"
}

source "$lib_dir/../plot_runs/plot_check.sh"

pass() {
  echo "1 passed, 0 failed"
  exit 0
}
