# timeout: 120
# SIGINT, SIGTERM and SIGHUP (a dropped session) at the receiver in the
# middle of a run: the receiver finishes the log line, says the run was
# interrupted, ends the sender's run with TERMINATE and dies by the signal
# (130, 143, 129); its JSON record
# says so; the one-shot sender ends cleanly, with no debug line, status 0.
source "$(dirname "$0")/lib.sh"
BOUND=60
for signal in INT TERM HUP; do
  start_sender "$signal"
  # Not under timeout(1), which would take the signal itself.
  "$RCV" -v -o "$signal.log" --json "$signal.json" \
    -s 127.0.0.1 > "$signal.out" 2> "$signal.err" &
  rcv_pid=$!
  # Discovery writes one line per train to the log; from the third on the
  # receiver is in the middle of its trains.
  await_mid_discovery "$signal.log"
  kill -"$signal" "$rcv_pid"
  # The run ends at the end of the train under way: a second or two.
  await_exit "$rcv_pid"
  kill -9 "$rcv_pid" 2>/dev/null
  wait "$rcv_pid"
  status=$?
  want=130
  [ "$signal" = TERM ] && want=143
  [ "$signal" = HUP ] && want=129
  expect_status "receiver on SIG$signal" "$want" "$status"
  wait "$snd_pid"
  expect_status "sender after SIG$signal at the receiver" 0 $?

  line="Measurement interrupted by SIG$signal: no capacity estimate. Exiting..."
  expect_text "SIG$signal: log" "$signal.log" "$line"
  expect_text "SIG$signal: stdout" "$signal.out" "$line"
  # The line stands on its own: the log's last line is it, and the line
  # before the blank lines ends where it should, not glued to it.
  [ "$(tail -n 1 "$signal.log")" = "$line" ] ||
    fail "SIG$signal: the log does not end with the interruption line"
  grep -q "Exiting...$" <(tail -c 200 "$signal.log") ||
    fail "SIG$signal: the log ends mid-line"
  expect_text "SIG$signal: sender" "$signal.snd.out" "Receiver terminates measurements on "
  expect_no_text "SIG$signal: sender" "$signal.snd.out" "DEBUG::"
  expect_no_text "SIG$signal: sender" "$signal.snd.out" "Unknown control message"
  [ -s "$signal.snd.err" ] && fail "SIG$signal: the sender wrote to stderr: $(cat "$signal.snd.err")"
  jq -e --argjson want "$want" \
     '.status == "interrupted" and .exit_status == $want and
      .method == null and .low_mbps == null and
      (.reason | startswith("interrupted by SIG")) and
      .sender.address == "127.0.0.1" and .probe_bytes > 0' \
     "$signal.json" > /dev/null ||
    fail "SIG$signal: the JSON record does not say the run was interrupted: $(cat "$signal.json")"
done
finish
