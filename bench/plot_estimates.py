#!/usr/bin/env python3
"""Estimate against configured rate, as an SVG, from tables that
tools/bench.sh wrote.

Usage: plot_estimates.py OUT.svg TABLE.md...

Left: the idle runs, each estimated range as a bar at its configured rate,
both axes logarithmic, on the line estimate = rate. Right: every run
under cross traffic or probe loss, its range in percent of the configured
rate, one row each, with the midpoint's error written beside it.
"""
import math
import sys


def rows(path):
    head = None
    for line in open(path):
        if not line.startswith('|'):
            continue
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if head is None:
            head = cells
            continue
        if set(cells[0]) <= set('-:'):
            continue
        yield dict(zip(head, cells))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    idle, other = [], []
    for path in sys.argv[2:]:
        for r in rows(path):
            try:
                rate = float(r['rate Mbit/s'])
                low = float(r['low Mbit/s'])
                high = float(r['high Mbit/s'])
            except (KeyError, ValueError):
                continue
            load = float(r.get('cross %', '0') or 0)
            loss = float(r.get('loss %', '0') or 0)
            if load == 0 and loss == 0:
                idle.append((rate, low, high, r['mode']))
            else:
                what = ('%g%% cross, %s' % (load, r['mode'])) if load else ('%g%% loss, %s' % (loss, r['mode']))
                other.append((rate, low, high, what))
    w, h, m = 1040, 460, 60
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="12">' % (w, h),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="26" font-size="15">vantorel across the store-and-forward '
           'wire: estimate against configured rate</text>' % m]
    # Left panel: log-log.
    px0, px1, py0, py1 = m, 440, 60, h - m
    lo, hi = 5.0, 2000.0

    def x(v):
        return px0 + (math.log10(v) - math.log10(lo)) / (math.log10(hi) - math.log10(lo)) * (px1 - px0)

    def y(v):
        return py1 - (math.log10(v) - math.log10(lo)) / (math.log10(hi) - math.log10(lo)) * (py1 - py0)

    for v in (10, 100, 1000):
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#ddd"/>' % (x(v), py0, x(v), py1))
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' % (px0, y(v), px1, y(v)))
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%d</text>' % (x(v), py1 + 16, v))
        out.append('<text x="%d" y="%.1f" text-anchor="end">%d</text>' % (px0 - 6, y(v) + 4, v))
    out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#888" stroke-dasharray="4 3"/>'
               % (x(lo), y(lo), x(hi), y(hi)))
    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="black"/>'
               % (px0, py0, px1 - px0, py1 - py0))
    out.append('<text x="%d" y="%d" text-anchor="middle">configured rate, Mbit/s (idle, %s)</text>'
               % ((px0 + px1) / 2, py1 + 34, '/'.join(sorted({i[3] for i in idle})) or 'none'))
    out.append('<text x="16" y="%d" transform="rotate(-90 16 %d)" text-anchor="middle">'
               'estimated range, Mbit/s</text>' % ((py0 + py1) / 2, (py0 + py1) / 2))
    for rate, low, high, _ in idle:
        mid = (low + high) / 2
        out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#1f77b4" stroke-width="4"/>'
                   % (x(rate), y(low), x(rate), min(y(high), y(low) - 2)))
        out.append('<circle cx="%.1f" cy="%.1f" r="3" fill="#1f77b4"/>' % (x(rate), y(mid)))
        left = rate > 300
        out.append('<text x="%.1f" y="%.1f" fill="#1f77b4" text-anchor="%s">%g: %g..%g (%+.1f%%)</text>'
                   % (x(rate) + (-8 if left else 8), y(mid) + (4 if left else 16),
                      'end' if left else 'start', rate, low, high, (mid - rate) / rate * 100))
    # Right panel: percent of the rate, one row per run.
    qx0, qx1 = 660, w - 30
    elo, ehi = -25.0, 10.0

    def e(v):
        return qx0 + (v - elo) / (ehi - elo) * (qx1 - qx0)

    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="black"/>'
               % (qx0, py0, qx1 - qx0, py1 - py0))
    for v in (-20, -10, 0, 10):
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="%s"/>'
                   % (e(v), py0, e(v), py1, '#888' if v == 0 else '#ddd'))
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%+d%%</text>' % (e(v), py1 + 16, v))
    out.append('<text x="%d" y="%d" text-anchor="middle">estimated range against the '
               'configured rate</text>' % ((qx0 + qx1) / 2, py1 + 34))
    step = (py1 - py0) / (len(other) + 1) if other else 0
    for i, (rate, low, high, what) in enumerate(other):
        ry = py0 + step * (i + 1)
        a, b = (low - rate) / rate * 100, (high - rate) / rate * 100
        colour = '#d62728' if 'quick' in what and 'cross' in what else '#2ca02c'
        out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="%s" stroke-width="6"/>'
                   % (e(a), ry, max(e(b), e(a) + 2), ry, colour))
        out.append('<text x="%.1f" y="%.1f" text-anchor="end">%g Mbit/s, %s</text>'
                   % (qx0 - 6, ry + 4, rate, what))
        out.append('<text x="%.1f" y="%.1f" fill="%s">%+.1f%%</text>'
                   % (max(e(b), e(a) + 2) + 6, ry + 4, colour, (a + b) / 2))
    out.append('</svg>')
    open(sys.argv[1], 'w').write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
