#!/usr/bin/env bash
# Emulated network path for running vantorel_snd and vantorel_rcv against a
# bottleneck of known capacity on one machine.
#
# Four network namespaces per path NAME:
#   sender (vt-NAME-snd) --- router (vt-NAME-rtr) --- receiver (vt-NAME-rcv)
#                                 |
#                            cross (vt-NAME-x)
# The router's egress toward the receiver is the bottleneck; the cross
# namespace can load that same egress with UDP traffic. Every path gets its own
# 10.213.K.0/24 (or 10.214.K.0/24), so several paths can exist at once.
#
# Two kinds of bottleneck (--link):
#   wire  a store-and-forward link (tools/wire/vantorel_wire, on two tun
#         devices between router and receiver): each packet leaves its own
#         length at the rate after it started, never closer to the one
#         before; a bounded FIFO; the way back unshaped. The default: it is
#         what a real link does. With --delay MS it also holds every packet
#         MS milliseconds more in each direction (one-way propagation delay,
#         a round trip of twice that), toward the receiver after the link,
#         so back-to-back packets keep the spacing the link gave them.
#   htb   the kernel's htb shaper on a veth: a token bucket, which lets a
#         packet leave (length - bucket) / rate after the one before, so
#         small packet pairs read above the rate.
#
# Usage (as root):
#   path_emulator.sh up NAME --rate R [--first-hop R1] [--cross LOAD]
#                    [--cross-time S] [--loss P] [--queue BYTES] [--burst BYTES]
#                    [--link wire|htb] [--wire-bin PATH] [--cross-on-ms MEAN]
#                    [--delay MS]
#   path_emulator.sh exec NAME sender|router|receiver|cross CMD [ARGS...]
#   path_emulator.sh cross NAME LOAD [SECONDS]
#                                    start cross traffic on a path that is up
#   path_emulator.sh env NAME        print the path's variables (shell syntax)
#   path_emulator.sh stats NAME      print probe and receiver byte counters
#   path_emulator.sh measure NAME [SECONDS]
#                                    Mbit/s of IP bytes that a saturating UDP
#                                    flow gets through the path
#   path_emulator.sh down NAME
#   path_emulator.sh list
#   path_emulator.sh run NAME [up options] -- CMD [ARGS...]
#                    up, run CMD with the path's variables in its
#                    environment, then down, also on failure or Ctrl-C
#
# R, R1 are Mbit/s of IP bytes (what the receiver reports as capacity); LOAD is
# the cross traffic in percent of R, 1500-byte datagrams (tools/wire's
# vantorel_cross) that arrive as a Poisson process, or with --cross-on-ms in
# on periods of MEAN ms on average at the full rate R and off periods between
# (evenly paced cross traffic would meet every short train alike and keep the
# measurement noise low); P is the percentage of
# probe packets (UDP to port 48698) that the router drops at random. --burst
# is the htb bucket (htb only); the first hop is always an htb shaper. The wire
# program is PATH, else $VANTOREL_WIRE, else the build tree's; the cross
# traffic source is vantorel_cross beside it.
set -euo pipefail

readonly STATE_ROOT=/run/vantorel-emul
readonly PROBE_PORT=48698
readonly CROSS_PORT=5201
readonly MEASURE_PORT=5202
readonly DEFAULT_QUEUE_BYTES=524288
readonly DEFAULT_CROSS_SECONDS=1800
readonly MAX_NAME_LEN=16
readonly WIRE_IN_DEV=w_in
readonly WIRE_OUT_DEV=w_out

prog=${0##*/}
root=$(cd "$(dirname "$0")/.." && pwd)

die() {
  echo "$prog: $*" >&2
  exit 255
}

usage() {
  sed -n '/^# Usage/,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 255
}

need_root() {
  [[ $(id -u) -eq 0 ]] || die "must run as root (network namespaces, tc, nft)"
}

# Installs the Debian packages behind the commands this script runs, once,
# from the list every script installs from.
ensure_tools() {
  command -v ip >/dev/null && command -v tc >/dev/null &&
    command -v nft >/dev/null && command -v ethtool >/dev/null &&
    command -v iperf3 >/dev/null && command -v flock >/dev/null &&
    command -v sysctl >/dev/null && command -v ping >/dev/null && return 0
  "$root/tools/install_deps.sh" emulator || die "cannot install the emulator's packages"
}

check_name() {
  local name=$1
  [[ $name =~ ^[a-z0-9][a-z0-9_]*$ ]] ||
    die "path name '$name': lower-case letters, digits and '_' only"
  ((${#name} <= MAX_NAME_LEN)) || die "path name '$name': at most $MAX_NAME_LEN characters"
}

# Decimal number check; the second argument names the option for the message.
check_number() {
  [[ $1 =~ ^[0-9]+([.][0-9]+)?$ ]] || die "$2: '$1' is not a number"
}

ns_of() {
  local name=$1 role=$2
  case $role in
    sender) echo "vt-$name-snd" ;;
    router) echo "vt-$name-rtr" ;;
    receiver) echo "vt-$name-rcv" ;;
    cross) echo "vt-$name-x" ;;
    *) die "unknown host '$role' (sender, router, receiver or cross)" ;;
  esac
}

state_dir() { echo "$STATE_ROOT/$1"; }

load_state() {
  local name=$1 dir
  dir=$(state_dir "$name")
  [[ -f $dir/env ]] || die "no path named '$name' (see '$prog list')"
  # shellcheck source=/dev/null
  source "$dir/env"
}

nsx() {
  local ns=$1
  shift
  ip netns exec "$ns" "$@"
}

# Picks the first /24 that no other path holds, starting from a hash of the
# name so that a path usually keeps its subnet from one run to the next.
# Called with the state lock held.
alloc_subnet() {
  local name=$1 start k i prefix f taken
  start=$(($(printf '%s' "$name" | cksum | cut -d' ' -f1) % 508))
  for ((i = 0; i < 508; i++)); do
    k=$(((start + i) % 508))
    prefix="10.$((213 + k / 254)).$((k % 254 + 1))"
    taken=0
    for f in "$STATE_ROOT"/*/env; do
      [[ -f $f ]] || continue
      grep -qx "VT_PREFIX=$prefix" "$f" && taken=1 && break
    done
    ((taken)) || { echo "$prefix"; return 0; }
  done
  die "no free subnet left"
}

mac_of() {
  nsx "$1" cat "/sys/class/net/$2/address"
}

# One veth between two namespaces, addressed, up, with merging offloads off
# (a merged train would reach the receiver as one packet) and permanent
# neighbour entries on both ends (an ARP exchange must never sit in a train).
link_pair() {
  local ns_a=$1 dev_a=$2 addr_a=$3 ns_b=$4 dev_b=$5 addr_b=$6 dev
  ip -n "$ns_a" link add "$dev_a" type veth peer name "$dev_b" netns "$ns_b"
  ip -n "$ns_a" addr add "$addr_a/30" dev "$dev_a"
  ip -n "$ns_b" addr add "$addr_b/30" dev "$dev_b"
  for dev in "$ns_a:$dev_a" "$ns_b:$dev_b"; do
    nsx "${dev%%:*}" ethtool -K "${dev#*:}" gro off gso off tso off >/dev/null 2>&1 || true
    ip -n "${dev%%:*}" link set "${dev#*:}" up
  done
  ip -n "$ns_a" neigh replace "$addr_b" lladdr "$(mac_of "$ns_b" "$dev_b")" \
    dev "$dev_a" nud permanent
  ip -n "$ns_b" neigh replace "$addr_a" lladdr "$(mac_of "$ns_a" "$dev_a")" \
    dev "$dev_b" nud permanent
}

# A veth hands each packet to the backlog of the CPU that sent it, and htb
# dequeues on whichever CPU enqueued or whose timer fired, so with cross
# traffic the packets of one train reached the receiver through several CPUs'
# backlogs and out of order (a third of the trains at 500 Mbit/s with 30%
# cross load, while the router took them in in order), which no FIFO link
# does. Steering the receiver's device to one CPU keeps the order; the kernel
# stamps each packet as it queues it (net.core.netdev_tstamp_prequeue), so the
# receive times stay the same. The router's side is left alone: steered too,
# it forwards on a CPU of its own, hands packets to the shaper every 4 us
# instead of every 10, and at 1000 Mbit/s they leave it in bursts.
steer_rx() {
  local ns=$1 dev=$2 cpu=$3 f
  f=/sys/class/net/$dev/queues/rx-0/rps_cpus
  nsx "$ns" sh -c "[ -w $f ] && echo $(printf '%x' $((1 << cpu))) >$f" 2>/dev/null || true
}

# The CPU that a path's receiver is steered to: spread over the CPUs, at most
# the first 32 for a one-word mask, by the path's subnet.
steer_cpu() {
  local prefix=$1 n
  n=$(nproc)
  ((n > 32)) && n=32
  echo $((${prefix##*.} % n))
}

# The shaper's bucket in bytes. Below the smallest probe (600 IP bytes), a
# train's first packet leaves alone after an idle spell and every later one
# waits for its own length; the bucket only absorbs late shaper timers, and a
# bucket much below 576 bytes loses rate to them (94.7 Mbit/s of 100 with 300
# bytes, 99.6 with 590, on a loaded host). Above about 180 Mbit/s, 576 bytes is
# too short a time for the timers and the bucket grows to 25 microseconds at
# the rate: 3125 bytes at 1000 Mbit/s, where two packets may then leave
# together after an idle spell.
bucket_bytes() {
  awk -v r="$1" 'BEGIN { b = int(r * 25 / 8 + 0.5); if (b < 576) b = 576; print b }'
}

# An htb class at rate_mbps of IP bytes (stab takes the 14-byte Ethernet
# header off every packet) over a bfifo that holds whole trains.
shape() {
  local ns=$1 dev=$2 rate_mbps=$3 queue_bytes=$4 burst=${5:-}
  [[ -n $burst ]] || burst=$(bucket_bytes "$rate_mbps")
  nsx "$ns" tc qdisc replace dev "$dev" root handle 1: \
    stab overhead -14 linklayer ethernet htb default 1
  nsx "$ns" tc class add dev "$dev" parent 1: classid 1:1 htb \
    rate "${rate_mbps}mbit" ceil "${rate_mbps}mbit" burst "$burst" cburst "$burst" quantum 1514
  nsx "$ns" tc qdisc add dev "$dev" parent 1:1 handle 10: bfifo limit "$queue_bytes"
}

# The router's filter: counts the probe flow and, with a loss percentage,
# drops that share of it at random (in hundredths of a percent).
router_filter() {
  local ns=$1 loss=$2 basis
  basis=$(awk -v p="$loss" 'BEGIN { printf "%d", p * 100 + 0.5 }')
  {
    echo "table ip vantorel {"
    echo "  counter probes { }"
    echo "  chain forward {"
    echo "    type filter hook forward priority 0; policy accept;"
    if ((basis > 0)); then
      echo "    udp dport $PROBE_PORT numgen random mod 10000 < $basis drop"
    fi
    echo "    udp dport $PROBE_PORT counter name probes"
    echo "  }"
    echo "}"
  } | nsx "$ns" nft -f -
}

# Starts a background process in a namespace, detached from our terminal,
# and records its pid so that down ends exactly it.
spawn() {
  local dir=$1 tag=$2 ns=$3
  shift 3
  setsid ip netns exec "$ns" "$@" </dev/null >"$dir/$tag.log" 2>&1 &
  echo $! >>"$dir/pids"
}

# Waits, at most about five seconds, for a TCP port to listen in a namespace.
wait_listen() {
  local ns=$1 port=$2 i
  for ((i = 0; i < 100; i++)); do
    nsx "$ns" ss -Hltn "sport = :$port" | grep -q . && return 0
    sleep 0.05
  done
  return 1
}

# The receiver drops the cross traffic as it comes in, after the device has
# counted it; nothing answers it.
start_cross() {
  local dir=$1 rate=$2 load=$3 seconds=$4 on_ms=${5:-0} opts=()
  [[ -n ${VT_CROSS_BIN:-} && -x ${VT_CROSS_BIN:-} ]] ||
    die "no vantorel_cross program (build the tree or give --wire-bin)"
  printf '%s\n' "table ip vantorel_cross {" "  chain input {" \
    "    type filter hook prerouting priority 0; policy accept;" \
    "    udp dport $CROSS_PORT drop" "  }" "}" | nsx "$VT_RECEIVER_NS" nft -f -
  awk -v m="$on_ms" 'BEGIN { exit !(m > 0) }' && opts+=(--on-ms "$on_ms")
  spawn "$dir" cross "$VT_CROSS_NS" "$VT_CROSS_BIN" "$VT_RECEIVER_ADDR" "$CROSS_PORT" \
    --rate "$rate" --load "$load" --seconds "$seconds" --seed "$$" "${opts[@]}"
}

# Where the wire program is: the option, the environment, the build tree.
# Prints nothing when there is none.
find_wire() {
  local given=$1 f
  for f in "$given" "${VANTOREL_WIRE:-}" "$root/build/tools/wire/vantorel_wire"; do
    [[ -n $f && -x $f ]] && { echo "$f"; return 0; }
  done
  return 0
}

# The bottleneck as a store-and-forward link: the wire program makes both tun
# devices in the router, and the exit one moves to the receiver as its eth0.
# Its writes stamp each packet on the receiver's side in the order it leaves.
start_wire() {
  local dir=$1 bin=$2 rate=$3 queue=$4 prefix=$5 delay=$6 i opts=()
  awk -v d="$delay" 'BEGIN { exit !(d > 0) }' && opts+=(--delay-ms "$delay")
  spawn "$dir" wire "$VT_ROUTER_NS" "$bin" --rate "$rate" --in "$WIRE_IN_DEV" \
    --out "$WIRE_OUT_DEV" --queue "$queue" "${opts[@]}"
  for ((i = 0; i < 100; i++)); do
    grep -qx ready "$dir/wire.log" 2>/dev/null && break
    sleep 0.05
  done
  grep -qx ready "$dir/wire.log" 2>/dev/null ||
    die "the wire did not start: $(cat "$dir/wire.log" 2>/dev/null)"
  ip -n "$VT_ROUTER_NS" link set "$WIRE_OUT_DEV" netns "$VT_RECEIVER_NS"
  ip -n "$VT_RECEIVER_NS" link set "$WIRE_OUT_DEV" name eth0
  ip -n "$VT_ROUTER_NS" addr add "$prefix.5" peer "$prefix.6" dev "$WIRE_IN_DEV"
  ip -n "$VT_RECEIVER_NS" addr add "$prefix.6" peer "$prefix.5" dev eth0
  # A burst of cross traffic must wait in the link's queue, not be dropped
  # by the device's own.
  ip -n "$VT_ROUTER_NS" link set "$WIRE_IN_DEV" txqueuelen 10000 up
  ip -n "$VT_RECEIVER_NS" link set eth0 txqueuelen 10000 up
}

cmd_up() {
  local name=${1:-}
  [[ -n $name ]] || usage
  shift
  local rate="" first_hop="" cross=0 cross_seconds=$DEFAULT_CROSS_SECONDS loss=0
  local queue=$DEFAULT_QUEUE_BYTES burst="" link=wire wire_bin="" wire="" on_ms=0 delay=0
  while (($#)); do
    case $1 in
      --rate) rate=${2:-}; shift 2 || usage ;;
      --first-hop) first_hop=${2:-}; shift 2 || usage ;;
      --cross) cross=${2:-}; shift 2 || usage ;;
      --cross-time) cross_seconds=${2:-}; shift 2 || usage ;;
      --loss) loss=${2:-}; shift 2 || usage ;;
      --queue) queue=${2:-}; shift 2 || usage ;;
      --burst) burst=${2:-}; shift 2 || usage ;;
      --link) link=${2:-}; shift 2 || usage ;;
      --wire-bin) wire_bin=${2:-}; shift 2 || usage ;;
      --cross-on-ms) on_ms=${2:-}; shift 2 || usage ;;
      --delay) delay=${2:-}; shift 2 || usage ;;
      *) die "up: unknown option '$1'" ;;
    esac
  done
  check_name "$name"
  [[ -n $rate ]] || die "up: --rate is required"
  check_number "$rate" --rate
  [[ -z $first_hop ]] || check_number "$first_hop" --first-hop
  check_number "$cross" --cross
  check_number "$loss" --loss
  [[ $cross_seconds =~ ^[1-9][0-9]*$ ]] || die "--cross-time: '$cross_seconds' is not a whole number of seconds"
  [[ $queue =~ ^[1-9][0-9]*$ ]] || die "--queue: '$queue' is not a byte count"
  [[ -z $burst || $burst =~ ^[1-9][0-9]*$ ]] || die "--burst: '$burst' is not a byte count"
  awk -v r="$rate" 'BEGIN { exit !(r > 0) }' || die "--rate must be above 0"
  awk -v l="$cross" 'BEGIN { exit !(l < 100) }' || die "--cross must be below 100"
  awk -v p="$loss" 'BEGIN { exit !(p <= 100) }' || die "--loss must be at most 100"
  check_number "$on_ms" --cross-on-ms
  [[ $link == wire || $link == htb ]] || die "--link: '$link' is neither wire nor htb"
  check_number "$delay" --delay
  awk -v d="$delay" 'BEGIN { exit !(d <= 10000) }' || die "--delay must be at most 10000 ms"
  # This kernel has no netem: the delay comes from the wire program.
  [[ $link == wire ]] || awk -v d="$delay" 'BEGIN { exit !(d == 0) }' ||
    die "--delay needs the wire (--link wire)"
  wire=$(find_wire "$wire_bin")
  [[ -n $wire || $link == htb ]] ||
    die "no vantorel_wire program${wire_bin:+ at '$wire_bin'} (build the tree, give --wire-bin, or use --link htb)"
  if [[ -z $wire ]] && awk -v l="$cross" 'BEGIN { exit !(l > 0) }'; then
    die "cross traffic needs vantorel_cross from the build tree (or give --wire-bin)"
  fi
  ensure_tools

  local dir prefix
  dir=$(state_dir "$name")
  mkdir -p "$STATE_ROOT"
  exec 9>"$STATE_ROOT/.lock"
  flock 9
  [[ ! -e $dir ]] || die "path '$name' exists already ('$prog down $name' first)"
  prefix=$(alloc_subnet "$name")
  mkdir -p "$dir"
  cat >"$dir/env" <<EOF
VT_NAME=$name
VT_PREFIX=$prefix
VT_RATE_MBPS=$rate
VT_FIRST_HOP_MBPS=$first_hop
VT_CROSS_LOAD=$cross
VT_LOSS_PERCENT=$loss
VT_SENDER_NS=$(ns_of "$name" sender)
VT_ROUTER_NS=$(ns_of "$name" router)
VT_RECEIVER_NS=$(ns_of "$name" receiver)
VT_CROSS_NS=$(ns_of "$name" cross)
VT_SENDER_ADDR=$prefix.1
VT_RECEIVER_ADDR=$prefix.6
VT_CROSS_ADDR=$prefix.9
VT_RECEIVER_DEV=eth0
VT_LINK=$link
VT_CROSS_BIN=${wire:+$(dirname "$wire")/vantorel_cross}
VT_CROSS_ON_MS=$on_ms
VT_DELAY_MS=$delay
VT_RECEIVER_L2_BYTES=$([[ $link == wire ]] && echo 0 || echo 14)
EOF
  flock -u 9
  exec 9>&-
  # From here a failure, or Ctrl-C, takes down what was built so far.
  trap 'trap - EXIT; teardown "$name"; exit 255' EXIT
  trap 'exit 130' INT TERM HUP
  load_state "$name"

  local ns
  for ns in "$VT_SENDER_NS" "$VT_ROUTER_NS" "$VT_RECEIVER_NS" "$VT_CROSS_NS"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    # IPv6 chatter (router solicitations, MLD) must not queue among probes.
    nsx "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  done
  nsx "$VT_ROUTER_NS" sysctl -qw net.ipv4.ip_forward=1

  link_pair "$VT_SENDER_NS" eth0 "$prefix.1" "$VT_ROUTER_NS" to_snd "$prefix.2"
  link_pair "$VT_CROSS_NS" eth0 "$prefix.9" "$VT_ROUTER_NS" to_x "$prefix.10"
  if [[ $link == wire ]]; then
    start_wire "$dir" "$wire" "$rate" "$queue" "$prefix" "$delay"
  else
    link_pair "$VT_ROUTER_NS" to_rcv "$prefix.5" "$VT_RECEIVER_NS" eth0 "$prefix.6"
    steer_rx "$VT_RECEIVER_NS" eth0 "$(steer_cpu "$prefix")"
    shape "$VT_ROUTER_NS" to_rcv "$rate" "$queue" "$burst"
  fi
  ip -n "$VT_SENDER_NS" route add default via "$prefix.2"
  ip -n "$VT_RECEIVER_NS" route add default via "$prefix.5"
  ip -n "$VT_CROSS_NS" route add default via "$prefix.10"
  if [[ -n $first_hop ]]; then
    shape "$VT_SENDER_NS" eth0 "$first_hop" "$queue"
  fi
  router_filter "$VT_ROUTER_NS" "$loss"
  if awk -v l="$cross" 'BEGIN { exit !(l > 0) }'; then
    start_cross "$dir" "$rate" "$cross" "$cross_seconds" "$on_ms"
  fi
  trap - EXIT INT TERM HUP
  echo "$prog: path $name up: $VT_SENDER_ADDR -> $VT_RECEIVER_ADDR, bottleneck $rate Mbit/s ($link)${first_hop:+, first hop $first_hop Mbit/s}, delay ${delay} ms each way, cross ${cross}%, loss ${loss}%" >&2
}

# Ends the processes that this script started or that run inside the path's
# namespaces (each by its pid), then deletes the namespaces, which deletes the
# veths with them. Tolerates a half-built path.
teardown() {
  local name=$1 dir ns pid role
  dir=$(state_dir "$name")
  if [[ -f $dir/pids ]]; then
    while read -r pid; do
      kill "$pid" 2>/dev/null || true
    done <"$dir/pids"
  fi
  for role in sender router receiver cross; do
    ns=$(ns_of "$name" "$role")
    [[ -e /run/netns/$ns ]] || continue
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      kill "$pid" 2>/dev/null || true
    done
  done
  for role in sender router receiver cross; do
    ns=$(ns_of "$name" "$role")
    [[ -e /run/netns/$ns ]] || continue
    # A killed process may take a moment to leave; a leftover is forced out.
    local i
    for ((i = 0; i < 40; i++)); do
      [[ -z $(ip netns pids "$ns" 2>/dev/null) ]] && break
      sleep 0.05
    done
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      kill -KILL "$pid" 2>/dev/null || true
    done
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "$dir"
}

cmd_down() {
  local name=${1:-}
  [[ -n $name ]] || usage
  check_name "$name"
  need_root
  [[ -d $(state_dir "$name") ]] || [[ -e /run/netns/$(ns_of "$name" sender) ]] ||
    die "no path named '$name'"
  teardown "$name"
}

cmd_exec() {
  local name=${1:-} role=${2:-}
  [[ -n $name && -n $role && $# -ge 3 ]] || usage
  shift 2
  load_state "$name"
  local ns
  ns=$(ns_of "$name" "$role")
  exec ip netns exec "$ns" "$@"
}

cmd_cross() {
  local name=${1:-} load=${2:-} seconds=${3:-$DEFAULT_CROSS_SECONDS}
  [[ -n $name && -n $load ]] || usage
  check_number "$load" cross
  [[ $seconds =~ ^[1-9][0-9]*$ ]] || die "cross: '$seconds' is not a whole number of seconds"
  awk -v l="$load" 'BEGIN { exit !(l > 0 && l < 100) }' || die "cross: load must be above 0 and below 100"
  load_state "$name"
  ensure_tools
  [[ $VT_CROSS_LOAD == 0 ]] || die "cross: path '$name' carries cross traffic already"
  start_cross "$(state_dir "$name")" "$VT_RATE_MBPS" "$load" "$seconds" "${VT_CROSS_ON_MS:-0}"
  sed -i "s/^VT_CROSS_LOAD=.*/VT_CROSS_LOAD=$load/" "$(state_dir "$name")/env"
}

cmd_env() {
  [[ -n ${1:-} ]] || usage
  load_state "$1"
  cat "$(state_dir "$1")/env"
}

# Counter value from the router's probe counter: bytes or packets.
probe_counter() {
  nsx "$VT_ROUTER_NS" nft list counter ip vantorel probes |
    awk -v what="$1" '{ for (i = 1; i < NF; i++) if ($i == what) print $(i + 1) }'
}

cmd_stats() {
  [[ -n ${1:-} ]] || usage
  load_state "$1"
  local sys=/sys/class/net/$VT_RECEIVER_DEV/statistics
  echo "probe_packets=$(probe_counter packets)"
  echo "probe_bytes=$(probe_counter bytes)"
  echo "receiver_rx_packets=$(nsx "$VT_RECEIVER_NS" cat "$sys/rx_packets")"
  echo "receiver_rx_bytes=$(nsx "$VT_RECEIVER_NS" cat "$sys/rx_bytes")"
}

rx_counters() {
  local sys=/sys/class/net/$VT_RECEIVER_DEV/statistics
  nsx "$VT_RECEIVER_NS" sh -c "cat $sys/rx_bytes $sys/rx_packets" | tr '\n' ' '
  date +%s%N
}

# Offers twice the bottleneck rate from the sender and counts the IP bytes
# that reach the receiver in the middle of the flow, away from its start-up.
# One iperf3 process cannot offer much above 1 Gbit/s, so fast paths get
# several.
cmd_measure() {
  local name=${1:-} seconds=${2:-2}
  [[ -n $name ]] || usage
  [[ $seconds =~ ^[1-9][0-9]*$ ]] || die "measure: '$seconds' is not a whole number of seconds"
  load_state "$name"
  ensure_tools
  local dir offered before after flows i port clients=()
  dir=$(state_dir "$name")
  flows=$(awk -v r="$VT_RATE_MBPS" 'BEGIN { n = int(r / 300) + 1; if (n > 4) n = 4; print n }')
  offered=$(awk -v r="$VT_RATE_MBPS" -v n="$flows" 'BEGIN { printf "%.3f", r * 2 / n }')
  for ((i = 0; i < flows; i++)); do
    port=$((MEASURE_PORT + i))
    spawn "$dir" "measure-server$i" "$VT_RECEIVER_NS" iperf3 -s -p "$port" -1
    wait_listen "$VT_RECEIVER_NS" "$port" || die "measure: iperf3 server did not start"
  done
  for ((i = 0; i < flows; i++)); do
    nsx "$VT_SENDER_NS" iperf3 -c "$VT_RECEIVER_ADDR" -p $((MEASURE_PORT + i)) -u -l 1472 \
      -b "${offered}M" -t $((seconds + 2)) >"$dir/measure-client$i.log" 2>&1 &
    clients+=($!)
  done
  sleep 1
  before=$(rx_counters)
  sleep "$seconds"
  after=$(rx_counters)
  for i in "${clients[@]}"; do
    wait "$i" || true
  done
  awk -v b="$before" -v a="$after" -v l2="${VT_RECEIVER_L2_BYTES:-14}" 'BEGIN {
    split(b, x, " "); split(a, y, " ")
    bytes = (y[1] - x[1]) - l2 * (y[2] - x[2])
    printf "%.2f\n", bytes * 8 / ((y[3] - x[3]) / 1000)
  }'
}

cmd_list() {
  local f
  for f in "$STATE_ROOT"/*/env; do
    [[ -f $f ]] || continue
    (
      # shellcheck source=/dev/null
      source "$f"
      echo "$VT_NAME $VT_PREFIX.0/24 rate=$VT_RATE_MBPS link=${VT_LINK:-htb} cross=$VT_CROSS_LOAD loss=$VT_LOSS_PERCENT delay=${VT_DELAY_MS:-0}"
    )
  done
}

cmd_run() {
  local name=${1:-}
  [[ -n $name ]] || usage
  shift
  local up_args=()
  while (($#)) && [[ $1 != -- ]]; do
    up_args+=("$1")
    shift
  done
  (($# >= 2)) || die "run: expected '-- CMD [ARGS...]'"
  shift
  check_name "$name"
  need_root
  # cmd_up takes down a half-built path itself; from then on the path comes
  # down however the command ends: status, error or signal.
  cmd_up "$name" "${up_args[@]}"
  trap 'teardown "$name"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
  load_state "$name"
  local rc=0
  (
    set -a
    # shellcheck source=/dev/null
    source "$(state_dir "$name")/env"
    set +a
    exec "$@"
  ) || rc=$?
  exit "$rc"
}

main() {
  local cmd=${1:-}
  (($#)) && shift
  case $cmd in
    up) need_root; cmd_up "$@" ;;
    down) cmd_down "$@" ;;
    exec) need_root; cmd_exec "$@" ;;
    cross) need_root; cmd_cross "$@" ;;
    env) cmd_env "$@" ;;
    stats) need_root; cmd_stats "$@" ;;
    measure) need_root; cmd_measure "$@" ;;
    list) cmd_list ;;
    run) cmd_run "$@" ;;
    -h | --help | help) usage ;;
    *) usage ;;
  esac
}

main "$@"
