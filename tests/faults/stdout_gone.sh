# timeout: 120
# The reader of the sender's standard output goes away (a pipe into a
# pager that was quit). The sender ignores SIGPIPE: an iterative one
# serves on and says so once on stderr; a one-shot one ends its run with
# the receiver as ever, then exits 255, as for a log it cannot write.
source "$(dirname "$0")/lib.sh"
"$SND" -i -v -o it.log > >(head -c 1 > /dev/null) 2> it.err &
snd_pid=$!
started_pids+=("$snd_pid")
"$PEER" await 15000 || { fail "the iterative sender does not listen"; finish; }
for i in 1 2 3; do
  expect_served "iterative_$i"
  kill -0 "$snd_pid" 2>/dev/null || { fail "the iterative sender ended after run $i"; finish; }
done
[ "$(count_of it.err "cannot write standard output")" = 1 ] ||
  fail "the iterative sender said $(count_of it.err "cannot write standard output") times that stdout failed, not once"
[ "$(count_of it.log "starts measurements")" = 3 ] || fail "the log lacks runs"
kill "$snd_pid"
wait "$snd_pid" 2>/dev/null

"$SND" -v -o once.log > >(head -c 1 > /dev/null) 2> once.err &
snd_pid=$!
started_pids+=("$snd_pid")
"$PEER" await 15000 || { fail "the one-shot sender does not listen"; finish; }
expect_served one_shot
wait_status "$snd_pid" 30
expect_status "one-shot sender" 255 $?
expect_text "one-shot sender" once.err "cannot write standard output"
expect_text "one-shot sender" once.log "Receiver terminates measurements"
finish
