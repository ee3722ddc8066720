# timeout: 150
# A second receiver connects while a run is in progress: it waits (the
# sender serves one receiver at a time) and is served once the first run has
# ended. The first run is a short scripted one, so that the second
# receiver's round-trip time, which includes its wait, stays small. Each
# receiver binds the probe port, so the second one lives in a namespace of
# its own, joined to this one by a veth pair.
source "$(dirname "$0")/lib.sh"
second_namespace
# The second run measures this link; unshaped, its trains would arrive at
# whatever pace a busy host sends them, in bursts that look like interrupt
# coalescence, and the run could end without an estimate.
tc qdisc add dev vf0 root handle 1: htb default 1 &&
  tc class add dev vf0 parent 1: classid 1:1 htb rate 100mbit ceil 100mbit \
    burst 1514 cburst 1514 ||
  { fail "cannot shape the link to the second receiver"; finish; }

start_sender snd -i
"$PEER" receiver -r first.rec \
  -e "train_len 3" -e "packet_size 1000" \
  -e "train 2 then=ack" -e "train 3 then=ack" -e "train 4 then=ack" \
  -e "train 5 then=ack" -e "continue" -e "terminate" \
  > first.out 2> first.err &
first_pid=$!
started_pids+=("$first_pid")
wait_for first.rec "probe " 30 || { fail "the first run sent no train"; finish; }
ip netns exec "$ns2" "$RCV" -o second.log -Q -s 10.77.0.1 \
  > second.out 2> second.err &
rcv_pid=$!
started_pids+=("$rcv_pid")
kill -0 "$first_pid" 2>/dev/null ||
  fail "the first run was over before the second receiver started"
wait_status "$first_pid" 30
expect_status "first (scripted) receiver" 0 $?
wait_status "$rcv_pid" 120
status=$?
expect_status "second receiver" 0 "$status"
expect_estimate "second receiver" second.out
[ "$(count_of snd.log "starts measurements")" -eq 2 ] ||
  fail "the sender did not serve both receivers one after the other"
finish
