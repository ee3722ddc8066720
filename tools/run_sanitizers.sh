#!/usr/bin/env bash
# Builds the whole tree with clang twice, once with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan) and once with ThreadSanitizer
# (build-tsan), and runs the unit tests in both: all of them under ASan and
# UBSan, the receiver's two-thread train tests under TSan. Any sanitizer
# report fails the test it occurs in, and so the script.
#
#   tools/run_sanitizers.sh [-j jobs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
if [ "${1:-}" = "-j" ] && [ -n "${2:-}" ]; then jobs=$2; fi

configure() {
  CC=clang CXX=clang++ cmake -S "$root" -B "$1" -G Ninja \
    -DVANTOREL_WERROR=ON -DVANTOREL_SANITIZE="$2" >/dev/null
  ninja -C "$1"
}

# The unit tests are the GoogleTest cases, named Suite.Case; the tests that
# run the real programs carry lower-case group names (scenario.*, ...).
unit_tests='^[A-Z]'

configure "$root/build-asan" address,undefined
# Leaks count as reports too; a test that exits on purpose (EXPECT_EXIT)
# keeps its expected status only if it leaks nothing.
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure \
    --timeout 300 -R "$unit_tests"

configure "$root/build-tsan" thread
# Only the receiver runs two threads: the train watcher and the main loop.
# A test that ends the run by exit() leaves its scripted sender's thread
# behind on purpose, so thread leaks are not reports; races are.
TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1:die_after_fork=0:report_thread_leaks=0 \
  ctest --test-dir "$root/build-tsan" -j "$jobs" --output-on-failure \
    --timeout 300 -R '^RecvTrain'
