# timeout: 150
# The progress line is for a person at a terminal: with stderr on a
# pseudo-terminal it shows the run's expected duration and one line per
# stage that each update erases and redraws; it never reaches stdout or the
# log, and it is not shown with -q nor when stderr is not a terminal.
source "$(dirname "$0")/lib.sh"
BOUND=140
if ! command -v script > /dev/null; then
  echo "skipped: script(1) is needed for a pseudo-terminal" >&2
  exit 77
fi
start_sender progress -i
esc=$(printf '\033')

# run_until_trains NAME COMMAND...: runs the receiver command (which writes
# its pid to NAME.pid) in the background until discovery has had a few
# trains, then interrupts it and waits for its end.
run_until_trains() {
  local name=$1
  shift
  "$@" &
  local runner=$!
  await_mid_discovery "$name.log"
  kill -INT "$(cat "$name.pid")" 2>/dev/null
  await_exit "$runner"
  kill -9 "$runner" 2>/dev/null
  wait "$runner" 2>/dev/null
}

receiver_in_pty() {
  local name=$1
  shift
  script -qfec "echo \$\$ > $name.pid; exec $RCV $* -v -o $name.log -s 127.0.0.1 > $name.out" \
    "$name.tty" > /dev/null
}

# stderr on a terminal: progress there, and only there.
run_until_trains tty receiver_in_pty tty
expect_text "terminal" tty.tty "This run takes about "
expect_text "terminal" tty.tty "otherwise about "
grep -q "${esc}\[KCalibration: [0-9]*/18 trains, " tty.tty ||
  fail "terminal: no self-erasing calibration line in the transcript"
for f in tty.out tty.log; do
  grep -q "$esc" "$f" && fail "terminal: $f holds terminal control bytes"
  grep -qE "trains, |This run takes" "$f" && fail "terminal: $f holds progress"
done

# -q on a terminal: nothing.
run_until_trains quiet receiver_in_pty quiet -q
grep -qE "trains, |This run takes" quiet.tty && fail "-q: progress shown"

# stderr not a terminal: nothing.
run_until_trains plain sh -c \
  "echo \$\$ > plain.pid; exec $RCV -v -o plain.log -s 127.0.0.1 > plain.out 2> plain.err"
grep -qE "trains, |This run takes|$esc" plain.err && fail "redirected stderr: progress shown"
kill "$snd_pid" 2>/dev/null
wait "$snd_pid" 2>/dev/null

# A run that ends on its own error: no datagram the sender sends holds a
# probe header, so every train is lost. The last words stand alone: the
# hint on the probe port before the lost trains' line, and no progress
# line drawn below them. With the record on stdout every line of text
# shares the terminal with the progress line, in the order written.
start_peer_sender lost -e "all size len=10"
timeout "$BOUND" script -qfec "exec $RCV -o lost.log --json - -s 127.0.0.1 > lost.json" lost.tty > /dev/null
wait "$peer_pid" 2>/dev/null
expect_text "lost trains" lost.tty "Too many lost trains in a row (31)"
grep -q "${esc}\[KCalibration: " lost.tty || fail "lost trains: no progress line shown"
jq -e '.stage_reached == "calibration"' lost.json > /dev/null ||
  fail "lost trains: record: $(cat lost.json)"
expect_text "lost trains" lost.tty "vantorel_rcv: no probe arrived: is UDP port 48698 blocked or translated between the hosts?"
awk '/no probe arrived/ { hint = NR } /Too many lost trains/ { lost = NR }
     END { exit hint > 0 && hint < lost ? 0 : 1 }' lost.tty ||
  fail "lost trains: the hint does not come before the lost trains' line"
sed -n '/Too many lost trains/,$p' lost.tty | grep -q "trains, " &&
  fail "lost trains: a progress line drawn after the run's last words"
finish
