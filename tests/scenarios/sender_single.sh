# timeout: 40
# Without -i the sender serves one receiver and exits with 0; with -o its
# log starts with two newlines and holds the normal lines.
source "$(dirname "$0")/lib.sh"
start_sender single -o single.log
timeout 20 "$PEER" receiver -r single.rec -e "spacing 0" -e "train_len 2" -e "packet_size 64" -e "train 3" -e "terminate"
expect_status "peer" 0 $?
wait "$snd_pid"
expect_status "sender" 0 $?
[ "$(grep -c '^probe' single.rec)" = 3 ] || fail "single: expected 3 probes"
head -c 2 single.log > single.head
expect_bytes "log start" single.head "\n\n"
expect_text "log" single.log "Measurements are in progress. Please wait.."
expect_text "log" single.log "Receiver terminates measurements on "
finish
