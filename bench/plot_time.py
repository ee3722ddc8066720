#!/usr/bin/env python3
"""Error and range against wall time, as an SVG, from tables that
tools/bench.sh wrote (tools/bench_time.sh makes them).

Usage: plot_time.py OUT.svg TABLE.md...

One panel per path (rate, cross traffic, delay): each run's estimated
range in percent of the configured rate, as a bar at its wall time (log
axis), its midpoint a dot, its mode (t10 ... full) and average probe load
written beside it. Runs without an estimate are left out.
"""
import math
import sys

from plot_estimates import rows


def number(r, key, default=None):
    try:
        return float(r.get(key, ''))
    except ValueError:
        return default


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    paths = {}
    for table in sys.argv[2:]:
        for r in rows(table):
            rate, low, high = number(r, 'rate Mbit/s'), number(r, 'low Mbit/s'), number(r, 'high Mbit/s')
            wall = number(r, 'wall s')
            if None in (rate, low, high, wall) or wall <= 0:
                continue
            key = (rate, number(r, 'cross %', 0.0), number(r, 'delay ms', 0.0))
            paths.setdefault(key, []).append(
                (wall, (low - rate) / rate * 100, (high - rate) / rate * 100,
                 r.get('mode', ''), r.get('load %', '-')))
    keys = sorted(paths)
    pw, ph, m, top = 460, 230, 60, 50
    cols = 2
    nrows = max(1, (len(keys) + cols - 1) // cols)
    w, h = cols * (pw + m) + m, top + nrows * (ph + m)
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="11">' % (w, h),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="26" font-size="15">vantorel: estimated range against the '
           'run\'s wall time</text>' % m]
    tlo, thi, elo, ehi = 5.0, 2000.0, -10.0, 6.0
    for n, key in enumerate(keys):
        x0 = m + (n % cols) * (pw + m)
        y0 = top + (n // cols) * (ph + m)

        def x(v):
            v = min(max(v, tlo), thi)
            return x0 + (math.log10(v) - math.log10(tlo)) / (math.log10(thi) - math.log10(tlo)) * pw

        def y(v):
            v = min(max(v, elo), ehi)
            return y0 + ph - (v - elo) / (ehi - elo) * ph

        rate, cross, delay = key
        out.append('<text x="%d" y="%d" font-size="13">%g Mbit/s, %g%% cross%s</text>'
                   % (x0, y0 - 8, rate, cross, ', RTT %g ms' % (2 * delay) if delay else ''))
        out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="black"/>'
                   % (x0, y0, pw, ph))
        for v in (-10, -5, -2, 0, 2, 5):
            out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="%s"/>'
                       % (x0, y(v), x0 + pw, y(v), '#888' if v == 0 else '#eee'))
            out.append('<text x="%d" y="%.1f" text-anchor="end">%+d%%</text>' % (x0 - 4, y(v) + 4, v))
        for v in (10, 30, 60, 120, 300, 1000):
            out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#eee"/>'
                       % (x(v), y0, x(v), y0 + ph))
            out.append('<text x="%.1f" y="%d" text-anchor="middle">%d s</text>' % (x(v), y0 + ph + 14, v))
        for wall, a, b, mode, load in sorted(paths[key]):
            colour = '#2ca02c' if a <= 0 <= b else '#d62728'
            out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="%s" stroke-width="5"/>'
                       % (x(wall), y(a), x(wall), min(y(b), y(a) - 2), colour))
            out.append('<circle cx="%.1f" cy="%.1f" r="2.5" fill="black"/>' % (x(wall), y((a + b) / 2)))
            out.append('<text x="%.1f" y="%.1f">%s %+.1f%%, load %s%%</text>'
                       % (x(wall) + 5, y(b) - 4, mode, (a + b) / 2, load))
    out.append('</svg>')
    open(sys.argv[1], 'w').write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
