# timeout: 150
# The receiver is killed while a train is under way: an iterative sender
# ends that run, waits again, and serves the next receiver to the end.
source "$(dirname "$0")/lib.sh"
start_sender snd -i
start_receiver first -Q
wait_count snd.log "Train-" 3 60 || { fail "no train started"; finish; }
kill -9 "$rcv_pid"
wait "$rcv_pid" 2>/dev/null
kill -0 "$snd_pid" 2>/dev/null || fail "the iterative sender ended with the receiver"
start_receiver second -Q
wait_status "$rcv_pid" 100
status=$?
expect_status "second receiver" 0 "$status"
expect_estimate "second receiver" second.out
kill -0 "$snd_pid" 2>/dev/null || fail "the iterative sender did not wait for a third"
expect_text "sender" snd.log "Receiver terminates measurements on "
finish
