# timeout: 300
# Forged copies of the sender's own trains, in the ordered size: a host on
# the path that copies each train with the sender's address and port 3 ms
# after it (its packet 0 would restart the complete train and its 1..N
# complete it again), one that races inside the train (1..N at once after
# the genuine packet 0), and a process on the sender's host that copies
# each train from a port of its own. The first two are played by the
# scripted sender itself, whose copies nobody can tell from its own
# datagrams. Each run either keeps the path's estimate or ends with 255 and
# "Too many lost or disturbed trains in a row", never with another figure.
source "$(dirname "$0")/lib.sh"

# The copies of packets 0..60 (as many as a script's rules allow) cover
# every train of the preliminary measurements that set a -Q estimate, and
# the first 61 packets of the longer ones.
copy_after=(-e "all silence ms=3 at=end")
race_inside=()
for k in $(seq 0 60); do
  copy_after+=(-e "all dup $k at=end")
  [ "$k" -ge 1 ] && race_inside+=(-e "all inject index=$k at=1")
done

# name | how the copies are made
cases=(
  "copy_after|scripted"
  "race_inside|scripted"
  "other_port|local process"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name how <<< "$c"
  rules=()
  case "$name" in
    copy_after) rules=("${copy_after[@]}") ;;
    race_inside) rules=("${race_inside[@]}") ;;
  esac
  # The pause after each train, as the real sender pauses, is when copies
  # land after the real train. The process that copies from outside follows
  # the sender's record on its own schedule: the ordered spacing (500 ms)
  # gives it every train, on a busy host too.
  pause=(-e "all silence ms=20")
  [ "$how" = "local process" ] && pause=(-e "pause")
  "$PEER" sender -r "$name.snd.rec" -e "rate $PACED_MBPS" \
    "${rules[@]}" "${pause[@]}" \
    > "$name.snd.out" 2> "$name.snd.err" &
  snd_pid=$!
  started_pids+=("$snd_pid")
  "$PEER" await 15000 || { fail "$name: the scripted sender does not listen"; finish; }
  "$RCV" -Q -o "$name.log" -s 127.0.0.1 > "$name.out" 2> "$name.err" &
  rcv_pid=$!
  started_pids+=("$rcv_pid")
  copier_pid=
  if [ "$how" = "local process" ]; then
    "$THIRD" copy "$PWD/$name.snd.rec" 127.0.0.1 200 > "$name.copier.out" 2>&1 &
    copier_pid=$!
    started_pids+=("$copier_pid")
  fi
  wait_status "$rcv_pid" 200
  status=$?
  case "$status" in
    0) expect_rate "$name: receiver" "$name.out" "$PACED_MBPS" 10 ;;
    255) expect_text "$name: receiver" "$name.out" \
           "Too many lost or disturbed trains in a row" ;;
    *) fail "$name: receiver exit status $status" ;;
  esac
  echo "forged_copies: $name: receiver status $status" >&2
  if [ -n "$copier_pid" ]; then
    wait_exit "$copier_pid" 20 || fail "$name: the copier did not stop at the end of the run"
    sent=$(awk '{ print $2 }' "$name.copier.out")
    [ "${sent:-0}" -gt 100 ] || fail "$name: the copier copied too little to tell (${sent:-0} datagrams)"
  else
    grep -q "^xmit" "$name.snd.rec" || fail "$name: the sender sent no train"
  fi
  wait_exit "$snd_pid" 20 || fail "$name: the sender was not told the run is over"
done
finish
