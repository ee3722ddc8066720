# timeout: 120
# The sender is killed while a train is under way: the receiver ends within
# a bounded time, with status 255, a reason, and a log holding every line it
# printed.
source "$(dirname "$0")/lib.sh"
start_sender snd
start_receiver rcv -Q
# The sender writes its line for a transmission after the probes and before
# its pause and TRAIN_SENT: from then on the receiver waits inside a train.
wait_count snd.log "Train-" 3 60 || { fail "no train started"; finish; }
kill -9 "$snd_pid"
# Nothing is left to wait for: the end must come at once, not after a
# time-out.
wait_status "$rcv_pid" 20
status=$?
expect_status "receiver" 255 "$status"
expect_clear_end "receiver" "$status" rcv
expect_log_complete "receiver" rcv
finish
