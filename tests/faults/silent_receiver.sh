# timeout: 200
# Clients of an iterative sender that fall silent. One that connects and
# never speaks is no receiver: it is closed within a few seconds of its
# accept, without a run. One that falls silent after three echoes has its
# run ended after the idle limit (60 s), said on stderr. Either way the
# next receiver is served.
source "$(dirname "$0")/lib.sh"
start_sender snd -i
"$PEER" receiver -r mute.rec -e "echoes 0" > mute.out 2> mute.err &
mute_pid=$!
started_pids+=("$mute_pid")
wait_status "$mute_pid" 30
expect_status "client that never speaks" 0 $?
expect_text "client that never speaks" mute.rec "< EOF"
[ "$(count_of snd.log "starts measurements")" -eq 0 ] ||
  fail "the sender took the client that never spoke for a receiver"
expect_served after_mute

"$PEER" receiver -r silent.rec -e "echoes 3" > silent.out 2> silent.err &
silent_pid=$!
started_pids+=("$silent_pid")
wait_count snd.log "starts measurements" 2 20 || { fail "the silent client was not accepted"; finish; }
wait_status "$silent_pid" 90
expect_status "silent client" 0 $?
expect_text "sender" snd.err "the receiver sent nothing for 60 s; ending its run"
expect_text "silent client" silent.rec "< EOF"
kill -0 "$snd_pid" 2>/dev/null || fail "the sender ended with the silent client"
expect_served next
[ "$(count_of snd.log "starts measurements")" -eq 3 ] ||
  fail "the sender did not serve the next receiver"
finish
