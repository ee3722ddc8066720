# timeout: 120
# What the operator of a sender is told: at a terminal, a note on stderr
# when the timer calibration starts, one when the sender listens (port and
# families), one naming each receiver by its address, and one saying why
# its run ended; none with -q or when stderr is not a terminal, and never
# on stdout or in the log, whose lines stay as they are. SIGINT and SIGTERM
# end the sender with one line on stderr and the signal's own status.
source "$(dirname "$0")/lib.sh"
BOUND=60
if ! command -v script > /dev/null; then
  echo "skipped: script(1) is needed for a pseudo-terminal" >&2
  exit 77
fi

# One short run of the peer as receiver.
peer_run() {
  timeout 20 "$PEER" receiver -r "$1.rec" -e "spacing 0" -e "train_len 2" \
    -e "packet_size 64" -e "train 3" -e "terminate"
  expect_status "$1: peer" 0 $?
}

# sender_in_pty NAME ARGS...: the one-shot sender with stderr on a
# pseudo-terminal and stdout in NAME.out, in the background; returns once
# it listens. The transcript of the terminal is NAME.tty.
sender_in_pty() {
  local name=$1
  shift
  timeout "$BOUND" script -qfec "exec $SND $* -o $name.log > $name.out" \
    "$name.tty" > /dev/null &
  snd_pid=$!
  "$PEER" await 15000 || fail "$name: vantorel_snd does not listen"
}

# The notes at a terminal, in order.
sender_in_pty tty
peer_run tty
await_exit "$snd_pid"
wait "$snd_pid"
expect_status "tty: sender" 0 $?
tr -d '\r' < tty.tty > tty.notes
grep -E '^vantorel_snd: ' tty.notes > tty.lines
want='^vantorel_snd: timing the pause after a train \(about 5 s\)\.\.\.
vantorel_snd: ready: listening on TCP port 48699 \(IPv4 and IPv6|IPv4 only\), (select|sleep) timer
vantorel_snd: receiver 127\.0\.0\.1( \([^)]+\))? connected
vantorel_snd: run of receiver 127\.0\.0\.1 over: the receiver ended it$'
if ! [[ $(cat tty.lines) =~ $want ]]; then
  fail "tty: the notes differ from the expected ones:"
  cat tty.notes >&2
fi
for f in tty.out tty.log; do
  expect_no_text "tty" "$f" "vantorel_snd:"
done
expect_text "tty: stdout" tty.out "Waiting for receiver to establish control stream => OK"
expect_text "tty: stdout" tty.out "Receiver terminates measurements on "

# -q at a terminal: no notes.
sender_in_pty quiet -q
peer_run quiet
await_exit "$snd_pid"
wait "$snd_pid"
expect_status "quiet: sender" 0 $?
expect_no_text "quiet" quiet.tty "vantorel_snd:"

# stderr not a terminal: no notes.
start_sender plain
peer_run plain
wait "$snd_pid"
expect_status "plain: sender" 0 $?
[ -s plain.snd.err ] && fail "plain: the sender wrote to stderr: $(cat plain.snd.err)"

# A signal while the sender waits: one line, the signal's status. Not
# under timeout(1), which would take the signal itself.
for signal in INT TERM; do
  "$SND" > "$signal.snd.out" 2> "$signal.snd.err" &
  pid=$!
  "$PEER" await 15000 || fail "SIG$signal: vantorel_snd does not listen"
  kill -"$signal" "$pid"
  await_exit "$pid"
  kill -9 "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  want=130
  [ "$signal" = TERM ] && want=143
  expect_status "sender on SIG$signal" "$want" "$status"
  expect_bytes "SIG$signal: stderr" "$signal.snd.err" \
    "vantorel_snd: interrupted by SIG$signal, exiting\n"
done
finish
