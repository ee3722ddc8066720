# timeout: 200
# Foreign and malformed datagrams flood the probe port during a run, from
# the sender's own address: random bytes, headers too short, oversized
# datagrams and headers that mimic the current trains. The sender is the
# scripted one pacing a known rate, and the estimate must be that rate:
# the flood is read and dropped, it neither ends the run nor changes it.
source "$(dirname "$0")/lib.sh"
# A loopback MTU of 1500 makes the ordered size 1460 bytes, as on an
# Ethernet path, where every probe must have the ordered size; only in a
# namespace of the test's own.
if [ -z "$(ip netns identify $$ 2>/dev/null)" ] || ! ip link set lo mtu 1500; then
  echo "skipped: needs a network namespace whose loopback MTU it may set" >&2
  exit 77
fi
start_paced_sender snd "all silence ms=20" "all sent"
start_receiver rcv -Q
wait_for rcv.log "Average round-trip time" 30 || { fail "no run started"; finish; }
"$FLOOD" 30000 10 > flood.out 2> flood.err || fail "the flood tool failed"
wait_status "$rcv_pid" 170
status=$?
echo "udp_flood: $(cat flood.out), receiver status $status" >&2
expect_status "receiver" 0 "$status"
expect_rate "receiver" rcv.out "$PACED_MBPS" 10
expect_log_complete "receiver" rcv
finish
