# timeout: 200
# A client connects to an iterative sender and never speaks. The sender
# ends that run after its idle limit (60 s), says so on stderr, and serves
# the next receiver.
source "$(dirname "$0")/lib.sh"
start_sender snd -i
"$PEER" receiver -r silent.rec -e "echoes 0" > silent.out 2> silent.err &
silent_pid=$!
started_pids+=("$silent_pid")
wait_for snd.log "starts measurements" 20 || { fail "the silent client was not accepted"; finish; }
wait_status "$silent_pid" 90
expect_status "silent client" 0 $?
expect_text "sender" snd.err "the receiver sent nothing for 60 s; ending its run"
expect_text "silent client" silent.rec "< EOF"
kill -0 "$snd_pid" 2>/dev/null || fail "the sender ended with the silent client"
expect_served next
[ "$(count_of snd.log "starts measurements")" -eq 2 ] ||
  fail "the sender did not serve the next receiver"
finish
