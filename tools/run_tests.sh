#!/usr/bin/env bash
# Builds every configuration once and runs all tests: the unit tests, the
# tests of the real programs against each other and against the scripted
# peer, and (as root) the fault tests and the end-to-end runs over emulated
# paths; then the whole tree again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the two-thread tests under ThreadSanitizer,
# and a short run of every fuzz target.
#
#   tools/run_tests.sh                 everything
#   tools/run_tests.sh -R scenario     only the matching tests of the main
#                                      build (arguments go to ctest), and
#                                      with VANTOREL_SKIP_HARDENING=1 no
#                                      sanitizer or fuzz runs
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Every group of tools/packages.txt: the build, the emulated paths, the tests.
"$root/tools/install_deps.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "note: not root: tests that need their own network namespace are" \
       "skipped, tests on the fixed ports run one at a time" >&2
fi

build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DVANTOREL_WERROR=ON -DVANTOREL_TESTS=ON >/dev/null
ninja -C "$build"

# Most tests wait on the network or on the sender's timers rather than on
# the CPU, so more of them than cores run at once.
jobs=$(( $(nproc) * 3 ))
[ "$jobs" -lt 6 ] && jobs=6
status=0
# run_ctest JOBS ARGS...
run_ctest() {
  local j=$1
  shift
  ctest --test-dir "$build" -j "$j" --output-on-failure --timeout 3000 "$@" ||
    status=1
}
if [ "$#" -gt 0 ]; then
  run_ctest "$jobs" "$@"
else
  # The emulated paths measure real rates through a software link that
  # spins until each departure and needs a CPU on time, beside its cross
  # traffic, and the scripted peers pace their trains by busy waiting. So
  # the emulated paths come after everything else, one at a time, the long
  # full run last.
  run_ctest "$jobs" -LE emulated
  run_ctest 1 -L emulated_quick
  run_ctest 1 -L emulated_long
fi

if [ "${VANTOREL_SKIP_HARDENING:-0}" != 1 ]; then
  "$root/tools/run_sanitizers.sh" -j "$jobs" || status=1
  "$root/tools/run_fuzz.sh" "${VANTOREL_FUZZ_SECONDS:-60}" || status=1
fi
exit "$status"
