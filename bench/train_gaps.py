#!/usr/bin/env python3
"""Packet gaps of the probe trains in a capture (tcpdump -w, snap length 64
is enough) taken on an emulated path.

Usage: train_gaps.py RECEIVER.pcap [ROUTER_IN.pcap]   gaps per train length
       train_gaps.py --order FILE.pcap                 order of each train

Trains are told apart by the transmission sequence in each probe (every
repetition of a lost train has its own). For each train length the script
prints the median gap between packets 0 and 1, 1 and 2 and the later ones at
the receiver, the median rate over packets 1..N (what the receiver computes,
but from the capture's nanosecond stamps), and, given the router's capture,
how far apart the sender's packets reached the router.
"""
import statistics
import struct
import sys

INDEX_AT, SEQ_AT, ID_AT = 0, 8, 16  # offsets in the probe payload


def read(path):
    data = open(path, 'rb').read()
    nano = struct.unpack('<I', data[:4])[0] == 0xa1b23c4d
    link = struct.unpack('<I', data[20:24])[0]
    at, out = 24, []
    while at + 16 <= len(data):
        sec, frac, caplen, wirelen = struct.unpack('<IIII', data[at:at + 16])
        at += 16
        p = data[at:at + caplen]
        at += caplen
        if link == 1:
            p = p[14:]
        udp = p[(p[0] & 15) * 4 + 8:]
        idx, = struct.unpack('>I', udp[INDEX_AT:INDEX_AT + 4])
        seq, = struct.unpack('>I', udp[SEQ_AT:SEQ_AT + 4])
        tid, = struct.unpack('>I', udp[ID_AT:ID_AT + 4])
        out.append((sec + frac / (1e9 if nano else 1e6), tid, seq, idx, wirelen))
    return out


def trains(path):
    by_seq = {}
    for t, tid, seq, idx, wirelen in read(path):
        by_seq.setdefault(seq, []).append((idx, t, wirelen, tid))
    return by_seq


def order(path):
    for seq, pkts in trains(path).items():
        idxs = [p[0] for p in pkts]
        state = 'in order' if idxs == sorted(idxs) else 'REORDERED ' + str(idxs)
        print('seq %d id %d packets %d %s' % (seq, pkts[0][3], len(pkts), state))


def gaps(rcv_path, rtr_path=None):
    rcv = trains(rcv_path)
    rtr = trains(rtr_path) if rtr_path else {}
    by_len = {}
    for seq, pkts in rcv.items():
        pkts.sort()
        n = len(pkts) - 1
        if n < 2 or [p[0] for p in pkts] != list(range(n + 1)):
            continue
        t = [p[1] for p in pkts]
        g = [(t[i + 1] - t[i]) * 1e6 for i in range(n)]
        bits = (pkts[0][2] - 14) * 8  # IP bytes, as the receiver counts
        rate = (n - 1) * bits / ((t[n] - t[1]) * 1e6)
        ingress = None
        if len(rtr.get(seq, [])) == n + 1:
            r = sorted(p[1] for p in rtr[seq])
            ingress = (r[-1] - r[0]) * 1e6 / n
        by_len.setdefault(n, []).append((g, rate, ingress))
    med = statistics.median
    print('N  trains  gap0-1us  gap1-2us  later-median-us  later-mean-us  '
          'rate1..N-Mbit/s  router-in-spacing-us')
    for n in sorted(by_len):
        rows = by_len[n]
        later = [x for r in rows for x in r[0][2:]]
        ing = [r[2] for r in rows if r[2] is not None]
        print('%-3d %-7d %-9.1f %-9.1f %-16s %-14s %-16.0f %s' % (
            n, len(rows), med(r[0][0] for r in rows), med(r[0][1] for r in rows),
            '%.1f' % med(later) if later else '-',
            '%.1f' % statistics.mean(later) if later else '-',
            med(r[1] for r in rows), '%.1f' % med(ing) if ing else '-'))


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == '--order':
        order(sys.argv[2])
    elif len(sys.argv) in (2, 3):
        gaps(*sys.argv[1:])
    else:
        sys.exit(__doc__)
