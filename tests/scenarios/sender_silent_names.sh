# timeout: 120
# A name server that never answers must not hold a receiver's run: the
# sender looks the receiver's name up for a short while only, greets it as
# an unknown receiver and serves it. The sender runs with a name server on
# this namespace's loopback whose queries are dropped, and with a hosts
# file that does not name the receiver's address (both bound over the
# usual files in a mount namespace of its own); the lookup would wait a
# minute, the peer's whole run gets 20 s.
source "$(dirname "$0")/lib.sh"
BOUND=90
if [ "$(id -u)" -ne 0 ] || [ "${VANTOREL_NETNS:-1}" = 0 ]; then
  echo "skipped: needs a network namespace of its own (root)" >&2
  exit 77
fi
if ! command -v nft > /dev/null || ! command -v unshare > /dev/null ||
   ! nft add table inet silent_names 2> /dev/null; then
  echo "skipped: nft and unshare are needed for a silent name server" >&2
  exit 77
fi
nft add chain inet silent_names in '{ type filter hook input priority 0; }' &&
  nft add rule inet silent_names in udp dport 53 drop &&
  nft add rule inet silent_names in tcp dport 53 drop ||
  { fail "cannot drop the name server's traffic"; finish; }

printf '# no names\n' > hosts
printf 'nameserver 127.0.0.2\noptions timeout:30 attempts:2\n' > resolv.conf
# in_silent_names COMMAND...: COMMAND with the silent name server.
in_silent_names() {
  unshare -m /bin/sh -c 'mount --bind hosts /etc/hosts &&
    mount --bind resolv.conf /etc/resolv.conf && exec "$@"' sh "$@"
}

# The set-up must really hold a lookup, or the test proves nothing.
in_silent_names timeout 3 getent hosts 127.0.0.1 > getent.out
if [ $? -ne 124 ]; then
  echo "skipped: the lookup did not wait for the silent name server" >&2
  exit 77
fi

in_silent_names timeout "$BOUND" "$SND" -o names.log > names.snd.out 2> names.snd.err &
snd_pid=$!
"$PEER" await 15000 || fail "vantorel_snd does not listen"
timeout 20 "$PEER" receiver -r names.rec -e "spacing 0" -e "train_len 2" \
  -e "packet_size 64" -e "train 3" -e "terminate"
expect_status "peer" 0 $?
await_exit "$snd_pid"
kill "$snd_pid" 2> /dev/null
wait "$snd_pid"
expect_status "sender" 0 $?
[ "$(grep -c '^probe' names.rec)" = 3 ] || fail "expected 3 probes"
expect_text "log" names.log "Unknown receiver starts measurements on "
expect_text "log" names.log "Receiver terminates measurements on "
finish
