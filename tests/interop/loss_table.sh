# One table of scripted losses, run for one pairing of the two ends:
#   rcv_literal_sender    vantorel_rcv with the peer as a literal sender
#   snd_literal_receiver  vantorel_snd with the peer as a literal receiver
#   pair                  vantorel_rcv with vantorel_snd
# Each case must end with exit 0, the estimate of the loss-free run of the
# same script (within TOLERANCE percent of its centre), and no more
# transmissions than trains plus lost transmissions.
# Usage: loss_table.sh PAIRING PEER RCV SND WORKDIR
set -u
# The table sets the loopback's MTU, shaping and loss rules: only in a
# network namespace of its own (tests/netns_run.sh as root), never on the
# host's loopback.
if [ "$(id -u)" -ne 0 ] || [ "${VANTOREL_NETNS:-1}" = 0 ]; then
  echo "SKIPPED: the loss table needs a network namespace of its own (root)"
  exit 77
fi
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../loopback_link.sh"
pairing=$1
PEER=$(realpath "$2")
RCV=$(realpath "$3")
SND=$(realpath "$4")
WORK=$5
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK" || exit 1
# Segments, and so the probes the receiver orders, of an Ethernet path.
ip link set lo mtu 1500 2>/dev/null
failures=0
BOUND=300

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# name | run | lost transmissions (train_seq; packet 1 of each is dropped)
#   every20: every transmission whose train_seq is a multiple of 20 (5%)
#   phase1:  the first Phase I pair, found in the loss-free full run
# The seventeen discovery trains of a clean path are train_seq 1 to 21
# here: losing 2, 4, 6 and 8 (each repeated once) makes the train of 48
# packets, train_seq 21, the fifth incomplete one, which ends discovery
# with its retransmission on the way.
cases=(
  "loss_free|quick|"
  "five_percent|quick|every20"
  "three_in_a_row|quick|30 31 32"
  "last_discovery_train|quick|2 4 6 8 21"
  "loss_free_full|full|"
  "first_phase_one_pair|full|phase1"
)

case $pairing in
  # Real timing: the scripted sender's pacing over a busy loopback.
  rcv_literal_sender) TOLERANCE=10 ;;
  # The literal receiver reads its arrival times off an emulated link.
  snd_literal_receiver) TOLERANCE=3 ;;
  # The sender's probes pass a 100 Mbit/s token bucket on the namespace's
  # loopback, which gives them a capacity; it makes pairs read a little
  # high, the same in every case.
  pair)
    TOLERANCE=10
    shape_loopback || { echo "FAIL: cannot shape the loopback" >&2; exit 1; }
    ;;
  *) echo "unknown pairing $pairing" >&2; exit 2 ;;
esac

phase1_seq=""

# The seqs a case loses, one per line (every20 expanded to a bound).
lost_seqs() {
  case $1 in
    "") ;;
    every20) seq 20 20 4000 ;;
    phase1) echo "$phase1_seq" ;;
    *) tr ' ' '\n' <<< "$1" ;;
  esac
}

# Peer rules for the case's losses.
peer_rules() {
  if [ "$1" = every20 ]; then
    printf '%s\n' "-e" "every 20 lose 1"
    return
  fi
  for s in $(lost_seqs "$1"); do printf '%s\n' "-e" "seq $s lose 1"; done
}

# The final range on stdout in Mbps: "low high".
final_range() {
  awk '/^Final capacity estimate : / && $6 == "Mbps" && $9 == "Mbps" { print $5, $8 }' "$1"
}

# Datagrams this namespace's kernel dropped for a full receive buffer so
# far. A receiver slowed down far enough (a sanitizer build on a busy
# host) can lose a probe of a long train so, which costs a transmission
# like any other loss: it is counted with the scripted ones.
udp_buffer_drops() {
  awk '/^Udp:/ { if (!seen) { for (i = 1; i <= NF; i++) if ($i == "RcvbufErrors") col = i; seen = 1 } else print $col }' /proc/net/snmp
}

# Runs one case; sets status, range, transmissions, trains, losses.
run_case() {
  local name=$1 run=$2 lost=$3 rules peer_pid snd_pid drops_before
  mapfile -t rules < <(peer_rules "$lost")
  transmissions="" trains="" losses=""
  drops_before=$(udp_buffer_drops)
  case $pairing in
    rcv_literal_sender)
      # Pairs at 60 or 40 Mbps, the long trains at 100: the full run ends
      # on the ADR of 500 long trains, which a few draws more or less of
      # the mix do not move.
      timeout "$BOUND" "$PEER" sender -e literal -e "rate 60" -e "noise 0.01" -e "bimodal 0.3 40" \
        -e "lenrate 48 100" "${rules[@]}" \
        -r "$name.rec" 2> "$name.peer.err" &
      peer_pid=$!
      "$PEER" await 10000 || fail "$name: the peer does not listen"
      local opts=()
      [ "$run" = quick ] && opts=(-Q)
      timeout "$BOUND" "$RCV" "${opts[@]}" -o "$name.log" -s 127.0.0.1 > "$name.out" 2> "$name.err"
      status=$?
      wait "$peer_pid"
      transmissions=$(grep -c '^xmit ' "$name.rec")
      trains=$(sed -n 's/^xmit .* id=\([0-9]*\) .*/\1/p' "$name.rec" | sort -u | wc -l)
      losses=$(grep -c '^xmit .* lost=[1-9]' "$name.rec")
      ;;
    snd_literal_receiver)
      timeout "$BOUND" "$SND" > "$name.snd.out" 2>&1 &
      snd_pid=$!
      "$PEER" await 15000 || fail "$name: vantorel_snd does not listen"
      local extra=()
      [ "$run" = quick ] && extra=(-e quick)
      timeout "$BOUND" "$PEER" receiver -e literal -e "pace 100 0.3" -e "latency 10" \
        -e "literal_spacing 5" -e "literal_size 1472" "${extra[@]}" "${rules[@]}" \
        -r "$name.rec" > "$name.out" 2> "$name.err"
      status=$?
      wait "$snd_pid"
      transmissions=$(sed -n 's/^summary transmissions=\([0-9]*\) .*/\1/p' "$name.rec")
      losses=$(sed -n 's/^summary .* hit=\([0-9]*\) .*/\1/p' "$name.rec")
      trains=$(sed -n 's/^> SEND_TRAIN \([0-9]*\)$/\1/p' "$name.rec" | sort -u | wc -l)
      ;;
    pair)
      if [ "$run" = full ]; then
        echo "$name: skipped for the pair (a full run of the pair takes a quarter of an hour)"
        status=skip
        return
      fi
      nft add table inet vtloss
      nft add chain inet vtloss in '{ type filter hook input priority 0; }'
      local set
      set=$(lost_seqs "$lost" | paste -sd, -)
      if [ -n "$set" ]; then
        nft add rule inet vtloss in udp dport 48698 @th,128,32 "{ $set }" @th,64,32 1 counter drop
      fi
      timeout "$BOUND" "$SND" -v > "$name.snd.out" 2>&1 &
      snd_pid=$!
      "$PEER" await 15000 || fail "$name: vantorel_snd does not listen"
      timeout "$BOUND" "$RCV" -Q -o "$name.log" -s 127.0.0.1 > "$name.out" 2> "$name.err"
      status=$?
      wait "$snd_pid"
      transmissions=$(grep -o 'Train-[0-9]*:' "$name.snd.out" | wc -l)
      trains=$(sed -n 's/^--> New round number: \([0-9]*\)$/\1/p' "$name.snd.out" | sort -u | wc -l)
      losses=$(nft list table inet vtloss | sed -n 's/.*counter packets \([0-9]*\) .*/\1/p')
      losses=${losses:-0}
      nft delete table inet vtloss
      ;;
  esac
  range=$(final_range "$name.out")
  local drops=$(( $(udp_buffer_drops) - drops_before ))
  [ "$drops" -gt 0 ] && echo "$name: $drops datagrams dropped for a full receive buffer"
  losses=$(( ${losses:-0} + drops ))
}

# The train_seq of the first Phase I pair (payload 572 bytes) of a run.
first_phase_one_seq() {
  case $pairing in
    rcv_literal_sender) sed -n 's/^xmit seq=\([0-9]*\) .* size=572 .*/\1/p' "$1.rec" | head -n 1 ;;
    snd_literal_receiver)
      awk '/^< TRAIN_SENT/ { n++ } /^> SET_PACKET_SIZE 572$/ { print n + 1; exit }' "$1.rec" ;;
  esac
}

declare -A reference
for c in "${cases[@]}"; do
  IFS='|' read -r name run lost <<< "$c"
  run_case "$name" "$run" "$lost"
  [ "$status" = skip ] && continue
  if [ "$status" != 0 ]; then
    fail "$name: exit status $status, expected 0"
    tail -n 5 "$name.out" "$name.err" >&2
    continue
  fi
  [ -n "$range" ] || { fail "$name: no final estimate in Mbps"; continue; }
  echo "$name: estimate $range Mbps, $transmissions transmissions of $trains trains, $losses lost"
  [ "$transmissions" -le $((trains + losses)) ] ||
    fail "$name: $transmissions transmissions for $trains trains and $losses lost ones"
  if [ -z "$lost" ]; then
    reference[$run]=$range
    [ "$run" = full ] && phase1_seq=$(first_phase_one_seq "$name")
    continue
  fi
  [ "$losses" -ge 1 ] || fail "$name: nothing was lost"
  if [ -n "$TOLERANCE" ]; then
    set -- ${reference[$run]} $range
    awk -v a="$1" -v b="$2" -v c="$3" -v d="$4" -v t="$TOLERANCE" 'BEGIN {
        r = (a + b) / 2; x = (c + d) / 2; exit (x >= r * (1 - t / 100) && x <= r * (1 + t / 100)) ? 0 : 1 }' ||
      fail "$name: estimate $range, the loss-free run gave ${reference[$run]} (tolerance $TOLERANCE%)"
  fi
done
echo "$failures check(s) failed; files in $WORK"
[ "$failures" -eq 0 ]
