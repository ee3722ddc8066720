# timeout: 150
# While one client holds an iterative sender (a redundant ACK every 2 s),
# four idle sockets connect and say nothing, as if to fill the listen
# queue. The sender takes them as they come and closes each within a few
# seconds; a real receiver that connects next is held, not left to time
# out, and served as soon as the holder's run ends (--max-run 15).
source "$(dirname "$0")/lib.sh"
start_sender snd -i --max-run 15
ZERO8='\x00\x00\x00\x00\x00\x00\x00\x00'
ACK8='\x00\x00\x00\x04\x00\x00\x00\x00'
(
  exec 3<>/dev/tcp/127.0.0.1/48699 || exit 2
  for _ in $(seq 10); do
    printf "$ZERO8" >&3
    dd bs=8 count=1 <&3 2>/dev/null > /dev/null
  done
  : > holding
  cat <&3 > /dev/null &
  for _ in $(seq 40); do
    printf "$ACK8" >&3 2>/dev/null || break
    sleep 2
  done
  wait
) 2> holder.err &
holder_pid=$!
started_pids+=("$holder_pid")
wait_for_file() { local t=100; while [ ! -e "$1" ] && [ $t -gt 0 ]; do sleep 0.1; t=$((t - 1)); done; [ -e "$1" ]; }
wait_for_file holding || { fail "the holder was not served"; finish; }

# Each idle socket reads until the sender closes it; 30 s is far beyond
# the few seconds the sender allows, and far short of a hang.
for i in 1 2 3 4; do
  ( exec 3<>/dev/tcp/127.0.0.1/48699 || exit 2; timeout 30 cat <&3 > /dev/null ) \
    2> "idle$i.err" &
  idle_pids[i]=$!
  started_pids+=("${idle_pids[i]}")
done
for i in 1 2 3 4; do
  wait "${idle_pids[i]}"
  expect_status "idle socket $i (closed by the sender, not timed out)" 0 $?
done
kill -0 "$holder_pid" 2>/dev/null ||
  fail "the holder's run was over before the idle sockets were closed"

expect_served real_receiver
wait_exit "$holder_pid" 60 || fail "the holder was not cut off"
expect_text "sender" snd.log "Receiver cut off: its run reached the --max-run limit of 15 s"
[ "$(count_of snd.log "starts measurements")" = 2 ] ||
  fail "the sender served $(count_of snd.log "starts measurements") runs, not the holder's and the receiver's"
kill -0 "$snd_pid" 2>/dev/null || fail "the sender ended"
finish
