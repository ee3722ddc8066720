# Sourced by the test scripts that run vantorel_snd and vantorel_rcv
# together over the loopback of a network namespace of their own
# (tests/netns_run.sh).

# shape_loopback: the sender's probes leave this namespace's loopback
# through a 100 Mbit/s htb class. Back-to-back probes over bare loopback
# carry no capacity: on a busy host (or under a sanitizer) their dispersion
# falls below three receive latencies and a run ends with too few
# estimates. TCP (the control connection) and the receiver's latency probes
# (from its own port 48698) pass unshaped, over IPv4 and IPv6 alike.
# Returns non-zero when tc refuses. Only in a namespace of the test's own,
# never on the host's loopback.
shape_loopback() {
  tc qdisc replace dev lo root handle 1: htb default 10 &&
    tc class add dev lo parent 1: classid 1:10 htb rate 100mbit burst 1600 cburst 1600 &&
    tc class add dev lo parent 1: classid 1:20 htb rate 10gbit &&
    tc filter add dev lo parent 1: protocol ip u32 match ip protocol 6 0xff flowid 1:20 &&
    tc filter add dev lo parent 1: protocol ip u32 match ip sport 48698 0xffff flowid 1:20 &&
    tc filter add dev lo parent 1: protocol ipv6 u32 match ip6 protocol 6 0xff flowid 1:20 &&
    tc filter add dev lo parent 1: protocol ipv6 u32 match ip6 sport 48698 0xffff flowid 1:20
}
