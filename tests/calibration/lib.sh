# Shared steps of the calibration runs: the scripted sender, the real
# receiver against it, and checks on what each of them saw.
# Sourced with the arguments: peer receiver workdir [plotter].
set -u
lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
peer=$1
rcv=$2
work=$3
plot=${4:+$(realpath "$4")}
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 2
RUN_LIMIT=120
source "$lib_dir/../whole_run_lib.sh"

# The orders of the calibration up to the coalescence check when every
# discovery train arrives whole: spacing, sizes, one train of each length
# from 2 to 48 (ids 2 to 18), and the check's train of 48 (id 19).
calibration_orders() {
  local size=$1 id=2 n
  printf '< SET_TRAIN_SPACING 500\n< MAX_PACKET_SIZE %d\n< SET_PACKET_SIZE %d\n' "$size" "$size"
  for n in 2 3 4 5 6 8 10 12 16 20 24 28 32 36 40 44 48; do
    printf '< SET_TRAIN_LEN %d\n< SEND_TRAIN %d\n< ACK 0\n' "$n" "$id"
    id=$((id + 1))
  done
  printf '< SET_TRAIN_LEN 48\n< SEND_TRAIN %d\n< ACK 0\n' "$id"
}

# The received orders begin with the calibration's.
expect_calibration_orders() {
  calibration_orders "$1" >expected_orders
  head -n "$(wc -l <expected_orders)" orders | diff -u expected_orders - >orders.diff ||
    fail "orders differ from the calibration's: $(cat orders.diff)"
}

pass() {
  echo PASS
  exit 0
}
