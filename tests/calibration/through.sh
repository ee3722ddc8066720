# A paced path with no coalescence: the receiver goes through the whole
# calibration, discovers the longest train and does not switch to the
# coalescence test.
source "$(dirname "$0")/lib.sh"
start_peer "rate 100"
run_receiver -v
expect_status 0
# Loopback's segment size is above the cap: the largest probe is used.
expect_calibration_orders 16384
expect_text rcv.out "--> Minimum acceptable packet pair dispersion: "
for n in 2 3 4 5 6 8 10 12 16 20 24 28 32 36 40 44 48; do
  expect_text rcv.out "$(printf '\tTrain length: %d ->\t' "$n")"
done
expect_text rcv.out "$(printf '\t--> Maximum train length: 48 packets \n')"
expect_no_text rcv.out "(ignored)"
expect_text rcv.log "$(printf '\n-- Maximum train length discovery -- \n')"
expect_no_text rcv.out "-- Maximum train length discovery --"
expect_no_text rcv.out "Detected Interrupt Coalescence"
expect_no_text rcv.log "Test with Interrupt Coalesence"
# A paced path usually ends in quick termination, and the plot shows those
# rates. The scripted sender paces by busy waiting, so on a busy host its
# gaps can carry enough noise for a full run; the plot then shows both
# phases, as the phase tests check in detail.
if grep -q "Sufficiently low measurement noise" rcv.log; then
  if expect_plot "quick termination" preliminary; then
    [ "$(svg_bar_sum preliminary)" -gt 0 ] || fail "the plot shows no preliminary rates"
  fi
else
  expect_text rcv.log "Phase II"
fi
pass
