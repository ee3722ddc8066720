# timeout: 60
# The JSON record of runs that fail before their first train, written to
# stdout with --json -: stdout is that one document, the user's lines are
# on stderr, and the record's reason is the line that says why.
source "$(dirname "$0")/lib.sh"
own_namespace=0
[ "$(id -u)" -eq 0 ] && [ "${VANTOREL_NETNS:-1}" != 0 ] && own_namespace=1

# expect_failure_record NAME STDERR_LINE [REASON]: run NAME failed (status
# 255) with STDERR_LINE on stderr, and its record says so: failed before
# the control connection stood, nothing measured, REASON as its reason (by
# default the line's words without the program's prefix).
expect_failure_record() {
  local name=$1 line=$2 reason=${3:-${2#vantorel_rcv: }}
  expect_status "$name" 255 "$rcv_status"
  expect_text "$name: stderr" "$name.err" "$line"
  jq -e --arg r "$reason" '
      .status == "failed" and .exit_status == 255 and .reason == $r and
      .stage_reached == "setup" and .probe_packet_bytes == null and
      .rtt_ms == null and .sender_is_local == null and
      .tcp_port == 48699 and .udp_port == 48698 and
      (.version | test("^[0-9]+\\.[0-9]+\\.[0-9]+$")) and
      (.end_time | test("^[0-9-]+T[0-9:.]+Z$")) and .end_time >= .start_time' \
      "$name.out" > /dev/null ||
    fail "$name: record: $(cat "$name.out")"
}

# Nothing listens in this namespace; an address of a documentation network
# has no route here. NAME|SENDER|LINE ON STDERR; the last column says
# whether the case needs a namespace of this test's own.
cases=(
  "refused|127.0.0.1|vantorel_rcv: cannot connect to 127.0.0.1 port 48699: Connection refused (is vantorel_snd running there?)|0"
  "unknown|no-such-host.invalid|no-such-host.invalid: unknown host|0"
  "unreachable|192.0.2.1|vantorel_rcv: cannot connect to 192.0.2.1 port 48699: Network is unreachable (this host has no route to the sender)|1"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name sender line needs_namespace <<< "$c"
  [ "$needs_namespace" = 1 ] && [ "$own_namespace" = 0 ] && continue
  run_receiver "$name" -v -o "$name.log" --json - -s "$sender"
  expect_failure_record "$name" "$line"
done
# The fixed report of the connect comes first, as it always did.
grep -v "vantorel run from" refused.err > refused.lines
expect_bytes "refused: stderr" refused.lines \
  "Make sure that vantorel_snd runs at sender:: Connection refused\nvantorel_rcv: cannot connect to 127.0.0.1 port 48699: Connection refused (is vantorel_snd running there?)\n"

# The probe port in use: a first receiver holds it while it waits for a
# sender that never answers its echoes. Its note on the local sender comes
# once both its sockets are open.
start_peer_sender hold -e "echoes 0"
timeout "$BOUND" "$RCV" -q -o hold.log -s 127.0.0.1 > hold.out 2> hold.err &
hold_pid=$!
tries=100
while ! grep -qF "the sender is this host" hold.err 2>/dev/null && [ "$tries" -gt 0 ]; do
  sleep 0.1
  tries=$((tries - 1))
done
run_receiver port_in_use -o port_in_use.log --json - -s 127.0.0.1
# The record's reason has one colon where the fixed label has its own.
expect_failure_record port_in_use "bind(sock_udp):: Address already in use" \
  "bind(sock_udp): Address already in use"
kill "$hold_pid" "$peer_pid" 2>/dev/null
wait "$hold_pid" "$peer_pid" 2>/dev/null

# --json - at each output level, on a run that gets as far as its first
# train, which the sender ends: the text (none with -q) on stderr, the
# record alone on stdout.
for level in -q "" -v; do
  name=level${level:-_normal}
  start_peer_sender "$name" -e "all terminate"
  run_receiver "$name" $level -o "$name.log" --json - -s 127.0.0.1
  wait "$peer_pid" 2>/dev/null
  expect_status "$name" 255 "$rcv_status"
  jq -e '.status == "failed" and .stage_reached == "calibration" and
         .sender_is_local == true and .rtt_ms != null and
         .reason == "the sender ended the measurement"' "$name.out" > /dev/null ||
    fail "$name: record: $(cat "$name.out")"
  expect_text "$name: log" "$name.log" "Average round-trip time"
  if [ "$level" = -q ]; then
    expect_no_text "$name: stderr" "$name.err" "Average round-trip time"
  else
    expect_text "$name: stderr" "$name.err" "Average round-trip time"
  fi
  if [ "$level" = -v ]; then
    expect_text "$name: stderr" "$name.err" "Minimum acceptable packet pair dispersion"
  else
    expect_no_text "$name: stderr" "$name.err" "Minimum acceptable packet pair dispersion"
  fi
  # Said once, at every level: the figure would be this host's own.
  [ "$(grep -c "the sender is this host" "$name.err")" = 1 ] ||
    fail "$name: the local sender note is not on stderr once"
done

# Without an IPv6 address the receiver says that the lack is this host's.
# Last: it takes the namespace's own ::1 away.
if [ "$own_namespace" = 1 ] && sysctl -qw net.ipv6.conf.lo.disable_ipv6=1 2>/dev/null; then
  run_receiver no_ipv6 -o no_ipv6.log --json - -s ::1
  expect_failure_record no_ipv6 "vantorel_rcv: cannot connect to ::1 port 48699: Cannot assign requested address (this host has no IPv6 address to connect from)"
fi
finish
