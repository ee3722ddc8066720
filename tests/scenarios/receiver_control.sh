# timeout: 120
# The real receiver's side of the control connection when the sender
# misbehaves: early or odd TRAIN_SENT, TERMINATE, a dropped connection, a
# sender that gives up. Every run must end, and end the way stated.
source "$(dirname "$0")/lib.sh"

# TRAIN_SENT before any datagram: NEG_ACK, then the retransmission, which
# the receiver takes without asking again.
start_peer_sender early -e "seq 1 sent at=0 wait" -e "seq 3 terminate at=0"
run_receiver early -o early.log -s 127.0.0.1
wait "$peer_pid"
got=$(answers_after early.rec 1 2)
[ "$got" = "NEG_ACK 0;ACK 0" ] || fail "early: after TRAIN_SENT first got \"$got\""
expect_status early 255 "$rcv_status"

# Ways for the sender to end the measurement during a train. The receiver
# prints the notice (unless -q), sends CONTINUE_ROUND and TERMINATE and
# exits with 255.
# name | peer rules | receiver options | notice expected (1/0)
cases=(
  "terminate_mid_train|seq 2 terminate at=2||1"
  "terminate_before_packets|seq 1 terminate at=0||1"
  "train_sent_nonzero|seq 2 sent at=end value=1||1"
  "terminate_instead_of_train_sent|seq 2 terminate at=end||1"
  "terminate_quiet|seq 2 terminate at=2|-q|0"
)
notice=$'\n\nSender sent terminate signal. Exiting...\n'
for c in "${cases[@]}"; do
  IFS='|' read -r name rules opts want_notice <<< "$c"
  args=()
  IFS=';' read -ra parts <<< "$rules"
  for r in "${parts[@]}"; do args+=(-e "$r"); done
  start_peer_sender "$name" "${args[@]}"
  # shellcheck disable=SC2086
  run_receiver "$name" $opts -o "$name.log" -s 127.0.0.1
  wait "$peer_pid"
  expect_status "$name: receiver" 255 "$rcv_status"
  # The peer may read them as the answer to its last TRAIN_SENT; either
  # way they are the receiver's last two messages.
  grep '^< ' "$name.rec" | grep -v '^< EOF' | tail -n 2 > "$name.tail"
  expect_bytes "$name: last messages" "$name.tail" "< CONTINUE_ROUND 0\n< TERMINATE 0\n"
  if [ "$want_notice" = 1 ]; then
    out=$(cat "$name.out"; echo x)
    [[ "${out%x}" == *"$notice" ]] || fail "$name: stdout does not end with the terminate notice"
  else
    expect_no_text "$name" "$name.out" "Sender sent terminate signal"
  fi
  expect_no_text "$name: log" "$name.log" "Sender sent terminate signal"
done

# A sender that drops the connection mid-train or goes silent and then
# drops it: the receiver ends on its own with 255, well within the bound.
for c in "drop_mid_train|seq 2 drop at=2" "drop_before_packets|seq 1 drop at=0" \
         "silence_then_drop|seq 2 silence ms=300 at=1;seq 2 drop at=2"; do
  IFS='|' read -r name rules <<< "$c"
  args=()
  IFS=';' read -ra parts <<< "$rules"
  for r in "${parts[@]}"; do args+=(-e "$r"); done
  start_peer_sender "$name" "${args[@]}"
  run_receiver "$name" -o "$name.log" -s 127.0.0.1
  wait "$peer_pid"
  expect_status "$name: receiver" 255 "$rcv_status"
done
finish
