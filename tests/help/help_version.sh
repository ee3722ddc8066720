#!/bin/bash
# --help and --version of the programs against -h: each row runs one
# program with one option and checks the stream it writes, the exit status,
# the first line and that the other stream stays empty. --help must name
# every long option of the program.
# Usage: help_version.sh RCV SND VERSION SCRATCH_DIR
set -u
rcv=$1
snd=$2
version=$3
scratch=$4
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch" || exit 2
fail=0

# program | option | stream | status | first line
rows=(
  "vantorel_rcv|--help|stdout|0|Usage: vantorel_rcv [OPTION]... -s SENDER"
  "vantorel_rcv|--version|stdout|0|vantorel_rcv $version"
  "vantorel_rcv|-h|stderr|255|vantorel_rcv options"
  "vantorel_rcv|-H|stderr|255|vantorel_rcv options"
  "vantorel_snd|--help|stdout|0|Usage: vantorel_snd [OPTION]..."
  "vantorel_snd|--version|stdout|0|vantorel_snd $version"
  "vantorel_snd|-h|stderr|255|vantorel_snd options"
  "vantorel_snd|-H|stderr|255|vantorel_snd options"
)
for row in "${rows[@]}"; do
  IFS='|' read -r program option stream status first <<<"$row"
  bin=$rcv
  [ "$program" = vantorel_snd ] && bin=$snd
  # Bounded: a sender that took the option for none would start listening.
  timeout 10 /bin/bash -c 'exec -a "$0" "$1" "$2"' "$program" "$bin" "$option" \
    >out 2>err
  got=$?
  what="$program $option"
  [ "$got" = "$status" ] || { echo "FAIL: $what: status $got, expected $status" >&2; fail=1; }
  other=err
  [ "$stream" = stderr ] && other=out
  [ "$(head -n 1 "${stream#std}")" = "$first" ] ||
    { echo "FAIL: $what: first line on $stream is \"$(head -n 1 "${stream#std}")\"" >&2; fail=1; }
  [ -s "$other" ] && { echo "FAIL: $what: wrote on the other stream:" >&2; cat "$other" >&2; fail=1; }
  # Neither program may open its log or anything else for these.
  [ -e vantorel.output ] && { echo "FAIL: $what: left vantorel.output" >&2; fail=1; rm -f vantorel.output; }
done

# Every long option of a program is in its --help, as --NAME.
long_options=(
  "vantorel_rcv|sender quick quiet verbose output append ulm json help version full time max-load wait"
  "vantorel_snd|help version max-rate max-run allow"
)
for entry in "${long_options[@]}"; do
  IFS='|' read -r program names <<<"$entry"
  bin=$rcv
  [ "$program" = vantorel_snd ] && bin=$snd
  "$bin" --help >help.txt
  for option in $names; do
    grep -qE -- "--$option( |$)" help.txt ||
      { echo "FAIL: $program --help does not list --$option" >&2; fail=1; }
  done
done
exit "$fail"
