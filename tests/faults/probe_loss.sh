# timeout: 300
# One probe in ten is dropped at random on the way to the receiver. The run
# still ends by itself: with a sound estimate (status 0) or, if a train hits
# the sender's loss limit, with status 255 and the reason.
source "$(dirname "$0")/lib.sh"
need_nft
nft add chain inet fault input '{ type filter hook input priority 0; }' &&
  nft add rule inet fault input udp dport 48698 numgen random mod 100 '<' 10 drop ||
  { fail "cannot install the loss rule"; finish; }
start_sender snd
start_receiver rcv -Q
wait_status "$rcv_pid" 270
status=$?
echo "probe_loss: receiver status $status, sender retransmissions" \
  "$(count_of snd.log 'Retransmit')" >&2
expect_clear_end "receiver" "$status" rcv
expect_log_complete "receiver" rcv
finish
