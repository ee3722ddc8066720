# timeout: 240
# -Q ends the run after the preliminary measurements even on a path so
# noisy that it would otherwise go on to Phase I.
source "$(dirname "$0")/lib.sh"
start_peer "rate 100" "bimodal 0.4 50"
run_receiver -Q
expect_status 0
expect_text rcv.out " - Requested Quick Termination"
expect_text rcv.out "--> Coefficient of variation: "
expect_no_text rcv.out "Sufficiently low measurement noise"
expect_no_text rcv.log "Phase I"
[ -n "$(final_range)" ] || fail "no final estimate"
if expect_plot "quick termination" preliminary; then
  [ "$(svg_bar_sum preliminary)" -gt 0 ] || fail "the plot shows no preliminary rates"
fi
pass
