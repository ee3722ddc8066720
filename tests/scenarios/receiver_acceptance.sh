# timeout: 120
# The real receiver's acceptance of the datagrams of one train, seen from
# the outside: discovery asks for the next length after a good train, for
# the same length after a disturbed one (a copy of one of its packets, a
# second packet 0 or an index above the train disturbs it: a train is what
# the sender sent, once), and after NEG_ACK takes the retransmission that
# every sender makes at once, without asking again.
# The disturbed train is the fourth transmission (id 5, six packets); the
# peer ends each run at the eighth with TERMINATE.
source "$(dirname "$0")/lib.sh"

# name | rule applied to transmission 4 | first two answers expected after it
cases=(
  "lost_packet|seq 4 lose 3|NEG_ACK 0;ACK 0"
  "duplicate_after_later_packet|seq 4 dup 2 at=5|ACK 0;SET_TRAIN_LEN 5"
  "foreign_after_packet0|seq 4 foreign at=3|ACK 0;SET_TRAIN_LEN 5"
  "foreign_before_packet0|seq 4 foreign at=0|ACK 0;SET_TRAIN_LEN 6"
  "straggler_old_seq|seq 4 straggler 1 at=4|ACK 0;SET_TRAIN_LEN 5"
  "second_packet0|seq 4 zero at=3|ACK 0;SET_TRAIN_LEN 5"
  "longer_than_1500|seq 4 size len=2000|ACK 0;SET_TRAIN_LEN 6"
  "index_above_n_mid_train|seq 4 inject index=9 at=3|ACK 0;SET_TRAIN_LEN 5"
  "index_above_n_after_train|seq 4 inject index=9 at=end|ACK 0;SET_TRAIN_LEN 5"
  "duplicate_of_last_after_train|seq 4 dup 5 at=end|ACK 0;SET_TRAIN_LEN 5"
  "short_datagram_mid_train|seq 4 short len=10 at=2|ACK 0"
  "empty_datagram_mid_train|seq 4 short len=0 at=2|ACK 0"
  "reordered_pair|seq 4 swap 2|NEG_ACK 0;ACK 0"
)

for c in "${cases[@]}"; do
  IFS='|' read -r name rule want <<< "$c"
  start_peer_sender "$name" -e "rate 200" -e "$rule" -e "seq 8 terminate at=0"
  run_receiver "$name" -o "$name.log" -s 127.0.0.1
  wait "$peer_pid"
  expect_status "$name: receiver" 255 "$rcv_status"
  got=$(answers_after "$name.rec" 4 "$(awk -F';' '{print NF}' <<< "$want")")
  [ "$got" = "$want" ] || fail "$name: after the disturbed train got \"$got\", expected \"$want\""
  expect_text "$name" "$name.out" "Sender sent terminate signal. Exiting..."
done
finish
