# timeout: 120
# A firewall between the hosts drops every datagram to the probe port,
# while the control connection works. The receiver, on a host of its own,
# loses train after train and gives up; since not one probe came it says
# that the probe port may be blocked, before its own words on the lost
# trains, and its record gives that as the reason. The sender is not this
# host, so there is no note on a local figure.
source "$(dirname "$0")/lib.sh"
need_nft
second_namespace
nft add chain inet fault output '{ type filter hook output priority 0; }' &&
  nft add rule inet fault output udp dport 48698 drop ||
  { fail "cannot install the drop rule"; finish; }
start_sender snd
# With the record on stdout, every text line is on stderr, in order.
ip netns exec "$ns2" "$RCV" -o rcv.log --json - -s 10.77.0.1 > rcv.out 2> rcv.err &
rcv_pid=$!
started_pids+=("$rcv_pid")
wait_status "$rcv_pid" 100
expect_status "receiver" 255 $?
hint="vantorel_rcv: no probe arrived: is UDP port 48698 blocked or translated between the hosts?"
expect_text "receiver" rcv.err "$hint"
expect_text "receiver" rcv.log "Too many lost trains in a row (31)"
hint_line=$(grep -nF "$hint" rcv.err | cut -d: -f1)
lost_line=$(grep -nF "Too many lost trains in a row (31)" rcv.err | cut -d: -f1)
[ -n "$hint_line" ] && [ -n "$lost_line" ] && [ "$hint_line" -lt "$lost_line" ] ||
  fail "receiver: the hint does not come before the lost trains' line"
grep -qF "the sender is this host" rcv.err && fail "receiver: a remote sender taken for this host"
jq -e --arg r "${hint#vantorel_rcv: }" '
    .status == "failed" and .reason == $r and .sender_is_local == false and
    .stage_reached == "calibration" and .probe_bytes > 0' rcv.out > /dev/null ||
  fail "receiver: record: $(cat rcv.out)"
finish
