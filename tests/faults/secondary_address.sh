# timeout: 150
# The receiver connects to a second address of the sender's interface,
# not the one its route would pick as source. The receiver takes probes
# only from the address it connects to, so the sender sends them from
# there: the run measures as usual.
source "$(dirname "$0")/lib.sh"
second_namespace
ip addr add 10.77.0.5/24 dev vf0 || { fail "cannot add a second address"; finish; }
start_sender snd
ip netns exec "$ns2" "$RCV" -o rcv.log -Q -s 10.77.0.5 > rcv.out 2> rcv.err &
rcv_pid=$!
started_pids+=("$rcv_pid")
wait_status "$rcv_pid" 120
expect_status "receiver" 0 $?
expect_estimate "receiver" rcv.out
finish
