# Steps shared by the whole-run scenarios (tests/calibration, tests/phases):
# a scripted sender, the real receiver against it, and checks on what each
# of them saw. The sourcing lib.sh sets $peer, $rcv and $plot and enters the
# work directory first; RUN_LIMIT bounds a receiver run in seconds.
# shellcheck disable=SC2154  # peer and rcv come from the sourcing lib.sh
peer_pid=

fail() {
  echo "FAIL: $*" >&2
  for f in rcv.out rcv.err rcv.log peer.out orders; do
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
# time, and waits for the peer to finish. Sets rcv_status and keeps the
# orders the peer received after the echoes in "orders".
run_receiver() {
  timeout "${RUN_LIMIT:-600}" "$rcv" -o rcv.log "$@" -s 127.0.0.1 >rcv.out 2>rcv.err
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

source "$(dirname "${BASH_SOURCE[0]}")/plot_runs/plot_check.sh"
