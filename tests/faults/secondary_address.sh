# timeout: 150
# The receiver connects to a second address of the sender's interface,
# not the one its route would pick as source. The receiver takes probes
# only from the address it connects to, so the sender sends them from
# there: the trains arrive, and the calibration finds a maximum train
# length. (Probes from the other address would all be dropped, and the
# run would end at once with "Too many lost trains in a row".) A busy
# host may deliver the probes over the veth pair in bursts, and a run
# then ends in the coalescence test; that is the host's, and allowed.
source "$(dirname "$0")/lib.sh"
second_namespace
ip addr add 10.77.0.5/24 dev vf0 || { fail "cannot add a second address"; finish; }
start_sender snd
ip netns exec "$ns2" "$RCV" -o rcv.log -Q -s 10.77.0.5 > rcv.out 2> rcv.err &
rcv_pid=$!
started_pids+=("$rcv_pid")
wait_status "$rcv_pid" 120
status=$?
expect_text "receiver" rcv.log "--> Maximum train length: "
grep -qF "Too many lost trains" rcv.out && fail "receiver: the probes were all lost"
case $status in
  0) expect_estimate "receiver" rcv.out ;;
  255) expect_text "receiver" rcv.out "Insufficient number" ;;
  *) fail "receiver: exit status $status" ;;
esac
finish
