#!/bin/bash
# Runs a command in a network namespace of its own with loopback up, so
# tests that bind the fixed control and probe ports can run side by side.
# The namespace is removed on every way out, signals included.
# Exit status: the command's. Without root (or with VANTOREL_NETNS=0) there
# is no namespace: the command runs on the host's loopback, and CTest runs
# every such test one at a time (a shared RESOURCE_LOCK, set when the build
# is configured by a user other than root), since they all bind the same
# fixed ports.
set -u
if [ "$#" -lt 1 ]; then
  echo "usage: netns_run.sh command [args...]" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ] || [ "${VANTOREL_NETNS:-1}" = 0 ]; then
  echo "netns_run.sh: no network namespace (not root): running on the host" \
       "loopback, one test at a time" >&2
  exec "$@"
fi
ns="vantorel_$$_${RANDOM}${RANDOM}"
cleanup() { ip netns del "$ns" 2>/dev/null; }
trap cleanup EXIT
trap 'cleanup; trap - EXIT; exit 130' INT
trap 'cleanup; trap - EXIT; exit 143' TERM
if ! ip netns add "$ns" 2>/dev/null; then
  echo "netns_run.sh: skipped: cannot create a network namespace" >&2
  trap - EXIT
  exit 77
fi
if ! ip -n "$ns" link set lo up; then
  echo "netns_run.sh: cannot bring up loopback in $ns" >&2
  exit 2
fi
# Not exec: the trap must still run when the command ends. The command runs
# in the background so a TERM from ctest's timeout reaches the trap at once.
ip netns exec "$ns" "$@" &
child=$!
wait "$child"
status=$?
exit "$status"
