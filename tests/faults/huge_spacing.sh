# timeout: 200
# A receiver orders a huge train spacing, asks for a train and leaves: the
# pause after the train ends with its departure, and the next receiver is
# served at once. One that stays waits at most 60 s for its train's
# notice, whatever spacing it ordered.
source "$(dirname "$0")/lib.sh"
start_sender snd -i
quick_run() {
  timeout 20 "$PEER" receiver -r "$1.rec" -e "spacing 0" -e "train_len 1" \
    -e "packet_size 100" -e "train 3" -e "terminate" > "$1.out" 2> "$1.err"
}
for spacing in 60000 8388607; do
  timeout 20 "$PEER" receiver -r "leave_$spacing.rec" -e "spacing $spacing" \
    -e "train_len 3" -e "packet_size 100" -e "order 7 2" -e "close" \
    > "leave_$spacing.out" 2> "leave_$spacing.err"
  # 20 s: far below either spacing, far above a run of one train.
  quick_run "after_$spacing"
  expect_status "receiver after one that ordered $spacing ms and left" 0 $?
  [ "$(grep -c '^probe' "after_$spacing.rec")" = 2 ] ||
    fail "after $spacing ms: the next receiver got no train"
done
# The largest spacing with a receiver that waits for its train: the notice
# comes after the longest pause, 60 s, not 2.3 hours.
timeout 90 "$PEER" receiver -r stay.rec -e "spacing 8388607" -e "train_len 3" \
  -e "packet_size 100" -e "train 2" -e "terminate" > stay.out 2> stay.err
expect_status "receiver that waits for its train" 0 $?
expect_text "receiver that waits for its train" stay.rec "< TRAIN_SENT 0"
expect_text "sender" snd.err "train spacing of 8388607 ms ordered; pausing 60000 ms after each train"
finish
