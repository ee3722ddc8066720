# timeout: 200
# A real receiver's run, then a hostile one that orders spacing 0 and
# trains of 1000 packets of the largest size, and writes SEND_TRAIN and 30
# NEG_ACKs at once: 508 MB of probes without a bound. The sender holds all
# receivers to 64 Mbit/s (8 MB a second, one second of it at once), so the
# bytes sent in any stretch of the burst stay within one second's budget
# plus the budget of the stretch, and it sends no train longer than the
# receiver's longest (201 packets), so the 31 transmissions total at most
# 31 x 201 probes; the real run never meets either bound.
source "$(dirname "$0")/lib.sh"
BUDGET_BYTES_PER_SEC=8000000
TOTAL_BOUND=$((31 * 201 * (16384 + 28 + 14)))
start_sender snd -i
start_receiver real -Q
: > real.samples
while kill -0 "$rcv_pid" 2>/dev/null; do
  echo "$(date +%s.%N) $(lo_tx_bytes)" >> real.samples
  sleep 0.2
done
wait_status "$rcv_pid" 120
expect_status "real receiver" 0 $?
# For the record: the most the real run drew in one second.
awk '{ t[NR] = $1; b[NR] = $2 }
  END { for (i = 1; i <= NR; i++) for (j = i; j <= NR && t[j] - t[i] <= 1.0; j++)
          if (b[j] - b[i] > m) m = b[j] - b[i]
        printf "order_burst: the real run drew at most %.1f MB in one second\n", m / 1e6 > "/dev/stderr" }' real.samples
expect_estimate "real receiver" real.out
grep -qF "held back" snd.err && fail "the real run was held back by the probe budget"

args=(-e "spacing 0" -e "train_len 1000" -e "packet_size 16384" -e "order 7 2")
for _ in $(seq 30); do args+=(-e "nack"); done
args+=(-e "terminate")
start_bytes=$(lo_tx_bytes)
start_time=$(date +%s.%N)
timeout 120 "$PEER" receiver -r burst.rec "${args[@]}" > burst.out 2> burst.err &
burst_pid=$!
started_pids+=("$burst_pid")
: > samples
while kill -0 "$burst_pid" 2>/dev/null; do
  echo "$(date +%s.%N) $(lo_tx_bytes)" >> samples
  sleep 0.2
done
wait "$burst_pid"
expect_status "hostile receiver" 0 $?
expect_text "sender" snd.err "held back"
[ "$(grep -c '^< TRAIN_SENT' burst.rec)" = 31 ] ||
  fail "the burst was not served to its end: $(grep -c '^< TRAIN_SENT' burst.rec) transmissions"
# Loopback counts 14 bytes of link header per packet on top of the probe.
awk -v t0="$start_time" -v b0="$start_bytes" -v rate="$BUDGET_BYTES_PER_SEC" '
  { t = $1 - t0; b = $2 - b0; if (b > max) { max = b; at = t }
    allowed = rate * 1.001 * (1 + t) + 2000000
    if (b > allowed) { printf "%.0f bytes after %.2f s, bound %.0f\n", b, t, allowed; bad = 1 } }
  END { printf "order_burst: %.0f MB in %.1f s\n", max / 1e6, at > "/dev/stderr"; exit bad }' samples ||
  fail "the burst drew more than the probe budget"
total=$(( $(lo_tx_bytes) - start_bytes ))
# Control traffic and the burst's TCP segments are the rest of the slack.
[ "$total" -le $((TOTAL_BOUND + 1000000)) ] ||
  fail "the burst drew $total bytes in all, more than 31 longest trains ($TOTAL_BOUND)"
kill -0 "$snd_pid" 2>/dev/null || fail "the sender ended with the burst"
finish
