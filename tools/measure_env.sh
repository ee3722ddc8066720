# What the measuring scripts (demo.sh, bench.sh) share: where the tree and
# its path tools are, and how they give up.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prog=${0##*/}
emulator=$root/tools/path_emulator.sh
run_pair=$root/tests/emulated/run_pair.sh

die() {
  echo "$prog: $*" >&2
  exit 255
}
