# timeout: 120
# A sender limited to --allow 127.0.0.0/8: clients from elsewhere (a
# second namespace over IPv4, and ::1 over IPv6) are closed at once with a
# line in the log, and get no probe; a local client (which the dual-stack
# listener sees as an IPv4-mapped address) is served, before and after.
source "$(dirname "$0")/lib.sh"
second_namespace
start_sender snd -i --allow 127.0.0.0/8
expect_served local_before

timeout 30 ip netns exec "$ns2" "$PEER" receiver -a 10.77.0.1 -r remote.rec \
  -e "spacing 0" -e "train_len 3" -e "packet_size 1000" -e "train 2" \
  -e "terminate" > remote.out 2> remote.err
[ $? = 124 ] && fail "the refused scripted client was left waiting"
[ "$(count_of remote.rec "probe")" = 0 ] || fail "the refused client got probes"
expect_text "sender" snd.log "Refused 10.77.0.2: not in an --allow network"

ip netns exec "$ns2" "$RCV" -o remote_rcv.log -Q -s 10.77.0.1 \
  > remote_rcv.out 2> remote_rcv.err &
rcv_pid=$!
started_pids+=("$rcv_pid")
wait_status "$rcv_pid" 30
expect_status "refused receiver" 255 $?

if ip -6 addr show dev lo | grep -q '::1/128'; then
  ( exec 3<>/dev/tcp/::1/48699 || exit 2; timeout 20 cat <&3 > /dev/null ) 2> v6.err
  expect_status "refused IPv6 client (closed, not timed out)" 0 $?
  expect_text "sender" snd.log "Refused ::1: not in an --allow network"
fi

expect_served local_after
[ "$(count_of snd.log "starts measurements")" = 2 ] ||
  fail "the sender ran $(count_of snd.log "starts measurements") measurements, not the two local ones"
kill -0 "$snd_pid" 2>/dev/null || fail "the sender ended"
finish
