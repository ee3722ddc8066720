# timeout: 240
# A third host, in a namespace of its own, follows every transmission and
# sends a copy of it as bare 20-byte headers 12 us apart, from its own
# address: taken for the real train it would report a rate far above the
# path's. The receiver takes probes only from the sender, in the ordered
# size, so its estimate is the path's rate, as in a clean run.
source "$(dirname "$0")/lib.sh"
second_namespace
# The pause after each train (100 ms, as the real sender pauses) is when
# forged copies land after the real train, where they would complete it.
start_paced_sender snd "all silence ms=100" "all sent"
start_receiver rcv -Q
ip netns exec "$ns2" "$THIRD" forge "$PWD/snd.rec" 10.77.0.1 200 > third.out 2> third.err &
third_pid=$!
started_pids+=("$third_pid")
wait_status "$rcv_pid" 220
status=$?
expect_status "receiver" 0 "$status"
expect_rate "receiver" rcv.out "$PACED_MBPS" 10
wait_exit "$third_pid" 20 || fail "the third host did not stop at the end of the run"
sent=$(awk '{ print $2 }' third.out)
echo "forged_trains: third host $(cat third.out), receiver status $status" >&2
[ "${sent:-0}" -gt 1000 ] || fail "the third host forged too little to tell (${sent:-0} datagrams)"
finish
