# timeout: 90
# The receiver is killed in the middle of its run: a one-shot sender prints
# the lines of a lost connection, then says in words that the receiver went
# away, and exits 255, since the run did not end as a run should.
source "$(dirname "$0")/lib.sh"
start_sender gone
"$RCV" -v -o gone.log -s 127.0.0.1 > gone.out 2> gone.err &
rcv_pid=$!
await_mid_discovery gone.log
kill -9 "$rcv_pid"
wait "$rcv_pid" 2>/dev/null
wait "$snd_pid"
expect_status "one-shot sender" 255 $?
expect_text "sender" gone.snd.out "Unknown control message.. aborting"
expect_bytes "sender stderr" gone.snd.err \
  "vantorel_snd: the receiver closed the control connection before the end of its run\n"
finish
