# timeout: 240
# A clean path paced at 100 Mbps: the preliminary measurements see little
# noise and the run ends there with a narrow range around the rate.
source "$(dirname "$0")/lib.sh"
start_peer "rate 100"
run_receiver
expect_status 0
expect_text rcv.out "Quick Termination' - Sufficiently low measurement noise"
expect_text rcv.out "--> Coefficient of variation: 0.0"
expect_no_text rcv.log "Phase I"
expect_range_covers 100 5 10
# The plot: the preliminary rates, nothing of the phases.
if expect_plot "quick termination" preliminary; then
  [ "$(svg_bar_sum preliminary)" -gt 0 ] || fail "the plot shows no preliminary rates"
fi
pass
