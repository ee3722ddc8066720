# timeout: 200
# Signals and a closed stdout at the receiver, against the real sender:
#  - a second signal right after the first may end the run at once; the
#    JSON record is still there, complete, saying the run was interrupted;
#  - stdout is a pipe whose reader has gone (SIGPIPE): the receiver does
#    not die of it; it says so on stderr, ends the run with its goodbyes
#    (the one-shot sender ends cleanly, status 0), writes its JSON record
#    and exits 255.
source "$(dirname "$0")/lib.sh"

# await_trains LOG: the receiver is in the middle of its trains.
await_trains() {
  wait_count "$1" "Maximum train length discovery" 1 30 ||
    { fail "the receiver did not reach its trains"; finish; }
}

# Two different signals, one right after the other (two of one kind
# would merge into one while the first is pending): the run ends by the
# first, cleanly, or at once by the second; either way the JSON record is
# complete and gives the status the shell sees.
for pair in "INT TERM" "TERM HUP" "HUP INT"; do
  read -r first second <<< "$pair"
  name="twice_${first}_$second"
  start_sender "$name.snd"
  "$RCV" -o "$name.log" --json "$name.json" -s 127.0.0.1 \
    > "$name.out" 2> "$name.err" &
  rcv_pid=$!
  started_pids+=("$rcv_pid")
  await_trains "$name.log"
  kill -"$first" "$rcv_pid"
  kill -"$second" "$rcv_pid"
  wait_status "$rcv_pid" 60
  status=$?
  by_first=$((128 + $(kill -l "$first")))
  by_second=$((128 + $(kill -l "$second")))
  [ "$status" = "$by_first" ] || [ "$status" = "$by_second" ] ||
    fail "$name: exit status $status, not that of either signal"
  jq -e --argjson want "$status" \
     '.status == "interrupted" and .exit_status == $want and
      .low_mbps == null and (.reason | startswith("interrupted by SIG"))' \
     "$name.json" > /dev/null ||
    fail "$name: no complete JSON record: $(cat "$name.json")"
  echo "receiver_signals: $name: status $status" >&2
  wait_exit "$snd_pid" 10 || fail "$name: the sender did not end"
done

start_paced_sender pipe.snd
"$RCV" -Q -o pipe.log --json pipe.json -s 127.0.0.1 \
  > >(head -c 1 > /dev/null) 2> pipe.err &
rcv_pid=$!
started_pids+=("$rcv_pid")
wait_status "$rcv_pid" 120
expect_status "receiver with a closed stdout" 255 $?
expect_text "closed stdout" pipe.err "vantorel_rcv: cannot write standard output: Broken pipe"
expect_text "closed stdout" pipe.log "Final capacity estimate : "
jq -e '.exit_status == 255 and .status == "failed"' pipe.json > /dev/null ||
  fail "closed stdout: the JSON record does not say the run failed: $(cat pipe.json)"
wait_exit "$snd_pid" 10 || fail "closed stdout: the sender was not told the run is over"
tail -n 2 pipe.snd.rec > pipe.goodbyes
printf '< CONTINUE_ROUND 0\n< TERMINATE 0\n' > pipe.want
cmp -s pipe.goodbyes pipe.want || fail "closed stdout: the run did not end with its goodbyes"
finish
