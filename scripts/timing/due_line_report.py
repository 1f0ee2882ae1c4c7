#!/usr/bin/env python3
"""due_line_report.py LINE [RATE]: sets the due notes' time line that due_line_replay wrote
against the cycles' real starts. Between xruns the cycles of JACK's dummy backend are exactly a
nominal period apart, so a stretch's real starts are the second-least of its callbacks' times
less their frames' distance. For each stretch of half a second or more (without its first 32
cycles, where a step is being measured): the line's distance from a straight line (p99), its
spread, and its distance from the real starts, in frames. And over those first 32 cycles after
each xrun, the cycles on which due notes are placed while the step is measured: the line's
distance from the stretch's real starts, the largest and the median of each xrun's largest, from
the third cycle on and from the sixth (after the line's first measure of the step)."""
import sys

import numpy as np


def main():
    rate = float(sys.argv[2]) if len(sys.argv) > 2 else 44100.0
    rows = np.loadtxt(sys.argv[1], dtype=np.float64, ndmin=2)
    first, frames, steady, _start, line, xruns, jumps = rows.T
    frame_ns = 1e9 / rate
    cut = np.flatnonzero((np.diff(xruns) != 0) | (np.diff(first) != frames[:-1])) + 1
    worst_fit = worst_spread = worst_off = 0.0
    stretches = 0
    after_xrun = []
    for whole in np.split(np.arange(first.size), cut):
        stretch = whole[32:]
        if stretch.size == 0 or (first[stretch[-1]] - first[stretch[0]]) < rate / 2:
            continue
        stretches += 1
        k = (first[stretch] - first[stretch[0]]) * frame_ns
        edge = np.partition(steady[stretch] - k, 1)[1]
        real = edge + k
        off = (line[stretch] - real) / frame_ns
        if whole[0] > 0:
            # The first two cycles after the step are the dummy backend's catch-up, run before
            # its clock's new start: no grid of their own.
            # The line moves on a first measure of the step after its fourth callback.
            farthest = []
            for early in (whole[2:32], whole[5:32]):
                real_early = edge + (first[early] - first[stretch[0]]) * frame_ns
                farthest.append(float(np.abs(line[early] - real_early).max()) / frame_ns)
            after_xrun.append(farthest)
        x = k / 1e9
        fit = np.polyval(np.polyfit(x, off, 1), x)
        worst_fit = max(worst_fit, float(np.percentile(np.abs(off - fit), 99)))
        worst_spread = max(worst_spread, float(off.max() - off.min()))
        worst_off = max(worst_off, float(np.abs(off).max()))
    print(f"xruns {int(xruns[-1] - xruns[0])}; stretches {stretches}; "
          f"worst p99 distance from a straight line {worst_fit:.1f} frames; "
          f"worst spread {worst_spread:.1f}; farthest from the real starts {worst_off:.1f}; "
          f"the line's moves {int(jumps[-1])}")
    if after_xrun:
        from_third, from_sixth = np.array(after_xrun).T
        print(f"while a step is measured (the 32 cycles after each of {len(after_xrun)} xruns), "
              f"farthest from the real starts, frames: from the third cycle on "
              f"{from_third.max():.1f} (median of each xrun's farthest "
              f"{float(np.median(from_third)):.1f}), from the sixth on {from_sixth.max():.1f} "
              f"({float(np.median(from_sixth)):.1f})")


if __name__ == "__main__":
    main()
