# timeout: 200
# IPv4 and IPv6: one iterative sender serves a receiver that names it by
# its IPv6 address and one that names it by its IPv4 address; both measure
# to an estimate, the probes travel in the family of the control
# connection, and each JSON record shows the addresses in their usual form.
source "$(dirname "$0")/lib.sh"
BOUND=190
if ! ip -6 addr show dev lo 2>/dev/null | grep -q "::1"; then
  echo "skipped: no IPv6 on the loopback of this namespace" >&2
  exit 77
fi
ethernet_loopback
start_sender families -i
# The IPv4 run writes its record to stdout ("-"): stdout is then that one
# document, and the text goes to stderr.
for case in "v6 ::1 v6.json" "v4 127.0.0.1 -"; do
  set -- $case
  timeout 90 "$RCV" -Q -o "$1.log" --json "$3" -s "$2" \
    > "$1.out" 2> "$1.err"
  expect_status "receiver over $1" 0 $?
  if [ "$3" = - ]; then
    cp "$1.out" "$1.json"
    expect_text "receiver over $1" "$1.err" "Final capacity estimate : "
  else
    expect_text "receiver over $1" "$1.out" "Final capacity estimate : "
  fi
  jq -e --arg a "$2" '.status == "estimate" and .sender.address == $a and
                      .receiver.address == $a and .low_mbps > 0 and
                      .sender_is_local == true and .stage_reached == "done"' \
     "$1.json" > /dev/null ||
    fail "$1: JSON record: $(cat "$1.json")"
  # Loopback is noisy: a quick estimate there is often a lower bound, and
  # stderr says so exactly when the record does.
  if [ "$(jq .lower_bound "$1.json")" = true ]; then
    expect_text "$1: lower bound note" "$1.err" "this quick estimate is a lower bound; run without -Q"
  else
    expect_no_text "$1: lower bound note" "$1.err" "lower bound"
  fi
done
# The receiver's probe socket is of the control connection's family alone,
# so an estimate over ::1 means the probes came over IPv6.
[ "$(grep -c "starts measurements" families.snd.out)" -eq 2 ] ||
  fail "the sender did not serve both receivers"
kill "$snd_pid" 2>/dev/null
wait "$snd_pid" 2>/dev/null
finish
