# timeout: 150
# Clients that would hold an iterative sender: one that echoes, then sends
# a redundant ACK every 2 s (well inside the idle limit) and never asks for
# a train, and a real receiver whose run is longer than the sender allows.
# With --max-run 5 the sender ends each run itself: TERMINATE, then the
# close; the log says why, the receiver exits 255 with its own line, and
# the next receiver is served.
source "$(dirname "$0")/lib.sh"
start_sender snd -i --max-run 5
ZERO8='\x00\x00\x00\x00\x00\x00\x00\x00'
ACK8='\x00\x00\x00\x04\x00\x00\x00\x00'

# The holder: at most 40 ACKs (80 s), so the script ends whatever happens.
(
  exec 3<>/dev/tcp/127.0.0.1/48699 || exit 2
  for _ in $(seq 10); do
    printf "$ZERO8" >&3
    dd bs=8 count=1 <&3 2>/dev/null | od -An -tx1 >> echoes.txt
  done
  # Whatever the sender says from now on, up to its close.
  od -An -tx1 <&3 > after.txt &
  for _ in $(seq 40); do
    printf "$ACK8" >&3 2>/dev/null || break
    sleep 2
  done
  wait
) 2> holder.err &
holder_pid=$!
started_pids+=("$holder_pid")
wait_exit "$holder_pid" 60 || fail "the holder was not cut off within a minute"
[ "$(wc -l < echoes.txt)" = 10 ] || fail "the holder got $(wc -l < echoes.txt) echoes, not 10"
grep -q '00 00 00 03 00 00 00 00' after.txt ||
  fail "the holder was not told TERMINATE: $(cat after.txt)"
expect_text "sender" snd.log "Receiver cut off: its run reached the --max-run limit of 5 s"
expect_served after_holder

# A real receiver, whose quick run takes far more than 5 s.
start_receiver real -Q
wait_status "$rcv_pid" 60
expect_status "real receiver" 255 $?
expect_text "real receiver" real.out "Sender sent terminate signal"
expect_text "real receiver" real.err "vantorel_rcv: the sender ended the run:"
[ "$(count_of snd.log "Receiver cut off")" = 2 ] ||
  fail "the sender did not cut the real receiver off"
expect_served after_real
kill -0 "$snd_pid" 2>/dev/null || fail "the sender ended"
finish
