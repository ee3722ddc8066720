# timeout: 240
# Output files that cannot be written: /dev/full and a full tmpfs, as the
# receiver's log (-o) and ULM record (-N) and as the sender's log (-o).
# The run goes on and ends its control exchange as usual (the estimate on
# stdout, CONTINUE_ROUND and TERMINATE to the sender), then the program
# names the file and the reason on stderr and exits 255, not 0.
source "$(dirname "$0")/lib.sh"
mkdir full
mount -t tmpfs -o size=64k vantorel_full full ||
  { echo "skipped: cannot mount a tmpfs" >&2; exit 77; }
trap 'end_started; umount full 2>/dev/null' EXIT
dd if=/dev/zero of=full/filler bs=4k 2>/dev/null
[ -s full/filler ] || { fail "cannot fill the tmpfs"; finish; }

# name | receiver options | text on stderr
cases=(
  "log_dev_full|-o /dev/full|cannot write log file '/dev/full': No space left on device"
  "ulm_dev_full|-N /dev/full|cannot write ULM file '/dev/full': No space left on device"
  "log_full_fs|-o full/rcv.log|cannot write log file 'full/rcv.log': No space left on device"
  "ulm_full_fs|-N full/rcv.ulm|cannot write ULM file 'full/rcv.ulm': No space left on device"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name options text <<< "$c"
  start_paced_sender "$name.snd"
  # shellcheck disable=SC2086  # the options are words
  "$RCV" -Q $options -s 127.0.0.1 > "$name.out" 2> "$name.err" &
  rcv_pid=$!
  started_pids+=("$rcv_pid")
  wait_status "$rcv_pid" 120
  expect_status "$name: receiver" 255 $?
  expect_text "$name" "$name.err" "$text"
  expect_estimate "$name" "$name.out"
  wait_exit "$snd_pid" 10 || fail "$name: the sender was not told the run is over"
  tail -n 2 "$name.snd.rec" > "$name.goodbyes"
  printf '< CONTINUE_ROUND 0\n< TERMINATE 0\n' > "$name.want"
  cmp -s "$name.goodbyes" "$name.want" || fail "$name: the run did not end with its goodbyes"
done

# The sender's log: the run ends with the receiver as ever, then 255.
for log in /dev/full full/snd.log; do
  "$SND" -o "$log" > snd.out 2> snd.err &
  snd_pid=$!
  started_pids+=("$snd_pid")
  "$PEER" await 15000 || { fail "the sender does not listen"; finish; }
  timeout 20 "$PEER" receiver -r "snd_log.rec" -e "spacing 0" -e "train_len 1" \
    -e "packet_size 100" -e "train 2" -e "terminate" > /dev/null 2>&1
  expect_status "receiver of a sender logging to $log" 0 $?
  wait_status "$snd_pid" 20
  expect_status "sender logging to $log" 255 $?
  expect_text "sender logging to $log" snd.err "cannot write log file '$log': No space left on device"
done
finish
