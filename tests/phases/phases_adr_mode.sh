# timeout: 300
# Packet pairs that read below the long trains: on a 60 Mbps path where
# 30 % of the pairs meet cross traffic at 40 Mbps, the 48-packet trains of
# Phase II are paced at 100 Mbps. Phase I finds its modes at 60 and 40, both
# below the ADR near 100, so the estimate is one bin width around the ADR.
source "$(dirname "$0")/lib.sh"
start_peer "rate 60" "noise 0.01" "bimodal 0.3 40" "lenrate 48 100"
run_receiver -v
expect_status 0
expect_text rcv.log "-- Local modes : In Phase I --"
expect_text rcv.log "	-- Number of trains: 500 - Train length: 48 - Packet size: 16412B"
expect_text rcv.out "--> Possible capacity values:
	"
expect_text rcv.out " - ADR mode
"
expect_no_text rcv.out "Phase I was aborted"
expect_no_text rcv.out "Quick Termination"
# Every Phase I mode lies below 70 Mbps.
sed -n '/^-- Local modes : In Phase I --$/,/^-- Phase II/p' rcv.out |
  awk '/^\t\* Mode:/ { n++; if ($6 > 70) high = 1 } END { exit n > 0 && !high ? 0 : 1 }' ||
  fail "a Phase I mode reads above 70 Mbps"
expect_range_covers 100 5 10
# The plot: the band sits on the ADR line, and every Phase I mode drawn
# lies below it.
if expect_plot "ADR mode" "phase1 phase2"; then
  set -- $(log_final_mbps)
  adr=$(svg_attr adr data-rate | head -n 1)
  rate_within "$adr" "$1" "$2" || fail "the ADR line $adr is outside the estimate $1..$2"
  svg_panel_attr phase1 mode data-high | awk -v a="$adr" '$1 >= a { exit 1 }' ||
    fail "a plotted Phase I mode reaches the ADR"
fi
pass
