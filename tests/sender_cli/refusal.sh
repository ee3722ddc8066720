#!/bin/bash
# Runs vantorel_snd with arguments it must refuse and checks that it says
# exactly the expected text on standard error, nothing on standard output,
# exits with status 255, and never got as far as opening a socket.
# Usage: refusal.sh CASE BINARY EXPECTED_DIR SCRATCH_DIR
set -u
case_name=$1
bin=$2
expected_dir=$3
scratch=$4

case "$case_name" in
  help_h) args=(-h); expected=help.txt ;;
  help_H) args=(-H); expected=help.txt ;;
  bad_option) args=(-x); expected=bad_option.txt ;;
  missing_file) args=(-o); expected=missing_file.txt ;;
  log_unopenable) args=(-o /nonexistent-vantorel-dir/log)
                  expected=log_unopenable.txt ;;
  log_name_too_long) args=(-o "$(printf 'n%.0s' $(seq 256))")
                     expected=name_too_long.txt ;;
  *) echo "refusal.sh: unknown case $case_name" >&2; exit 2 ;;
esac

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch" || exit 2

# argv[0] is set so the option parser's own diagnostics name the program as
# a user would type it. The timeout only guards against a sender that got
# past its checks and now waits for a receiver.
run() {
  timeout 20 /bin/bash -c 'exec -a vantorel_snd "$0" "$@"' "$bin" "${args[@]}"
}
run >stdout 2>stderr
status=$?
fail=0
if [ "$status" -ne 255 ]; then
  echo "exit status $status, expected 255" >&2
  fail=1
fi
if [ -s stdout ]; then
  echo "unexpected standard output:" >&2
  cat stdout >&2
  fail=1
fi
if ! cmp -s stderr "$expected_dir/$expected"; then
  echo "standard error differs from $expected:" >&2
  diff <(cat -A "$expected_dir/$expected") <(cat -A stderr) >&2
  fail=1
fi

# Where the system lets us trace, prove that no socket was opened at all.
if command -v strace >/dev/null && strace -o /dev/null true 2>/dev/null; then
  timeout 20 strace -f -e trace=socket -o trace \
    /bin/bash -c 'exec -a vantorel_snd "$0" "$@"' "$bin" "${args[@]}" \
    >/dev/null 2>&1
  if grep -q 'socket(AF_INET' trace; then
    echo "a socket was opened:" >&2
    cat trace >&2
    fail=1
  fi
fi
exit "$fail"
