# timeout: 240
# Runs planned to a time budget against the literal scripted sender keeping its
# pause literally: in select mode (the ordered milliseconds) the run gives
# the estimate within its plan; a budget too short for the load bound is
# said at the start of the phases; in sleep mode (whole seconds) the real
# pause is noticed from the first trains and said.
source "$(dirname "$0")/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs its own loopback (root)"; exit 77; }
ip link set lo mtu 1500 || fail "cannot set the loopback's MTU"

# json_check FILE PYTHON: the assertions hold for the record j.
json_check() {
  python3 -c "import json, sys
j = json.load(open(sys.argv[1]))
$2" "$1" || fail "$1: $(cat "$1")"
}

# The planned pauses the sender was ordered after the first one.
planned_pauses() { awk '$2 == "SET_TRAIN_SPACING" { print $3 }' orders | tail -n +2; }

# Select mode, a budget that fits: the phases run shortened, each stage's
# pause comes from the rates, never below a millisecond, and the estimate
# holds the rate.
start_peer "literal" "rate 100" "pause"
run_receiver --time 20 --full --json run.json
expect_status 0
expect_no_text rcv.out "Quick Termination"
expect_text rcv.log "-- Phase II: Estimate Asymptotic Dispersion Rate (ADR) -- "
# The peer runs on this host, which the receiver notes; nothing else.
grep -v "the sender is this host" rcv.err >rcv.err.other || true
expect_no_text rcv.err.other "vantorel_rcv:"
expect_range_covers 100 5 20
[ -n "$(planned_pauses)" ] || fail "no planned pause was ordered"
planned_pauses | awk '$1 < 1 || $1 >= 500 { bad = 1 } END { exit bad }' ||
  fail "planned pauses outside 1..499 ms: $(planned_pauses | sort -n | uniq -c | head)"
json_check run.json '
p = j["plan"]
assert p["time_budget_s"] == 20 and p["max_load_percent"] == 5, p
assert p["time_planned_s"] <= 20, p
assert p["sender_pauses_whole_seconds"] is False, p
assert 50 <= j["trains"]["phase_two"] <= 500, j["trains"]
assert 200 <= j["trains"]["phase_one"] <= 1000, j["trains"]
assert j["average_load_percent"] <= 5, j["average_load_percent"]
assert p["estimate_from_shortened_stage"] == bool(p["shortened_stages"]), p'

# Five seconds cannot hold the phases at 5 % of the path: said once, on
# stderr and in the log, and the run goes on within the load bound.
start_peer "literal" "rate 100" "pause"
run_receiver --time 5 --full --json short.json
expect_status 0
grep -Eq '^vantorel_rcv: a run within 5 s needs more than 5% of a [0-9]+ Mbit/s path; this run will take about [0-9]+ s$' rcv.err ||
  fail "no line about the budget on stderr"
[ "$(grep -c 'needs more than' rcv.err)" -eq 1 ] || fail "the budget line is not written once"
expect_text rcv.log "a run within 5 s needs more than 5% of a"
json_check short.json '
p = j["plan"]
assert p["time_planned_s"] > 5, p
assert j["trains"]["phase_two"] >= 50 and j["trains"]["phase_one"] >= 200, j["trains"]
assert j["average_load_percent"] <= 5, j["average_load_percent"]'

# Sleep mode: a second where 500 ms were ordered. The first train shows it;
# the run is then interrupted, as waiting out its seconds proves nothing
# more.
start_peer "literal" "rate 100" "pause sleep"
"$rcv" -o rcv.log --time 20 --full -s 127.0.0.1 >rcv.out 2>rcv.err &
rcv_pid=$!
tries=300
until grep -q "whole seconds" rcv.err 2>/dev/null || [ "$tries" -eq 0 ]; do
  sleep 0.1
  tries=$((tries - 1))
done
kill -INT "$rcv_pid" 2>/dev/null
wait "$rcv_pid"
wait "$peer_pid"
peer_pid=
grep -Eq '^vantorel_rcv: the sender pauses [0-9]+ ms where 500 ms were ordered \(whole seconds\); the run is planned with its real pause$' rcv.err ||
  fail "the sleeping sender was not noticed"
[ "$(grep -c 'whole seconds' rcv.err)" -eq 1 ] || fail "the sleeping sender's line is not written once"
expect_text rcv.log "the run is planned with its real pause"
pass
