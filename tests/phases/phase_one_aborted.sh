# timeout: 240
# Packet pairs that arrive together: the pairs of Phase I leave back to back
# and reach the receiver with one arrival time, below the minimum acceptable
# dispersion, while longer trains are paced at 100 Mbps with cross traffic.
# A discovery train held past the train spacing ends discovery at length 6,
# so Phase I may not lengthen its trains: its first step aborts it, Phase II
# still runs and the estimate is reported as a lower bound.
source "$(dirname "$0")/lib.sh"
# Train 6 (the sixth, of length 6) holds its last packets for 600 ms.
start_peer "rate 100" "bimodal 0.3 60" "merge" "lenrate 2 0" "id 6 silence ms=600 at=3"
run_receiver -v
expect_status 0
expect_text rcv.out "$(printf '\t--> Maximum train length: 6 packets \n')"
expect_text rcv.out "	-> Train length:  2 - Packet size:  600B ->  0% completed"
expect_text rcv.out "
	Aborting Phase I measurements..
	Too many ignored measurements
	Phase II will report lower bound on path capacity.
"
expect_no_text rcv.out "2% completed"
expect_no_text rcv.out "Adjust train length"
expect_no_text rcv.out "-- Local modes : In Phase I --"
expect_text rcv.out "	-- Number of trains: 500 - Train length: 6 - Packet size: 16412B"
expect_text rcv.out "--> Phase I was aborted.
--> The following estimate is a lower bound for the path capacity.
 "
expect_no_text rcv.out "Possible capacity values"
expect_text rcv.out "Final capacity estimate : "
# The ignored pairs: all 25 of the step.
[ "$(grep -c '^	Measurement-[0-9]*:.* (ignored)$' rcv.out)" -eq 25 ] ||
  fail "not every pair of the first Phase I step was ignored"
expect_range_at_or_below 100 5
# The plot: a lower bound; Phase I has only ignored pairs, so no bars, and
# the band is centred on the ADR line over the Phase II trains.
if expect_plot "lower bound, Phase I aborted" "phase1 phase2"; then
  [ "$(svg_bar_sum phase1)" -eq 0 ] || fail "ignored Phase I pairs are drawn"
  expect_text run.svg ": 0 rates (25 ignored)<"
  [ "$(svg_bar_sum phase2)" -eq 500 ] || fail "the plot does not show the 500 Phase II trains"
  set -- $(log_final_mbps)
  rate_within "$(log_adr_mbps)" "$1" "$2" || fail "the ADR lies outside the lower bound's band"
fi
pass
