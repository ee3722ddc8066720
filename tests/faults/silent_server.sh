# timeout: 90
# Another program answers the receiver's control port and never speaks.
# The receiver gives the first echo a bounded wait, says that no vantorel
# sender answers, exits 255 and leaves the probe port free for the next
# receiver; the JSON record says the run failed.
source "$(dirname "$0")/lib.sh"
"$THIRD" silent 60 > silent.out 2> silent.err &
silent_pid=$!
started_pids+=("$silent_pid")
"$PEER" await 15000 || { fail "the silent server does not listen"; finish; }
start_receiver rcv --json rcv.json
wait_status "$rcv_pid" 40
expect_status "receiver" 255 $?
expect_text "receiver" rcv.err \
  "vantorel_rcv: no answer from a vantorel sender on 127.0.0.1 port 48699: is another program listening there?"
expect_text "receiver" rcv.json '"status": "failed"'
expect_text "receiver" rcv.json '"exit_status": 255'
ss -Hlun "sport = :48698" | grep -q . && fail "the probe port is still bound"
# The wait is the user's to choose, and the words say how.
start_receiver rcvw --wait 2 -q
wait_status "$rcv_pid" 40
expect_status "receiver with --wait 2" 255 $?
expect_text "receiver with --wait 2" rcvw.err \
  "vantorel_rcv: a vantorel_snd busy with another receiver answers only when that run is over: --wait SECONDS waits longer than 2 s"
kill "$silent_pid" 2>/dev/null
wait "$silent_pid" 2>/dev/null
# The port is free: a real run binds it again.
start_paced_sender snd
start_receiver rcv2 -Q
wait_status "$rcv_pid" 120
expect_status "the next receiver" 0 $?
expect_estimate "the next receiver" rcv2.out
finish
