#!/usr/bin/env bash
# Builds the whole tree with clang twice, once with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan) and once with ThreadSanitizer
# (build-tsan). Under ASan and UBSan it runs every test but the long runs
# over emulated paths and the packaging: the unit tests, and (as root, in
# network namespaces) the real programs against each other, against the
# scripted peer and under faults. Under TSan it runs the receiver's
# two-thread train tests. Any sanitizer report fails the test it occurs in,
# and so the script.
#
#   tools/run_sanitizers.sh [-j jobs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Most of the tests of the real programs wait on the network or on the
# sender's timers, so more of them than cores run at once.
jobs=$(( $(nproc) * 3 ))
[ "$jobs" -lt 6 ] && jobs=6
if [ "${1:-}" = "-j" ] && [ -n "${2:-}" ]; then jobs=$2; fi

configure() {
  CC=clang CXX=clang++ cmake -S "$root" -B "$1" -G Ninja \
    -DVANTOREL_WERROR=ON -DVANTOREL_TESTS=ON -DVANTOREL_SANITIZE="$2" >/dev/null
  ninja -C "$1"
}

configure "$root/build-asan" address,undefined
# Leaks count as reports too; a test that exits on purpose (EXPECT_EXIT)
# keeps its expected status only if it leaks nothing. A sanitized program
# that trips ends with a status its test does not accept.
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure \
    --timeout 600 -LE 'emulated|packaging'

configure "$root/build-tsan" thread
# Only the receiver runs two threads: the train watcher and the main loop.
# A test that ends the run by exit() leaves its scripted sender's thread
# behind on purpose, so thread leaks are not reports; races are.
TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1:die_after_fork=0:report_thread_leaks=0 \
  ctest --test-dir "$root/build-tsan" -j "$jobs" --output-on-failure \
    --timeout 300 -R '^RecvTrain'
