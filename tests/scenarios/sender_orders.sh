# timeout: 90
# The real sender, iterative, serves one scripted receiver after another:
# probe layout, retransmission, the loss limit, answers other than
# ACK/NEG_ACK, unknown codes, clamped orders. One calibration for all.
source "$(dirname "$0")/lib.sh"
BOUND=80
start_sender iter -i -o snd.log

# run_peer NAME LINES...: one scripted receiver against the sender.
run_peer() {
  local name=$1
  shift
  local args=()
  # Spacing 0 first: the sender's pause after each train would otherwise
  # cost half a second per transmission.
  case "$1" in echoes*) ;; *) args+=(-e "spacing 0") ;; esac
  for l in "$@"; do args+=(-e "$l"); done
  timeout 30 "$PEER" receiver -r "$name.rec" "${args[@]}" 2> "$name.peer.err"
  expect_status "$name: peer" 0 $?
}

# probes REC: "index seq id len" of every probe, one a line.
probes() { awk '$1 == "probe" { sub("index=","",$2); sub("seq=","",$3); sub("id=","",$4); sub("len=","",$5); print $2, $3, $4, $5 }' "$1"; }

# Layout: header fields, zero words, one filler for every packet, the last
# byte of a 16384-byte probe zero; a NEG_ACK gives a new train_seq, same id.
run_peer layout "train_len 3" "packet_size 16384" "train 9 nacks=1" "terminate"
probes layout.rec > layout.got
expect_bytes layout layout.got "0 1 9 16384\n1 1 9 16384\n2 1 9 16384\n3 1 9 16384\n0 2 9 16384\n1 2 9 16384\n2 2 9 16384\n3 2 9 16384\n"
[ "$(grep -c 'zero=1' layout.rec)" = 8 ] || fail "layout: bytes 4-7 or 12-15 not zero"
[ "$(grep -c 'last=0' layout.rec)" = 8 ] || fail "layout: last byte of a 16384-byte probe not zero"
[ "$(awk '$1=="probe"{print $7}' layout.rec | sort -u | wc -l)" = 1 ] || fail "layout: filler differs between packets"

# The second receiver of the same sender: settings left by the first (3,
# 16384), train_seq from 1 again, the same filler.
run_peer second "train 4" "terminate"
probes second.rec > second.got
expect_bytes second second.got "0 1 4 16384\n1 1 4 16384\n2 1 4 16384\n3 1 4 16384\n"
[ "$(awk '$1=="probe"{print $7}' layout.rec second.rec | sort -u | wc -l)" = 1 ] || fail "second: filler differs from the first run"

# Sizes clamp to 20..16384, train lengths to at most 200 (the longest the
# receiver orders); length 0 is one packet. name | orders | expected "count len" of the probes
cases=(
  "size_above|packet_size 20000;train_len 1|2 16384"
  "size_below|packet_size 5;train_len 1|2 20"
  "size_20|packet_size 20;train_len 2|3 20"
  "len_200|packet_size 40;train_len 200|201 40"
  "len_above|packet_size 40;train_len 5000|201 40"
  "len_zero|packet_size 40;train_len 0|1 40"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name orders want <<< "$c"
  IFS=';' read -ra lines <<< "$orders"
  run_peer "$name" "${lines[@]}" "train 2" "terminate"
  got="$(grep -c '^probe' "$name.rec") $(probes "$name.rec" | awk '{print $4}' | sort -u | tr '\n' ' ' | sed 's/ $//')"
  [ "$got" = "$want" ] || fail "$name: got \"$got\" probes/length, expected \"$want\""
done

# 30 retransmissions, then the loss limit: 31 transmissions, TERMINATE.
run_peer losses "train_len 1" "packet_size 100" "train 3 nacks=forever"
[ "$(grep -c '^< TRAIN_SENT' losses.rec)" = 31 ] || fail "losses: $(grep -c '^< TRAIN_SENT' losses.rec) transmissions, expected 31"
[ "$(awk '$1=="probe"{print $3}' losses.rec | sort -u | wc -l)" = 31 ] || fail "losses: train_seq not new on every retransmission"
tail -n 2 losses.rec > losses.tail
expect_bytes losses losses.tail "< TERMINATE 0\n< EOF\n"

# 29 NEG_ACKs, then ACK: the loss count restarts, so the next train may
# again be sent 31 times.
run_peer reset "train_len 1" "packet_size 100" "train 5 nacks=29" "train 6 nacks=30" "terminate"
[ "$(grep -c '^< TRAIN_SENT' reset.rec)" = 61 ] || fail "reset: $(grep -c '^< TRAIN_SENT' reset.rec) transmissions, expected 61"
expect_no_text reset reset.rec "< TERMINATE"

# Answers to TRAIN_SENT that are orders: TERMINATE ends the run; SEND_TRAIN
# starts a new exchange with the new id.
run_peer answer_terminate "train_len 1" "packet_size 100" "train 7 then=none" "terminate"
run_peer answer_send "train_len 1" "packet_size 100" "train 7 then=none" "train 8" "terminate"
probes answer_send.rec | awk '{print $3}' | uniq > answer_send.ids
expect_bytes answer_send answer_send.ids "7\n8\n"

# Codes the command loop does not know end the run; so does an eleventh
# echo. name | script lines
cases=(
  "eleventh_echo|echoes 11"
  "train_sent_order|train_sent"
  "code_10|order 10 0"
  "code_255|word ffffffff"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name line <<< "$c"
  run_peer "$name" "$line"
  expect_text "$name" "$name.rec" "< EOF"
done

# Still serving after all that.
run_peer last "train_len 2" "packet_size 200" "train 1" "terminate"
[ "$(grep -c '^probe' last.rec)" = 3 ] || fail "last: the sender no longer serves receivers"
# Standard output is flushed only when the sender waits for the next
# receiver, so the texts of earlier runs are checked once "last" was served.
expect_text losses iter.snd.out "Too many losses..Aborting measurements to avoid congestion "
expect_text answer_terminate iter.snd.out "DEBUG:: Enter here with code 3"
expect_text answer_send iter.snd.out "DEBUG:: Enter here with code 7"
[ "$(grep -c "^Unknown control message.. aborting$" iter.snd.out)" = 4 ] ||
  fail "unknown codes: \"Unknown control message.. aborting\" not once per unknown-code run"
kill "$snd_pid" 2>/dev/null
wait "$snd_pid" 2>/dev/null
finish
