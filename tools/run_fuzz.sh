#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (fuzzer, address and undefined
# sanitizers) and runs every target at the same time for a bounded time,
# starting from the seeds in fuzz/corpus/<target>/. Fails when any target
# crashes, leaks, trips a sanitizer or breaks one of its invariants; the
# reproducer is left in the work directory named below.
#
#   tools/run_fuzz.sh [seconds per target, default 60]
#
# FUZZ_WORK names the directory for the grown corpora and crash files
# (default build-fuzz/runs); FUZZ_BUILD the build directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: run_fuzz.sh [seconds per target]" >&2; exit 2 ;;
esac
build=${FUZZ_BUILD:-$root/build-fuzz}
work=${FUZZ_WORK:-$build/runs}
targets=(acceptance modes coalescence sender_commands)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DVANTOREL_FUZZ=ON -DVANTOREL_WERROR=ON \
  -DVANTOREL_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
ninja -C "$build" "${targets[@]/#/fuzz_}"

# Abort on the first report, whatever the sanitizer, so that libFuzzer sees
# a crash and keeps the input.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/crashes"
  # The grown corpus is kept apart so that the checked-in seeds stay small.
  "$build/fuzz/fuzz_$t" "$work/$t/corpus" "$root/fuzz/corpus/$t" \
    -max_total_time="$seconds" -max_len=1024 -timeout=10 -rss_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="$work/$t/crashes/" \
    >"$work/$t/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log")
    echo "fuzz_$t: ${runs:-?} runs in ${seconds} s, no crash"
  else
    failed=1
    echo "fuzz_$t: FAILED; log $work/$t/log, inputs in $work/$t/crashes/" >&2
    grep -m 20 -E 'ERROR|runtime error|invariant|SUMMARY' "$work/$t/log" >&2 || true
  fi
done
exit "$failed"
