"""What measure-timing makes of a recording: the recorder's blocks put back on their frames,
the onsets of clicks, their deviation from a fitted grid, and the time of a frame on JACK's
clock. numpy only, so that `measure-timing --self-test` runs without JACK or a display."""

import numpy as np

# A click is at least this loud against the loudest frame of the recording, and follows at
# least this many quiet frames (the clicks of the songs come 125 ms or more apart).
THRESHOLD = 0.25
QUIET_FRAMES = 1000


def place_blocks(frames, blocks, n):
    """The recording as one array from the first block's frame on, and its first frame.

    `frames` holds the frame time JACK gave each block. A client that runs late in JACK's
    asynchronous mode can read the next cycle's frame time: the block then looks one period
    ahead and the next one repeats its time. Such a block belongs right after its predecessor;
    a real gap (a cycle the recorder missed) is left silent."""
    if not blocks:
        return np.zeros(0, dtype=np.float32), 0
    placed = [int(frames[0])]
    for i in range(1, len(frames)):
        expected = placed[-1] + n
        seen = int(frames[i])
        later = int(frames[i + 1]) if i + 1 < len(frames) else None
        if seen > expected and (later is None or later >= seen + n):
            placed.append(seen)  # a gap
        else:
            placed.append(expected)
    start = placed[0]
    out = np.zeros(placed[-1] + n - start, dtype=np.float32)
    for frame, block in zip(placed, blocks):
        out[frame - start:frame - start + len(block)] = block
    return out, start


def onsets(signal):
    """The frame of each click: the first frame above the threshold after a quiet stretch."""
    level = np.abs(np.asarray(signal, dtype=np.float64))
    if level.size == 0 or level.max() == 0:
        return np.zeros(0, dtype=np.int64)
    loud = np.flatnonzero(level > THRESHOLD * level.max())
    keep = np.concatenate(([True], np.diff(loud) > QUIET_FRAMES))
    return loud[keep]


def grid_fit(found):
    """The least-squares line of onset frame against click number: (offset, period in
    frames). Clicks are numbered by the gaps between neighbours, so a missing click (a dropped
    cycle) keeps the numbering of the others and the period need not be known: the song
    clock's tick rate makes it a little longer than 125 ms."""
    found = np.asarray(found, dtype=np.float64)
    if found.size < 3:
        return None
    gaps = np.diff(found)
    steps = np.maximum(1, np.rint(gaps / np.median(gaps)))
    index = np.concatenate(([0.0], np.cumsum(steps)))
    period, offset = np.polyfit(index, found, 1)
    return offset, period


def off_grid(frames, line):
    """How far each frame lies from the nearest line of the grid, in frames."""
    offset, period = line
    frames = np.asarray(frames, dtype=np.float64)
    return frames - (offset + period * np.rint((frames - offset) / period))


def between_steps(found, period, split=8.0):
    """How far each click lies from its own stretch's grid, where a stretch ends at a gap that
    differs from a whole number of periods by more than `split` frames: the step of a device
    that lost time (a late cycle of JACK's dummy backend). The stretches share one period,
    fitted on the clicks' distances within them (the whole grid's period is pulled off by the
    steps), and each fits its own offset, so the figure is the placement between the steps.
    Answers the deviations and the number of steps."""
    found = np.asarray(found, dtype=np.float64)
    if found.size < 2:
        return np.zeros(0), 0
    gaps = np.diff(found)
    # The steps pull the whole grid's period off too: the clicks' own distances tell it.
    period = float(np.median(gaps / np.maximum(1, np.rint(gaps / period))))
    count = np.maximum(1, np.rint(gaps / period))
    cut = np.flatnonzero(np.abs(gaps - count * period) > split) + 1
    stretches = []
    for stretch in np.split(np.arange(found.size), cut):
        if stretch.size < 2:
            continue
        index = np.concatenate(([0.0], np.cumsum(count[stretch[:-1]])))
        stretches.append((index - index.mean(), found[stretch] - found[stretch].mean()))
    if not stretches:
        return np.zeros(0), int(cut.size)
    spread = sum(float(np.dot(i, i)) for i, _ in stretches)
    shared = sum(float(np.dot(i, f)) for i, f in stretches) / spread if spread > 0 else period
    out = [f - shared * i for i, f in stretches]
    return np.concatenate(out), int(cut.size)


def summary(values, percentile):
    """Median, the given percentile and maximum of the absolute values, and their count."""
    values = np.abs(np.asarray(values, dtype=np.float64))
    if values.size == 0:
        return None
    return (float(np.median(values)), float(np.percentile(values, percentile)),
            float(values.max()), int(values.size))


def frame_times(cycles, frame):
    """The time in microseconds of JACK's clock at `frame`, from the cycles the recorder saw:
    (first frame, its time, the next cycle's time) each, as jack_get_cycle_times gives them,
    sorted by frame. Frames inside a cycle are spaced evenly across it."""
    starts = np.array([c[0] for c in cycles], dtype=np.int64)
    k = np.searchsorted(starts, frame, side="right") - 1
    if k < 0:
        return None
    first, usecs, next_usecs, n = cycles[k][:4]
    return usecs + (frame - first) * (next_usecs - usecs) / n


def cycle_starts(cycles, rate, window=64):
    """When each cycle really began, from the moments the recorder's callback ran: (first
    frame, its start in microseconds, frames) for each of `cycles` (first frame, JACK's time,
    the next cycle's time, frames, the callback's moment). JACK's own times are its
    delay-locked loop's view, which after an xrun (the dummy backend restarts its clock later)
    runs tens of milliseconds off the cycles for seconds. A callback comes late, never early, so
    the start is the lower edge of the callbacks from this cycle on over `window` cycles, each
    moved back by its frames' distance at the nominal rate: a device that lost time at an xrun
    (its later cycles later) does not pull the cycles before it. The edge is the second-least
    callback: the dummy backend runs the cycle after a late one at once, before its clock's new
    start."""
    first = np.array([c[0] for c in cycles], dtype=np.float64)
    woke = np.array([c[4] for c in cycles], dtype=np.float64)
    frame_us = 1e6 / rate
    line = woke - first * frame_us
    padded = np.concatenate([line, np.full(window - 1, np.inf)])
    windows = np.lib.stride_tricks.sliding_window_view(padded, window)
    edge = np.partition(windows, 1, axis=1)[:, 1]
    edge = np.where(np.isinf(edge), windows.min(axis=1), edge)
    return [(int(f), e + f * frame_us, c[3]) for f, e, c in zip(first, edge, cycles)]


def start_times(starts, frame, rate):
    """The time in microseconds at `frame` from cycle_starts' (first frame, start, frames),
    sorted by frame, at the nominal rate; None before the first cycle."""
    firsts = np.array([s[0] for s in starts], dtype=np.int64)
    k = np.searchsorted(firsts, frame, side="right") - 1
    if k < 0:
        return None
    first, start, _ = starts[k]
    return start + (frame - first) * 1e6 / rate


def device_frames(found, starts, rate):
    """Each frame of `found` at its time on the device's clock, in frames: the cycles' real
    starts (cycle_starts) at the nominal rate. A device that loses time at an xrun (the dummy
    backend's clock starts again later) plays its later frames later by as much, as a sound card
    does after one; the recording's frames close up over the gap, this clock does not. Frames
    before the first cycle are left out."""
    times = (start_times(starts, f, rate) for f in found)
    return np.array([t * rate / 1e6 for t in times if t is not None], dtype=np.float64)


def first_after(times, moments, window):
    """For each moment, the first of `times` at or after it and within `window`, minus the
    moment (None where there is none)."""
    times = np.sort(np.asarray(times, dtype=np.float64))
    out = []
    for m in moments:
        k = np.searchsorted(times, m, side="left")
        out.append(times[k] - m if k < times.size and times[k] - m <= window else None)
    return out


def self_test():
    """Checks the analysis on made-up recordings; returns a list of failures."""
    failures = []
    rng = np.random.default_rng(7)
    click = 0.9 * (0.93 ** np.arange(64)) * np.where(np.arange(64) % 2 == 0, 1.0, -1.0)

    # Clicks on a grid of 5529.6 frames (not a whole number, as the song clock's tick rate
    # makes it), each placed off its grid line by a known number of frames.
    period, count = 5529.6, 200
    shift = rng.integers(-30, 31, count)
    shift[50] = 65
    at = np.rint(1000 + period * np.arange(count)).astype(np.int64) + shift
    signal = np.zeros(at[-1] + 5000, dtype=np.float32)
    for a in at:
        signal[a:a + click.size] += click * 0.5
    signal += rng.normal(0, 0.002, signal.size).astype(np.float32)  # a little noise
    found = onsets(signal)
    if not np.array_equal(found, at):
        failures.append(f"onsets: {found.size} found, {at.size} placed")
    line = grid_fit(found)
    index = np.arange(count)
    s, o = np.polyfit(index, at.astype(np.float64), 1)
    if not np.allclose(off_grid(found, line), at - (o + s * index)) or abs(line[1] - period) > 0.5:
        failures.append(f"grid: period {line[1]:.2f}, expected about {period}")
    # A click lost in a gap keeps the others' numbers.
    line2 = grid_fit(np.delete(found, 120))
    if abs(line2[1] - line[1]) > 0.05 or abs(line2[0] - line[0]) > 1:
        failures.append("grid: a missing click shifts the numbering")
    # Two steps of a device that lost time (40 and 300 frames) among clicks off their grid by
    # up to 2 frames: between the steps the shifts are what they were, and the steps counted,
    # given the whole grid's period as the script gives it (the steps pull it off).
    small = rng.integers(-2, 3, count)
    stepped = np.rint(1000 + period * np.arange(count)) + small
    stepped[80:] += 40
    stepped[140:] += 300
    inside, steps = between_steps(stepped, grid_fit(stepped)[1])
    if steps != 2 or np.abs(inside).max() > 4:
        failures.append(f"between_steps: {steps} steps, largest {np.abs(inside).max():.1f}")
    # The millisecond clock's grid offline: each click on the first frame of the millisecond
    # of its tick (120 ticks at 245/256 of a tick a millisecond), 5529.6 frames apart.
    ms = np.ceil(np.arange(2000) * 120 * 256 / 245)
    frames = np.floor(ms * 44100 / 1000)
    line3 = grid_fit(frames)
    expected = 44100 * 120 * 256 / 245 / 1000
    if abs(line3[1] - expected) > 0.01 or np.abs(off_grid(frames, line3)).max() > 45:
        failures.append(f"grid: a long run of clicks fits a period of {line3[1]:.2f}")

    # Blocks put back on their frames: one misread frame time, then a real gap of 2 blocks.
    n = 256
    stream = rng.normal(0, 1, n * 40).astype(np.float32)
    frames = [5000 + n * i for i in range(40)]
    frames[10] += n  # read one cycle ahead; frames[11] repeats it
    keep = [i for i in range(40) if i not in (30, 31)]
    placed, start = place_blocks([frames[i] for i in keep],
                                 [stream[i * n:(i + 1) * n] for i in keep], n)
    expected = stream.copy()
    expected[30 * n:32 * n] = 0
    if start != 5000 or not np.array_equal(placed, expected):
        failures.append("blocks: misread or missing cycles are misplaced")

    # Times of frames inside cycles, and the first onset after each key press.
    cycles = [(0, 1000.0, 6805.0, n), (n, 6805.0, 12610.0, n)]
    if abs(frame_times(cycles, n + 128) - (6805.0 + 128 * 5805.0 / n)) > 1e-6:
        failures.append("frame_times: wrong time inside a cycle")
    if frame_times(cycles, -1) is not None:
        failures.append("frame_times: a frame before the first cycle has a time")
    # Cycle starts from late callbacks: every callback 50 to 550 us late, a step of 20 ms
    # (the device lost time) after cycle 100; JACK's times (left at 0) play no part.
    starts_true = np.arange(200) * 5805.0 + np.where(np.arange(200) > 100, 20000.0, 0.0)
    woke = starts_true + 50 + rng.integers(0, 500, 200)
    woke[::4] = starts_true[::4] + 50  # the least lateness, now and then
    woke[102] = starts_true[102] - 3000  # the cycle after the late one, before its start
    made = [(i * n, 0, 0, n, w) for i, w in enumerate(woke)]
    got = np.array([s[1] for s in cycle_starts(made, n * 1e6 / 5805.0, 32)])
    # (The few cycles before the step, whose windows hold one early callback, and the last ones
    # are told less well.)
    if np.abs(got - starts_true - 50)[np.r_[0:97, 101:190]].max() > 0.5:
        failures.append("cycle_starts: the callbacks' lower edge is not the cycles' start")
    if abs(start_times(cycle_starts(made, n * 1e6 / 5805.0, 32), 101 * n + 128, n * 1e6 / 5805.0)
           - (starts_true[101] + 50 + 128 * 5805.0 / n)) > 1e-6:
        failures.append("start_times: wrong time inside a cycle")
    # Clicks placed by their time across that step: on the device's clock they keep their grid
    # (the recording's frames close up by the step); a click late by 2 ms stands out by as much.
    rate = n * 1e6 / 5805.0
    at_us = 3000.0 + 91_000.0 * np.arange(11)  # none in the cycles told less well
    at_us[8] += 2000.0
    cycle = np.searchsorted(starts_true + 50, at_us, side="right") - 1
    frames = cycle * n + np.rint((at_us - starts_true[cycle] - 50) * rate / 1e6)
    recorded = grid_fit(frames)
    on_device = device_frames(frames, cycle_starts(made, rate, 32), rate)
    off = off_grid(on_device, grid_fit(np.delete(on_device, 8)))
    if np.abs(np.delete(off, 8)).max() > 1 or abs(off[8] - 2000.0 * rate / 1e6) > 1 or \
            np.abs(off_grid(frames, recorded)).max() < 100:
        failures.append(f"device_frames: {np.round(off, 1)}")
    lat = first_after([10.0, 25.0, 400.0], [9.0, 11.0, 200.0], 100.0)
    if lat != [1.0, 14.0, None]:
        failures.append(f"first_after: {lat}")
    return failures
