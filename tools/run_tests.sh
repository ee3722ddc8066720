#!/usr/bin/env bash
# Builds every configuration once and runs all tests: the unit tests, the
# tests of the real programs against each other and against the scripted
# peer, and (as root) the end-to-end runs over emulated paths.
#
#   tools/run_tests.sh            everything
#   tools/run_tests.sh -L unit    only tests carrying that CTest label
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install_deps.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "note: not root: tests that need their own network namespace are" \
       "skipped, tests on the fixed ports run one at a time" >&2
fi

build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DVANTOREL_WERROR=ON >/dev/null
ninja -C "$build"

# Most tests wait on the network or on the sender's timers rather than on
# the CPU, so more of them than cores run at once.
jobs=$(( $(nproc) * 3 ))
[ "$jobs" -lt 6 ] && jobs=6
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 3000 "$@"
