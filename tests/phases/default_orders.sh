# timeout: 240
# Without --time every order is the fixed schedule's: on a quiet path the
# run ends after the preliminary trains, and with --full both phases follow
# with the spacing rule's pauses and the default counts. Orders are
# compared whole, with each run of train requests counted.
source "$(dirname "$0")/lib.sh"
# Ethernet-sized probes keep the 500 Phase II trains short at 20 Mbps; the
# loopback is the test's own only in a namespace of its own.
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs its own loopback (root)"; exit 77; }
ip link set lo mtu 1500 || fail "cannot set the loopback's MTU"

# The orders with each run of SEND_TRAIN counted as "trains N"; answers
# (ACK, NEG_ACK) left out, as a retransmission is not requested anew.
collapse() {
  awk '$2 == "SEND_TRAIN" { n++; next }
       $2 == "ACK" || $2 == "NEG_ACK" { next }
       { if (n) print "trains", n; n = 0; print $2, $3 }
       END { if (n) print "trains", n }' orders
}

# The schedule up to the end of the preliminary trains for the largest
# packet size max: the spacing rule's 500 ms, discovery from 2 to 48
# packets, the coalescence check, seven trains of each length 2 to 10.
early_orders() {
  local max=$1 n
  printf 'SET_TRAIN_SPACING 500\nMAX_PACKET_SIZE %d\nSET_PACKET_SIZE %d\n' "$max" "$max"
  for n in 2 3 4 5 6 8 10 12 16 20 24 28 32 36 40 44 48; do
    printf 'SET_TRAIN_LEN %d\ntrains 1\n' "$n"
  done
  printf 'SET_TRAIN_LEN 48\ntrains 1\nSET_PACKET_SIZE %d\n' "$max"
  for n in 2 3 4 5 6 7 8 9 10; do printf 'SET_TRAIN_LEN %d\ntrains 7\n' "$n"; done
}

# Phase I at the first pause, 40 steps of 25 pairs from 572 bytes, then
# Phase II at twice the pause: 500 trains of 48 packets.
phase_orders() {
  local max=$1 step size=572 inc
  inc=$(( (max - 572) / 40 + 1 ))
  printf 'SET_TRAIN_SPACING 500\n'
  for step in $(seq 0 39); do
    printf 'SET_PACKET_SIZE %d\nSET_TRAIN_LEN 2\ntrains 25\n' "$size"
    size=$(( size + inc > max ? max : size + inc ))
  done
  printf 'SET_TRAIN_SPACING 1000\nSET_TRAIN_LEN 48\nSET_PACKET_SIZE %d\ntrains 500\n' "$max"
}

end_orders() { printf 'CONTINUE_ROUND 0\nTERMINATE 0\n'; }

largest_size() { awk '$2 == "MAX_PACKET_SIZE" { print $3; exit }' orders; }

# A quiet path: the default run ends after the preliminary trains.
start_peer "rate 20"
run_receiver
expect_status 0
expect_text rcv.out "Quick Termination' - Sufficiently low measurement noise"
max=$(largest_size)
[ -n "$max" ] || fail "no MAX_PACKET_SIZE order"
{ early_orders "$max"; end_orders; } >expected.quick
collapse >got.quick
cmp -s expected.quick got.quick ||
  fail "default run's orders differ: $(diff expected.quick got.quick | head -n 20)"

# --full on the same path: the phases follow, as a noisy path would have
# them.
start_peer "rate 20"
run_receiver --full --json run.json
expect_status 0
expect_no_text rcv.out "Quick Termination"
expect_text rcv.log "	-- Number of trains: 500 - Train length: 48 - Packet size: $((max + 28))B"
{ early_orders "$max"; phase_orders "$max"; end_orders; } >expected.full
collapse >got.full
cmp -s expected.full got.full ||
  fail "--full run's orders differ: $(diff expected.full got.full | head -n 20)"
expect_range_covers 20 5 20
# The record counts the trains of each stage; there is no plan.
python3 - run.json <<'PY' || fail "run.json: $(cat run.json)"
import json, sys
j = json.load(open(sys.argv[1]))
assert j["plan"] is None, j["plan"]
assert j["trains"] == {"calibration": 18, "preliminary": 63,
                       "phase_one": 1000, "phase_two": 500}, j["trains"]
assert 0 < j["average_load_percent"] < 100, j["average_load_percent"]
PY
pass
