# timeout: 120
# A client that takes one train of the longest kind per connection and
# reconnects at once, over and over: the probe budget belongs to the
# sender's process, so the bytes sent over the whole stretch stay within
# one burst plus the rate (--max-rate 4: 0.5 MB a second; the burst is one
# longest train, 201 x 16412 bytes). A budget that started full for each
# connection would let every connection have a burst, several times the
# bound over the stretch.
source "$(dirname "$0")/lib.sh"
RATE=500000
BURST=$((201 * (16384 + 28)))
WINDOW=20
start_sender snd -i --max-rate 4
start_bytes=$(lo_tx_bytes)
start=$(date +%s.%N)
connections=0
while awk -v s="$start" -v now="$(date +%s.%N)" -v w="$WINDOW" 'BEGIN { exit now - s < w ? 0 : 1 }'; do
  timeout 60 "$PEER" receiver -r "c$connections.rec" -e "spacing 0" \
    -e "train_len 200" -e "packet_size 16384" -e "train 2" -e "terminate" \
    > "c$connections.out" 2> "c$connections.err"
  expect_status "connection $connections" 0 $?
  connections=$((connections + 1))
  [ "$connections" -lt 100 ] || break
done
end=$(date +%s.%N)
bytes=$(( $(lo_tx_bytes) - start_bytes ))
probes=$(cat c*.rec | grep -c '^probe')
echo "reconnect_budget: $connections connections, $probes probes, $bytes bytes" >&2
[ "$connections" -ge 2 ] || fail "fewer than two connections in the window"
# Loopback adds 14 bytes of link header per probe; the control traffic of
# the connections is the rest of the slack.
awk -v b="$bytes" -v t0="$start" -v t1="$end" -v r="$RATE" -v burst="$BURST" 'BEGIN {
    allowed = (burst + r * (t1 - t0)) * 1.001 + 200000
    printf "reconnect_budget: %.1f MB in %.1f s, bound %.1f MB\n", b / 1e6, t1 - t0, allowed / 1e6 > "/dev/stderr"
    exit b <= allowed ? 0 : 1 }' ||
  fail "reconnecting drew more than the sender's rate"
expect_text "sender" snd.err "held back"
kill -0 "$snd_pid" 2>/dev/null || fail "the sender ended"
finish
