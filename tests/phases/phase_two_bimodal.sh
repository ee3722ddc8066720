# timeout: 600
# Cross traffic that takes half of the trains down to 60 Mbps on a 100 Mbps
# path, and varies every train's rate by about 5 %: the long trains of
# Phase II form two clusters, each spread over a few bin widths and far more
# than one bin width apart, so Phase II reports two modes, warns that its
# distribution is not unimodal and ranks both by their figures of merit.
source "$(dirname "$0")/lib.sh"
start_peer "rate 100" "bimodal 0.5 60" "jitter 0.05"
run_receiver -v
expect_status 0
expect_text rcv.out "-- Local modes : In Phase I --"
expect_text rcv.out "
    WARNING: Phase II did not lead to unimodal distribution.
        The ADR estimate may be wrong. Run again later. 

	"
expect_text rcv.log "WARNING: Phase II did not lead to unimodal distribution."
# One figure-of-merit line per Phase II mode, in the warning's list.
phase_two_modes=$(sed -n '/^-- Local modes : In Phase II --$/,/^--> Asymptotic/p' rcv.out | grep -c '^	\* Mode:')
listed=$(sed -n '/WARNING: Phase II did not lead/,/^--> Asymptotic/p' rcv.out | grep -c ' - Figure of merit: [0-9]*\.[0-9][0-9]$')
[ "$phase_two_modes" -ge 2 ] || fail "Phase II reported $phase_two_modes modes"
[ "$listed" -eq "$phase_two_modes" ] || fail "$listed figures of merit for $phase_two_modes Phase II modes"
# One cluster around each rate: a mode below 70 Mbps and one above 90.
sed -n '/^-- Local modes : In Phase II --$/,/^--> Asymptotic/p' rcv.out |
  awk '/^\t\* Mode:/ { if ($3 < 70) low = 1; if ($3 > 90) high = 1 } END { exit low && high ? 0 : 1 }' ||
  fail "the Phase II modes do not sit at both rates"
expect_text rcv.out "--> Asymptotic Dispersion Rate (ADR) estimate:"
expect_text rcv.out "Final capacity estimate : "
# The plot: a Phase I mode ends the run; Phase II shows both its modes.
if expect_plot "Phase I mode" "phase1 phase2"; then
  [ "$(svg_panel_attr phase2 mode data-low | wc -l)" -ge 2 ] ||
    fail "the plot shows fewer than two Phase II modes"
fi
pass
