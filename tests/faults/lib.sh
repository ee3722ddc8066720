# Helpers shared by the fault scripts. ctest runs each as
#   netns_run.sh bash SCRIPT RCV SND PEER FLOOD THIRD_HOST WORKDIR
# inside a fresh network namespace; the script sources this file first.
set -u
RCV=$1
SND=$2
PEER=$3
FLOOD=$4
THIRD=$5
WORK=$6
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK" || exit 2
failures=0
started_pids=()
# Whatever way the script ends, no program it started outlives it.
end_started() {
  local pid
  for pid in "${started_pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
}
trap end_started EXIT
trap 'end_started; trap - EXIT; exit 143' TERM

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Shows the tail of every output file, then ends every program this script
# started (by pid) and exits with 1 on any failure.
finish() {
  local f
  end_started
  if [ "$failures" -ne 0 ]; then
    for f in *.out *.err *.log; do
      [ -s "$f" ] && { echo "--- $f (last lines)" >&2; tail -n 15 "$f" >&2; }
    done
    exit 1
  fi
  exit 0
}

# Killing, cutting and flooding need namespaces and veth pairs of their own.
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the fault tests need root" >&2
  exit 77
fi

# Firewall rules need nftables; without it the test cannot say anything.
need_nft() {
  if ! command -v nft >/dev/null || ! nft add table inet fault 2>/dev/null; then
    echo "skipped: nftables is not usable here" >&2
    exit 77
  fi
}

# wait_for FILE TEXT SECONDS: returns 0 once FILE holds TEXT (fixed string),
# 1 when SECONDS pass first. A state to reach, polled; never a timing check.
wait_for() {
  local tries=$(( $3 * 10 ))
  while [ "$tries" -gt 0 ]; do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

# count_of FILE TEXT: lines of FILE holding TEXT.
count_of() {
  grep -cF -- "$2" "$1" 2>/dev/null || true
}

# wait_count FILE TEXT N SECONDS: returns 0 once FILE holds TEXT N times.
wait_count() {
  local tries=$(( $4 * 10 ))
  while [ "$tries" -gt 0 ]; do
    [ "$(count_of "$1" "$2")" -ge "$3" ] && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

# start_sender NAME ARGS...: the real sender, verbose and logging to
# NAME.log; returns once it listens. Sets snd_pid, the sender's own pid, so
# that a kill reaches the program itself. finish ends it.
start_sender() {
  local name=$1
  shift
  "$SND" -v -o "$name.log" "$@" > "$name.out" 2> "$name.err" &
  snd_pid=$!
  started_pids+=("$snd_pid")
  "$PEER" await 15000 || { fail "$name: the sender does not listen"; finish; }
}

# start_receiver NAME ARGS...: the real receiver against the local sender
# in the background; output in NAME.out and NAME.err, log in NAME.log. Sets
# rcv_pid, the receiver's own pid.
start_receiver() {
  local name=$1
  shift
  "$RCV" -o "$name.log" "$@" -s 127.0.0.1 > "$name.out" 2> "$name.err" &
  rcv_pid=$!
  started_pids+=("$rcv_pid")
}

# wait_status PID SECONDS: the exit status of a background program, which
# must end within SECONDS; one still running then is killed and reported,
# and its status is that of the kill (137).
wait_status() {
  wait_exit "$1" "$2" || fail "pid $1 still running after $2 s"
  wait "$1"
}

# expect_status WHAT WANT GOT
expect_status() {
  [ "$2" = "$3" ] || fail "$1: exit status $3, expected $2"
}

# expect_text WHAT FILE TEXT: FILE holds TEXT (fixed string).
expect_text() {
  grep -qF -- "$3" "$2" || fail "$1: $2 lacks \"$3\""
}

# expect_estimate WHAT FILE: FILE holds a final estimate of two positive,
# finite rates with the lower one first.
expect_estimate() {
  local line
  line=$(grep -F "Final capacity estimate : " "$2" | tail -n 1)
  if [ -z "$line" ]; then
    fail "$1: no final estimate in $2"
    return
  fi
  echo "$line" | awk '{
      n = 0
      for (i = 1; i <= NF; i++)
        if ($i ~ /^[0-9]+(\.[0-9]+)?$/) v[n++] = $i
      ok = n == 2 && v[0] > 0 && v[0] <= v[1]
      exit ok ? 0 : 1
    }' || fail "$1: unsound estimate: $line"
}

# expect_clear_end WHAT STATUS NAME: a run that ended with status 0 printed
# a sound estimate; one that ended with 255 said why on its output. Any
# other status (a crash, a kill by the time bound) is a failure.
expect_clear_end() {
  case "$2" in
    0) expect_estimate "$1" "$3.out" ;;
    255)
      grep -qiE 'exiting|aborting|failed|lost|too many|closed|timed out' \
        "$3.out" "$3.err" ||
        fail "$1: status 255 without a reason on stdout or stderr" ;;
    *) fail "$1: exit status $2 (a crash or a hang)" ;;
  esac
}

# wait_exit PID SECONDS: returns 0 once PID has ended, 1 if it still runs
# after SECONDS (it is then killed, so the script never hangs on it).
wait_exit() {
  local tries=$(( $2 * 10 ))
  while kill -0 "$1" 2>/dev/null; do
    if [ "$tries" -le 0 ]; then
      kill -9 "$1" 2>/dev/null
      return 1
    fi
    sleep 0.1
    tries=$((tries - 1))
  done
  return 0
}

# expect_log_complete WHAT NAME: every line the receiver NAME wrote to its
# standard output at normal level, up to its last one, is in its log too.
expect_log_complete() {
  local last
  last=$(grep -v '^[[:space:]]*$' "$2.out" | grep -vF "Sender sent terminate signal" | tail -n 1)
  [ -n "$last" ] || { fail "$1: nothing on stdout"; return; }
  grep -qF -- "$last" "$2.log" || fail "$1: log lacks the last line \"$last\""
  expect_text "$1" "$2.log" "Average round-trip time"
}

# second_namespace: a second network namespace, $ns2, joined to this one
# by a veth pair: this side is 10.77.0.1, the other 10.77.0.2. A receiver
# there gets probes of its own port; a third host there sends from an
# address of its own. Removed on every way out.
second_namespace() {
  ns2="vantorel_fault2_$$_${RANDOM}"
  ip netns add "$ns2" || { echo "skipped: cannot create a second namespace" >&2; exit 77; }
  trap 'end_started; ip netns del "$ns2" 2>/dev/null' EXIT
  ip link add vf0 type veth peer name vf1 &&
    ip link set vf1 netns "$ns2" &&
    ip addr add 10.77.0.1/24 dev vf0 && ip link set vf0 up &&
    ip -n "$ns2" addr add 10.77.0.2/24 dev vf1 && ip -n "$ns2" link set vf1 up &&
    ip -n "$ns2" link set lo up ||
    { fail "cannot join the two namespaces"; finish; }
}

# start_paced_sender NAME LINES...: the scripted sender, its trains paced
# at PACED_MBPS on loopback (a path of known rate), with the script lines
# given; record in NAME.rec. Returns once it listens; sets snd_pid.
PACED_MBPS=100
start_paced_sender() {
  local name=$1 args=() l
  shift
  for l in "rate $PACED_MBPS" "$@"; do args+=(-e "$l"); done
  "$PEER" sender -r "$name.rec" "${args[@]}" > "$name.out" 2> "$name.err" &
  snd_pid=$!
  started_pids+=("$snd_pid")
  "$PEER" await 15000 || { fail "$name: the scripted sender does not listen"; finish; }
}

# expect_rate WHAT FILE RATE TOL: the final estimate in FILE, in Mbps,
# covers RATE within TOL percent and is at most 2 TOL percent wide.
expect_rate() {
  local range
  range=$(awk '/^Final capacity estimate : / && $6 == "Mbps" && $9 == "Mbps" { r = $5 " " $8 } END { print r }' "$2")
  [ -n "$range" ] || { fail "$1: no final estimate in Mbps in $2"; return; }
  set -- "$1" "$2" "$3" "$4" $range
  awk -v lo="$5" -v hi="$6" -v r="$3" -v t="$4" 'BEGIN {
        exit (lo <= r * (1 + t / 100) && hi >= r * (1 - t / 100) && hi - lo <= r * 2 * t / 100) ? 0 : 1 }' ||
    fail "$1: final estimate $5..$6 Mbps is not the path's $3 Mbps (tolerance $4%)"
}

# lo_tx_bytes: bytes sent on this namespace's loopback so far.
lo_tx_bytes() {
  awk -F'[: ]+' '$2 == "lo" { print $11 }' /proc/net/dev
}

# expect_served NAME [ARGS...]: one scripted receiver (in the namespace the
# arguments say, e.g. "ip netns exec NS") runs a short measurement of one
# train against the sender at SENDER_ADDRESS: it must get the train's four
# probes and end its run in order. A receiver that waits in vain, or a
# sender gone, fails it.
SENDER_ADDRESS=127.0.0.1
expect_served() {
  local name=$1
  shift
  timeout 30 "$@" "$PEER" receiver -a "$SENDER_ADDRESS" -r "$name.rec" \
    -e "spacing 0" -e "train_len 3" -e "packet_size 1000" -e "train 2" \
    -e "terminate" > "$name.out" 2> "$name.err"
  expect_status "$name" 0 $?
  [ "$(grep -c '^probe' "$name.rec")" = 4 ] || fail "$name: the sender did not serve its train"
}
