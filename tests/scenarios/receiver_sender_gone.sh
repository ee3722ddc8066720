# timeout: 90
# The sender is interrupted in the middle of a run: the receiver says what
# happened in one line on stderr, "the sender closed the control
# connection", and in the log, and exits 255. Started while the sender
# still calibrates its timer (about five seconds before it serves anyone),
# the receiver first says that it is connected and waiting.
source "$(dirname "$0")/lib.sh"
timeout 60 "$SND" -v > gone.snd.out 2> gone.snd.err &
snd_pid=$!
"$PEER" await 15000 || fail "vantorel_snd does not listen"
timeout 60 "$RCV" -v -o gone.log -s 127.0.0.1 > gone.out 2> gone.err &
rcv_pid=$!
await_mid_discovery gone.log
kill -INT "$snd_pid"
wait "$rcv_pid"
expect_status "receiver" 255 $?
wait "$snd_pid" 2>/dev/null
expect_bytes "receiver stderr" gone.err \
  "vantorel_rcv: the sender is this host: the estimate will be the speed of its memory and kernel, not of a network\nvantorel_rcv: connected to 127.0.0.1, waiting for the sender to answer (it may be serving another receiver, or starting)\nvantorel_rcv: the sender closed the control connection\n"
expect_text "receiver log" gone.log \
  "Control connection lost: the sender closed the control connection. Exiting..."
expect_no_text "receiver stdout" gone.out "Exiting"
finish
