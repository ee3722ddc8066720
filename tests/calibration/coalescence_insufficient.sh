# timeout: 60
# Coalescence without usable bursts: every train leaves back to back and
# arrives as merged bursts, so the check on the longest train finds the
# coalescence, but the long trains of the test come in four bursts whose
# middle two are too slow beside the whole train to count (36 packets per
# silence against 198 per three: 0.55 of the whole train's rate, where 0.9
# counts). The silences are long, so that a burst that leaves late by less
# than twice a silence cannot lift a middle burst to the mark. Ten whole
# trains, no estimate: the test gives up with the insufficient-estimates
# texts at every output level.
source "$(dirname "$0")/lib.sh"
# 572 bytes: the size of the test's probes from a sender on this host.
script=("merge" "all size len=572"
  "len 200 silence ms=50 at=64" "len 200 silence ms=50 at=101" "len 200 silence ms=50 at=137")
for level in -q ""; do
  start_peer "${script[@]}"
  run_receiver $level
  expect_status 255
  expect_text rcv.out "Insufficient number 0 of packet dispersion estimates.
Probably a 1000Mbps path.
"
  expect_text rcv.log "Insufficient number of packet dispersion estimates.
Probably a 1000Mbps path.
"
  expect_no_text rcv.out "Final capacity estimate"
done
# Verbose: the switch and every train of the test, each with its three jumps
# and no estimate.
start_peer "${script[@]}"
run_receiver -v
expect_status 255
expect_text rcv.out "Detected Interrupt Coalescence... 
Test with Interrupt Coalesence
  10 Trains of length: 200 
"
count_jumps() { grep -c "^	Number of jump detected = $1\$" rcv.out; }
if [ "$(count_jumps 4)" -ne 10 ]; then
  # The receive latency is the median of whole microseconds; on a host
  # that takes a probe in less than one it is 0, and then every sixth gap
  # is a jump (positions 7, 13, ..., 199), bursts or not.
  dispersion=$(sed -n 's/^--> Minimum acceptable packet pair dispersion: \([0-9]*\) usec$/\1/p' rcv.out)
  [ "$dispersion" = 0 ] && [ "$(count_jumps 34)" -eq 10 ] ||
    fail "not every train of the test showed its three jumps"
fi
expect_no_text rcv.out "Mbps 
	Number of jump"
expect_no_text rcv.out "Reducing train size"
expect_text rcv.out "Insufficient number 0 of packet dispersion estimates."
tail -n 2 orders | diff -u <(printf '< CONTINUE_ROUND 0\n< TERMINATE 0\n') - >/dev/null ||
  fail "the receiver did not end the session in order"
# No final estimate: nothing to draw.
expect_plot_refused
[ -z "$plot" ] || expect_text plot.err "no final capacity estimate"
pass
