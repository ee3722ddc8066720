#!/bin/bash
# With the control port already taken, vantorel_snd must report
# "bind(sock_tcp):: Address already in use", then a line that names the
# program and the port, and exit 255, after it has
# opened the log named by the last -o and before anything else. Runs in a
# network namespace of its own so the port is free of everything else;
# without root it reports a skip (77).
# Usage: port_in_use.sh BINARY SCRATCH_DIR
set -u
bin=$1
scratch=$2

if [ "$(id -u)" -ne 0 ]; then
  echo "port_in_use.sh: skipped: a network namespace needs root" >&2
  exit 77
fi
ns="vantorel_snd_port_$$_${RANDOM}"
holder=""
cleanup() {
  if [ -n "$holder" ]; then
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
  fi
  ip netns del "$ns" 2>/dev/null
}
trap cleanup EXIT
if ! ip netns add "$ns" 2>/dev/null; then
  echo "port_in_use.sh: skipped: cannot create a network namespace" >&2
  trap - EXIT
  exit 77
fi
ip -n "$ns" link set lo up || exit 2

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch" || exit 2

# A first sender holds the port; it listens right after start-up.
ip netns exec "$ns" timeout 60 "$bin" -q >/dev/null 2>&1 &
holder=$!
listening=0
for _ in $(seq 100); do
  # Local port BE3B (48699) in state 0A (LISTEN).
  if ip netns exec "$ns" grep -qE ':BE3B [0-9A-F]+:0000 0A' /proc/net/tcp /proc/net/tcp6; then
    listening=1
    break
  fi
  sleep 0.1
done
if [ "$listening" -ne 1 ]; then
  echo "the first sender never listened" >&2
  exit 1
fi

ip netns exec "$ns" timeout 20 "$bin" -o first.log -o second.log \
  >stdout 2>stderr
status=$?
fail=0
if [ "$status" -ne 255 ]; then
  echo "exit status $status, expected 255" >&2
  fail=1
fi
if [ "$(cat stderr)" != "bind(sock_tcp):: Address already in use
vantorel_snd: TCP port 48699 is in use (is another vantorel_snd running?)" ]; then
  echo "unexpected standard error:" >&2
  cat -A stderr >&2
  fail=1
fi
if [ -s stdout ]; then
  echo "unexpected standard output:" >&2
  cat stdout >&2
  fail=1
fi
if [ -e first.log ]; then
  echo "the first -o was opened too" >&2
  fail=1
fi
if [ "$(od -An -c second.log 2>/dev/null | tr -d ' ')" != '\n\n' ]; then
  echo "second.log does not hold exactly two newlines" >&2
  fail=1
fi
exit "$fail"
