# timeout: 240
# A blind third host sends 1000 probe headers a second, with train ids,
# indexes and sequence numbers a train may use, to the receiver's probe
# port for the whole run. They are not the sender's: the run goes on as a
# clean one, to the path's rate.
source "$(dirname "$0")/lib.sh"
second_namespace
start_paced_sender snd "all silence ms=20" "all sent"
start_receiver rcv -Q
ip netns exec "$ns2" "$THIRD" junk 10.77.0.1 200 1000 > third.out 2> third.err &
started_pids+=("$!")
wait_status "$rcv_pid" 220
status=$?
expect_status "receiver" 0 "$status"
expect_rate "receiver" rcv.out "$PACED_MBPS" 10
finish
