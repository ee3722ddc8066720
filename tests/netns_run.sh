#!/bin/bash
# Runs a command in a network namespace of its own with loopback up, so
# tests that bind the fixed control and probe ports can run side by side.
# The namespace is removed on every way out, signals included.
# Exit status: the command's, or 77 (skip) when namespaces cannot be made
# (not root, or a container that forbids them). Tests that must share the
# host's ports without root would need a common CTest RESOURCE_LOCK instead;
# this script does not fall back to that silently.
set -u
if [ "$#" -lt 1 ]; then
  echo "usage: netns_run.sh command [args...]" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "netns_run.sh: skipped: a network namespace needs root" >&2
  exit 77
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
