# timeout: 120
# Hundreds of trains in a row with TRAIN_SENT at the worst moments (before,
# between and after the packets), with stray datagrams mixed in: the real
# receiver must keep answering, stay in step with the sender and never
# hang; the peer ends the run at its 400th transmission.
source "$(dirname "$0")/lib.sh"
BOUND=100
# The jitter keeps the rates too noisy for the run to end early by itself.
start_peer_sender stress -e "seed 7" -e "rate 2000" -e "jitter 0.2" -e "giveup 100000" \
  -e "prob 0.2 sent at=0" -e "prob 0.2 sent at=1" -e "prob 0.2 sent at=2" \
  -e "prob 0.1 sent at=end" -e "prob 0.1 foreign at=1" -e "prob 0.1 straggler 1 at=2" \
  -e "prob 0.05 short len=3 at=1" -e "prob 0.05 dup 0 at=end" \
  -e "seq 400 terminate at=1"
run_receiver stress -o stress.log -s 127.0.0.1
wait "$peer_pid"
expect_status "stress: peer" 0 $?
expect_status "stress: receiver" 255 "$rcv_status"
expect_text stress stress.rec "xmit seq=400 "
grep '^< ' stress.rec | grep -v '^< EOF' | tail -n 2 > stress.tail
expect_bytes "stress: last messages" stress.tail "< CONTINUE_ROUND 0\n< TERMINATE 0\n"
finish
