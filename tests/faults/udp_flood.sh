# timeout: 200
# Foreign and malformed datagrams flood the probe port during a run: random
# bytes, headers too short, oversized datagrams and headers that mimic the
# current trains. The run ends with a sound estimate or a clear error;
# never a crash or a hang.
source "$(dirname "$0")/lib.sh"
start_sender snd
start_receiver rcv -Q
wait_for rcv.log "Average round-trip time" 30 || { fail "no run started"; finish; }
"$FLOOD" 30000 10 > flood.out 2> flood.err || fail "the flood tool failed"
wait_status "$rcv_pid" 170
status=$?
echo "udp_flood: $(cat flood.out), receiver status $status" >&2
expect_clear_end "receiver" "$status" rcv
expect_log_complete "receiver" rcv
finish
