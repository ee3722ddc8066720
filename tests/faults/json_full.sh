# timeout: 240
# A JSON record that cannot be written: --json on /dev/full, on a full
# tmpfs, and --json - with stdout on /dev/full. The run goes on and ends
# its control exchange as usual (CONTINUE_ROUND and TERMINATE to the
# sender), then the receiver says on stderr what could not be written and
# why, and exits 255, not 0.
# The tmpfs is mounted in a mount namespace of this script's own.
if [ -z "${VANTOREL_PRIVATE_MOUNTS:-}" ] && [ "$(id -u)" -eq 0 ]; then
  VANTOREL_PRIVATE_MOUNTS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh"
mkdir full
mount -t tmpfs -o size=64k vantorel_json_full full ||
  { echo "skipped: cannot mount a tmpfs" >&2; exit 77; }
trap 'end_started; umount full 2>/dev/null' EXIT
dd if=/dev/zero of=full/filler bs=4k 2>/dev/null
[ -s full/filler ] || { fail "cannot fill the tmpfs"; finish; }

# name | --json | stdout | text on stderr
cases=(
  "dev_full|/dev/full|OUT|cannot write JSON file '/dev/full': No space left on device"
  "full_fs|full/rcv.json|OUT|cannot write JSON file 'full/rcv.json': No space left on device"
  "stdout_full|-|/dev/full|cannot write the JSON record to standard output: No space left on device"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name json out text <<< "$c"
  [ "$out" = OUT ] && out="$name.out"
  start_paced_sender "$name.snd"
  "$RCV" -Q -o "$name.log" --json "$json" -s 127.0.0.1 > "$out" 2> "$name.err" &
  rcv_pid=$!
  started_pids+=("$rcv_pid")
  wait_status "$rcv_pid" 120
  expect_status "$name: receiver" 255 $?
  expect_text "$name" "$name.err" "vantorel_rcv: $text"
  expect_text "$name" "$name.log" "Final capacity estimate : "
  wait_exit "$snd_pid" 10 || fail "$name: the sender was not told the run is over"
  tail -n 2 "$name.snd.rec" > "$name.goodbyes"
  printf '< CONTINUE_ROUND 0\n< TERMINATE 0\n' > "$name.want"
  cmp -s "$name.goodbyes" "$name.want" || fail "$name: the run did not end with its goodbyes"
done
finish
