# Helpers shared by the scenario scripts. A scenario is run by ctest as
#   netns_run.sh bash scenario.sh PEER RCV SND WORKDIR
# inside a fresh network namespace, and sources this file first.
set -u
# Before the cd below: the path of this file may be relative.
source "$(dirname "${BASH_SOURCE[0]}")/../loopback_link.sh"
PEER=$1
RCV=$2
SND=$3
WORK=$4
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK" || exit 1
failures=0

# Every program a scenario starts is bounded in time; a hang is a failure
# of the program under test, reported as status 124 by timeout.
BOUND=${BOUND:-20}

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_status WHAT WANT GOT
expect_status() {
  [ "$2" = "$3" ] || fail "$1: exit status $3, expected $2"
}

# expect_text WHAT FILE TEXT: the file holds TEXT (fixed string, one line).
expect_text() {
  grep -qF -- "$3" "$2" || fail "$1: $2 lacks \"$3\""
}

# expect_no_text WHAT FILE TEXT
expect_no_text() {
  ! grep -qF -- "$3" "$2" || fail "$1: $2 holds \"$3\""
}

# expect_bytes WHAT FILE EXPECTED: file content is exactly EXPECTED, given
# in printf notation.
expect_bytes() {
  printf "$3" > "$2.want"
  cmp -s "$2" "$2.want" || { fail "$1: $2 differs from the expected bytes"; diff "$2.want" "$2" >&2; }
}

# ethernet_loopback: this namespace's loopback carries Ethernet-sized
# segments, so the receiver orders probes of about 1.5 kB, not 16 kB.
# A whole train of 16 kB datagrams is larger than the receiver's socket
# buffer: on a busy host, where the receiver waits for a CPU while the
# train arrives, the kernel drops its tail, every retransmission of it too,
# and the run gives up after 31 lost trains in a row. Only in a namespace
# of this test's own (root, netns_run.sh), never on the host's loopback.
# The 1.5 kB probes also pass the 100 Mbit/s class of shape_loopback.
ethernet_loopback() {
  [ "$(id -u)" -eq 0 ] && [ "${VANTOREL_NETNS:-1}" != 0 ] || return 0
  ip link set lo mtu 1500 || fail "cannot set the loopback MTU"
  shape_loopback || fail "cannot shape the loopback"
}

# start_peer_sender NAME ARGS...: the peer as sender in the background,
# its record in NAME.rec; returns once it listens. Sets peer_pid.
start_peer_sender() {
  local name=$1
  shift
  timeout "$BOUND" "$PEER" sender -r "$name.rec" "$@" 2> "$name.peer.err" &
  peer_pid=$!
  "$PEER" await 10000 || fail "$name: the peer does not listen"
}

# start_sender NAME ARGS...: the real sender in the background, output in
# NAME.snd.out; returns once it listens (after its timer calibration).
# Sets snd_pid.
start_sender() {
  local name=$1
  shift
  timeout "$BOUND" "$SND" "$@" > "$name.snd.out" 2> "$name.snd.err" &
  snd_pid=$!
  "$PEER" await 15000 || fail "$name: vantorel_snd does not listen"
}

# run_receiver NAME ARGS...: the real receiver in the foreground, stdout in
# NAME.out, stderr in NAME.err, status in rcv_status.
run_receiver() {
  local name=$1
  shift
  timeout "$BOUND" "$RCV" "$@" > "$name.out" 2> "$name.err"
  rcv_status=$?
}

# await_mid_discovery LOG: returns once the receiver's log shows its third
# discovery train (it is then in the middle of its trains), or after 30 s.
await_mid_discovery() {
  local tries=300
  while ! grep -q "Train length: 4 ->" "$1" 2>/dev/null && [ "$tries" -gt 0 ]; do
    sleep 0.1
    tries=$((tries - 1))
  done
}

# await_exit PID: returns once PID has ended, or after 30 s.
await_exit() {
  local tries=300
  while kill -0 "$1" 2>/dev/null && [ "$tries" -gt 0 ]; do
    sleep 0.1
    tries=$((tries - 1))
  done
}

# answers_after REC SEQ COUNT: the first COUNT messages the program under
# test sent after the peer's transmission SEQ, joined by ';'.
answers_after() {
  awk -v seq="$2" -v n="$3" '
    $1 == "xmit" && $2 == "seq=" seq { on = 1; next }
    on && $1 == "<" && n > 0 { out = out (out == "" ? "" : ";") $2 " " $3; n-- }
    END { print out }' "$1"
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; files in $WORK" >&2
    exit 1
  fi
  exit 0
}
