# timeout: 60
# A receiving host that coalesces interrupts: each train arrives in bursts
# of 20 datagrams that share one arrival time, a burst every 1000 us. The
# check on the longest train finds the coalescence, the run switches to the
# test with long trains, and each gap between bursts ends one: 19 packets of
# 12000 bits per 1000 us give estimates near 228 Mbps.
source "$(dirname "$0")/lib.sh"
# The peer is this host, so the test's probes are of the receiver's size
# for a local sender, 572 bytes. The calibration's trains come in that
# size too: ordered at 16384 bytes, they are read truncated and their
# length is not checked. 20 of them every 20 x 50 us of a 96 Mbps link.
start_peer "merge" "all size len=572" "rate 96" "burst 20"
run_receiver -v
# The receive latency is the median of whole microseconds; a host that
# takes a probe in less than one has a latency of 0, and then every sixth
# gap is a jump (positions 7, 13, ..., 199), so no burst can be told and
# the test ends without an estimate.
dispersion=$(sed -n 's/^--> Minimum acceptable packet pair dispersion: \([0-9]*\) usec$/\1/p' rcv.out)
if [ "$dispersion" = 0 ]; then
  expect_status 255
  [ "$(grep -c '^	Number of jump detected = 34$' rcv.out)" -eq 10 ] ||
    fail "a latency of 0 did not make every sixth gap a jump"
  expect_text rcv.out "Insufficient number "
  pass
fi
expect_status 0
expect_text rcv.out "$(printf '\t--> Maximum train length: 48 packets \n')"
expect_text rcv.out "Detected Interrupt Coalescence... 
Test with Interrupt Coalesence
  10 Trains of length: 200 
  Train id: 0 -> 
	"
expect_text rcv.log "Test with Interrupt Coalesence"
for t in 0 1 2 3 4 5 6 7 8 9; do
  expect_text rcv.out "  Train id: $t -> "
done
# Nine jumps per train: bursts start at packets 20, 40, ..., 180.
expect_text rcv.out "Number of jump detected = 10"
expect_no_text rcv.out "Insufficient number"
expect_no_text rcv.log "Preliminary measurements"
# The check's train (id 19) is the last of the calibration; the test's ten
# trains follow with ids 20 to 29, each announced by length and by the
# size capped for a sender on this host.
expect_calibration_orders 16384
tail -n +$(($(calibration_orders 16384 | wc -l) + 1)) orders >test_orders
for id in $(seq 20 29); do
  printf '< SET_TRAIN_LEN 200\n< SET_PACKET_SIZE 572\n< SEND_TRAIN %d\n< ACK 0\n' "$id"
done >expected_test_orders
printf '< CONTINUE_ROUND 0\n< TERMINATE 0\n' >>expected_test_orders
diff -u expected_test_orders test_orders >test_orders.diff ||
  fail "orders of the coalescence test differ: $(cat test_orders.diff)"
range=$(awk '/^Final capacity estimate : / && $6 == "Mbps" && $9 == "Mbps" { print $5, $8 }' rcv.out)
[ -n "$range" ] || fail "no final estimate in Mbps on stdout"
set -- $range
# A burst that leaves late shortens the next gap, so under load some
# estimates come out high; the range stays within 15 %.
awk -v lo="$1" -v hi="$2" 'BEGIN { exit lo <= 262 && hi >= 194 && hi - lo <= 34 ? 0 : 1 }' ||
  fail "final estimate $1..$2 Mbps is not near 228 Mbps"
# The plot: the test's estimates alone, eight a train.
if expect_plot "interrupt coalescence test" coalescence; then
  [ "$(svg_bar_sum coalescence)" -gt 0 ] || fail "the plot shows no coalescence estimates"
fi
pass
