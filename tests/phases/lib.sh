# Shared steps of the whole-run scenarios: a scripted sender, the real
# receiver against it, and checks on the receiver's status and output.
# Sourced with the arguments: peer receiver sender workdir [plotter].
set -u
lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
peer=$(realpath "$1")
rcv=$(realpath "$2")
work=$4
plot=${5:+$(realpath "$5")}
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 2
RUN_LIMIT=600
source "$lib_dir/../whole_run_lib.sh"

# The final estimate on stdout, whole Mbps: "low high".
final_range() {
  awk '/^Final capacity estimate : / && $6 == "Mbps" && $9 == "Mbps" { print $5, $8 }' rcv.out
}

# The final estimate covers rate_mbps within a tolerance of tol percent, and
# is no wider than width_percent of it.
expect_range_covers() {
  local rate=$1 tol=$2 width=$3 range
  range=$(final_range)
  [ -n "$range" ] || fail "no final estimate in Mbps on stdout"
  set -- $range
  awk -v lo="$1" -v hi="$2" -v r="$rate" -v t="$tol" -v w="$width" 'BEGIN {
        ok = lo <= r * (1 + t / 100) && hi >= r * (1 - t / 100) && hi - lo <= r * w / 100;
        exit ok ? 0 : 1 }' ||
    fail "final estimate $1..$2 Mbps does not cover $rate Mbps (tolerance $tol%, width $width%)"
}

# The final estimate lies at or below rate_mbps, within tol percent.
expect_range_at_or_below() {
  local rate=$1 tol=$2 range
  range=$(final_range)
  [ -n "$range" ] || fail "no final estimate in Mbps on stdout"
  set -- $range
  awk -v lo="$1" -v r="$rate" -v t="$tol" 'BEGIN { exit lo <= r * (1 + t / 100) ? 0 : 1 }' ||
    fail "final estimate $1..$2 Mbps is not a lower bound of $rate Mbps"
}

pass() {
  echo "1 passed, 0 failed"
  exit 0
}
