# timeout: 150
# Receivers that go away at every point of a run, by a close or a reset,
# end their own run against an iterative sender, never the sender: after
# each of them the next receiver is served.
source "$(dirname "$0")/lib.sh"
start_sender snd -i
# name | script of the hostile receiver
cases=(
  "connect_and_close|echoes 0;close"
  "connect_and_reset|echoes 0;reset"
  "close_after_three_echoes|echoes 3;close"
  "reset_after_three_echoes|echoes 3;reset"
  "reset_between_orders|spacing 0;train_len 5;reset"
  "reset_during_a_train|spacing 2000;train_len 5;packet_size 1000;order 7 2;reset"
  "close_during_a_train|spacing 2000;train_len 5;packet_size 1000;order 7 2;close"
)
served=0
for c in "${cases[@]}"; do
  IFS='|' read -r name script <<< "$c"
  IFS=';' read -ra lines <<< "$script"
  args=()
  for l in "${lines[@]}"; do args+=(-e "$l"); done
  timeout 30 "$PEER" receiver -r "$name.rec" "${args[@]}" > "$name.out" 2> "$name.err"
  served=$((served + 1))
  # The sender is back in its accept loop, waiting for the next receiver.
  wait_count snd.log "Waiting for receiver" $((served + 1)) 30 ||
    fail "$name: the sender did not come back for the next receiver"
  kill -0 "$snd_pid" 2>/dev/null || { fail "$name: the sender ended"; finish; }
  expect_served "after_$name"
  served=$((served + 1))
done
kill -0 "$snd_pid" 2>/dev/null || fail "the sender ended"
finish
