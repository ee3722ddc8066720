# timeout: 600
# Cross traffic spreads 30 % of the pairs and all long trains to 60 Mbps on
# a 100 Mbps path: the run goes through both phases, the ADR comes out near
# 60, and the Phase I mode that holds 100 Mbps is the estimate.
source "$(dirname "$0")/lib.sh"
start_peer "rate 100" "noise 0.01" "bimodal 0.3 60" "lenrate 48 60"
run_receiver -v
expect_status 0
expect_text rcv.log "-- Phase I: Detect possible capacity modes -- "
expect_text rcv.log "97% completed"
expect_text rcv.log "-- Local modes : In Phase I --"
expect_text rcv.log "-- Phase II: Estimate Asymptotic Dispersion Rate (ADR) -- "
expect_text rcv.log "	-- Number of trains: 500 - Train length: 48 - Packet size: 16412B"
expect_text rcv.log "--> Possible capacity values:"
expect_no_text rcv.log "ADR mode"
expect_no_text rcv.log "Quick Termination"
# Phase I at the first spacing, Phase II at twice it.
grep -q "^< SET_TRAIN_SPACING 1000$" peer.record || fail "Phase II did not double the spacing"
expect_range_covers 100 5 20
# The plot: both phases with their bars, and the estimate is one of the
# Phase I modes drawn, above the ADR line.
if expect_plot "Phase I mode" "phase1 phase2"; then
  [ "$(svg_bar_sum phase1)" -gt 0 ] && [ "$(svg_bar_sum phase2)" -gt 0 ] ||
    fail "a phase panel without bars"
  set -- $(log_final_mbps)
  paste -d' ' <(svg_panel_attr phase1 mode data-low) <(svg_panel_attr phase1 mode data-high) |
    awk -v lo="$1" -v hi="$2" '$1 == lo && $2 == hi { found = 1 } END { exit found ? 0 : 1 }' ||
    fail "the estimate $1..$2 is none of the plotted Phase I modes"
  awk -v a="$(svg_attr adr data-rate | head -n 1)" -v lo="$1" 'BEGIN { exit a < lo ? 0 : 1 }' ||
    fail "the plotted ADR is not below the estimate"
fi
pass
