# timeout: 120
# Output files that would block the run or mix two outputs in one file:
# a FIFO that no process reads as the log (-o, -O), as the default log
# vantorel.output, as the ULM record (-N) and as the JSON record; and the
# JSON record in the log's file. Each is refused at start-up, at once and
# before anything is sent, with the file named on stderr and status 255;
# no file is truncated.
source "$(dirname "$0")/lib.sh"
mkfifo fifo
printf 'precious\n' > kept

# name | receiver options | text on stderr
cases=(
  "log_fifo|-o fifo|cannot open log file 'fifo': it is a FIFO or socket that no process reads"
  "append_fifo|-O fifo|cannot open log file 'fifo': it is a FIFO or socket that no process reads"
  "ulm_fifo|-N fifo|cannot open ULM file 'fifo': it is a FIFO or socket that no process reads"
  "json_fifo|--json fifo|cannot open JSON file 'fifo': it is a FIFO or socket that no process reads"
  "json_is_log|-o kept --json kept|the JSON file 'kept' is also the log file"
  "json_is_log_by_another_name|-O kept --json ./kept|the JSON file './kept' is also the log file"
)
start_paced_sender snd
for c in "${cases[@]}"; do
  IFS='|' read -r name options text <<< "$c"
  # shellcheck disable=SC2086  # the options are words
  "$RCV" -Q $options -s 127.0.0.1 > "$name.out" 2> "$name.err" &
  rcv_pid=$!
  started_pids+=("$rcv_pid")
  wait_status "$rcv_pid" 10
  expect_status "$name: receiver" 255 $?
  expect_text "$name" "$name.err" "vantorel_rcv: $text"
done
[ "$(cat kept)" = precious ] || fail "a refused run changed the log it named"
grep -q "^< ECHO_PROBE" snd.rec && fail "a refused run reached the sender"

# The default log, vantorel.output, as a FIFO in the current directory.
mkdir here
mkfifo here/vantorel.output
(cd here && exec "$RCV" -Q -s 127.0.0.1) > default.out 2> default.err &
rcv_pid=$!
started_pids+=("$rcv_pid")
wait_status "$rcv_pid" 10
expect_status "default log: receiver" 255 $?
expect_text "default log" default.err \
  "vantorel_rcv: cannot open log file 'vantorel.output': it is a FIFO or socket that no process reads"
finish
