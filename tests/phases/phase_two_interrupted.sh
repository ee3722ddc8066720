# timeout: 240
# SIGINT in the middle of Phase II: the run ends without an estimate but
# keeps what it has, the preliminary figures, the Phase I modes and the ADR
# so far with its count of trains, on stdout, in the log, in the JSON record
# and in the picture, each marked as partial. The interruption line stays
# the log's last.
source "$(dirname "$0")/lib.sh"
# Noisy enough that the preliminary measurements do not end the run, fast
# enough that Phase II comes within seconds.
start_peer "rate 400" "noise 0.01" "bimodal 0.3 250"
"$rcv" -o rcv.log --json rcv.json -s 127.0.0.1 >rcv.out 2>rcv.err &
rcv_pid=$!
# Thirty Phase II trains, or give up after a bounded wait.
tries=1200
until [ "$(grep -c '^	Measurement-.* out of 500:' rcv.log 2>/dev/null)" -ge 30 ]; do
  kill -0 "$rcv_pid" 2>/dev/null || fail "the receiver ended before Phase II"
  tries=$((tries - 1))
  [ "$tries" -gt 0 ] || { kill -9 "$rcv_pid"; fail "Phase II did not get under way"; }
  sleep 0.1
done
kill -INT "$rcv_pid"
tries=300
while kill -0 "$rcv_pid" 2>/dev/null && [ "$tries" -gt 0 ]; do
  sleep 0.1
  tries=$((tries - 1))
done
kill -9 "$rcv_pid" 2>/dev/null
wait "$rcv_pid"
rcv_status=$?
wait "$peer_pid"
peer_pid=
expect_status 130

line="Measurement interrupted by SIGINT: no capacity estimate. Exiting..."
[ "$(tail -n 1 rcv.log)" = "$line" ] || fail "the log does not end with the interruption line"
expect_no_text rcv.log "Final capacity estimate"
# How many Phase II rates the log holds, as the receiver kept them.
kept=$(grep '^	Measurement-.* out of 500:' rcv.log | grep -vc '(ignored)')
for f in rcv.log rcv.out; do
  expect_text "$f" "Partial results (interrupted in Phase II, $kept of 500 trains): not a capacity estimate
	Preliminary: resolution "
  expect_text "$f" "	Phase I mode: "
  expect_text "$f" "	ADR so far: "
  expect_text "$f" " Mbps from $kept trains
"
done
# The partial lines come before the interruption line, not after it.
awk -v l="$line" '/^Partial results/ { p = NR } $0 == l { i = NR } END { exit p && i > p ? 0 : 1 }' rcv.log ||
  fail "the partial results do not precede the interruption line"
modes=$(sed -n '/^-- Local modes : In Phase I --$/,/^-- Phase II/p' rcv.log | grep -c '^	\* Mode:')
jq -e --argjson kept "$kept" --argjson modes "$modes" '
  .status == "interrupted" and .method == null and .low_mbps == null and
  .partial.stage == "phase_two" and .partial.stage_rates == $kept and
  .partial.stage_trains_planned == 500 and .partial.adr_trains == $kept and
  .partial.phase_one_completed and (.partial.phase_one_modes | length) > 0 and
  (.partial.phase_one_modes | length) <= $modes and
  .partial.adr_mbps > 100 and .partial.resolution_mbps > 0' rcv.json >/dev/null ||
  fail "the JSON record lacks the partial figures: $(cat rcv.json)"
# The picture: both phases drawn, said to be partial, no estimate on it.
if [ -n "$plot" ]; then
  "$plot" -o run.svg rcv.log 2>plot.err || fail "plotter: $(cat plot.err)"
  grep -q "class=\"partial-text\"[^>]*>Partial run: interrupted in Phase II ($kept of 500 trains), no estimate<" run.svg ||
    fail "the picture does not say the run is partial"
  [ "$(svg_attr panel id | paste -sd' ')" = "phase1 phase2" ] || fail "the picture lacks a phase"
  for cls in estimate-text estimate estimate-mark; do
    [ "$(svg_count "$cls")" -eq 0 ] || fail "the picture of a partial run has an $cls"
  done
  [ "$(svg_bar_sum phase2)" -eq "$kept" ] || fail "Phase II bars do not hold the $kept rates"
fi
pass
