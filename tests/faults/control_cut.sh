# timeout: 150
# A firewall drops the control connection in both directions in mid-run,
# with no reset or close: keepalive and the user time-out of the control
# socket make the receiver give up with status 255 within about a minute.
source "$(dirname "$0")/lib.sh"
need_nft
start_sender snd
start_receiver rcv -Q
wait_count snd.log "Train-" 3 60 || { fail "no train started"; finish; }
nft add chain inet fault input '{ type filter hook input priority 0; }' &&
  nft add rule inet fault input tcp dport 48699 drop &&
  nft add rule inet fault input tcp sport 48699 drop ||
  { fail "cannot install the firewall rules"; finish; }
# Keepalive after 10 s idle and four probes 5 s apart, or 30 s of
# unacknowledged data: well inside 75 s.
wait_status "$rcv_pid" 75
status=$?
expect_status "receiver" 255 "$status"
expect_clear_end "receiver" "$status" rcv
expect_log_complete "receiver" rcv
finish
