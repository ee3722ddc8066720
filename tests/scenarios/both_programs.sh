# timeout: 150
# The two real programs over loopback: an iterative sender serves two
# quick-terminating receivers in a row; both receivers print the round-trip
# time, a final estimate and exit 0; their logs hold the command-line echo
# and the run banner.
source "$(dirname "$0")/lib.sh"
BOUND=140
ethernet_loopback
start_sender both -i
for n in 1 2; do
  timeout 90 "$RCV" -Q -o "run$n.log" -s 127.0.0.1 > "run$n.out" 2> "run$n.err"
  expect_status "receiver $n" 0 $?
  grep -qE $'^\t--> Average round-trip time: [0-9]+\\.[0-9]ms$' "run$n.out" ||
    fail "receiver $n: no round-trip line"
  expect_text "receiver $n" "run$n.out" "Final capacity estimate : "
  expect_text "receiver $n: command line" "run$n.log" "$RCV -Q -o run$n.log -s 127.0.0.1 "
  expect_text "receiver $n: banner" "run$n.log" "vantorel run from 127.0.0.1 to "
done
kill "$snd_pid" 2>/dev/null
wait "$snd_pid" 2>/dev/null

finish
