# Shared steps of the calibration runs: the scripted sender, the real
# receiver against it, and checks on what each of them saw.
# Sourced with the arguments: peer receiver workdir [plotter].
set -u
lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
peer=$1
rcv=$2
work=$3
plot=${4:+$(realpath "$4")}
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 2
peer_pid=

fail() {
  echo "FAIL: $*" >&2
  for f in rcv.out rcv.err rcv.log peer.out orders; do
    [ -s "$f" ] && { echo "--- $f (last lines)" >&2; tail -n 30 "$f" >&2; }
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

# Runs the receiver with the given options, bounded in time, waits for the
# peer and keeps the orders it received after the echoes in "orders".
run_receiver() {
  timeout 120 "$rcv" -o rcv.log "$@" -s 127.0.0.1 >rcv.out 2>rcv.err
  rcv_status=$?
  wait "$peer_pid"
  peer_pid=
  grep '^< ' peer.record | grep -v '^< ECHO_PROBE ' >orders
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

# The orders of the calibration up to the coalescence check when every
# discovery train arrives whole: spacing, sizes, one train of each length
# from 2 to 48 (ids 2 to 18), and the check's train of 48 (id 19).
calibration_orders() {
  local size=$1 id=2 n
  printf '< SET_TRAIN_SPACING 500\n< MAX_PACKET_SIZE %d\n< SET_PACKET_SIZE %d\n' "$size" "$size"
  for n in 2 3 4 5 6 8 10 12 16 20 24 28 32 36 40 44 48; do
    printf '< SET_TRAIN_LEN %d\n< SEND_TRAIN %d\n< ACK 0\n' "$n" "$id"
    id=$((id + 1))
  done
  printf '< SET_TRAIN_LEN 48\n< SEND_TRAIN %d\n< ACK 0\n' "$id"
}

# The received orders begin with the calibration's.
expect_calibration_orders() {
  calibration_orders "$1" >expected_orders
  head -n "$(wc -l <expected_orders)" orders | diff -u expected_orders - >orders.diff ||
    fail "orders differ from the calibration's: $(cat orders.diff)"
}

source "$lib_dir/../plot_runs/plot_check.sh"

pass() {
  echo PASS
  exit 0
}
