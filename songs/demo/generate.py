#!/usr/bin/env python3
"""Generates the dravik demo song's sources: samples, MIDI patterns, pictures, the manifest,
and the two start-up pictures in songs/drivers/.

Everything is made here from scratch with the standard library only (fixed random seed), so
running it again gives the same files:

    python3 songs/demo/generate.py

The generated files are committed; the build only needs them, not this script.
"""

import math
import os
import random
import struct
import wave
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVERS = os.path.join(os.path.dirname(HERE), "drivers")
RATE = 22050
PPQ = 480
BAR = 4 * PPQ
SONG_BARS = 64

rng = random.Random(9503)

# --------------------------------------------------------------------------------------------
# Sound
# --------------------------------------------------------------------------------------------


def n_frames(seconds):
    return int(seconds * RATE)


def noise():
    return rng.uniform(-1.0, 1.0)


def env_exp(t, decay):
    return math.exp(-t / decay)


def mtof(key):
    return 440.0 * 2.0 ** ((key - 69) / 12.0)


class Biquad:
    """A plain biquad (RBJ cookbook): low-pass, high-pass or band-pass."""

    def __init__(self, kind, freq, q):
        self.x1 = self.x2 = self.y1 = self.y2 = 0.0
        self.kind = kind
        self.set(freq, q)

    def set(self, freq, q):
        freq = min(max(freq, 20.0), RATE * 0.45)
        w = 2 * math.pi * freq / RATE
        cw, sw = math.cos(w), math.sin(w)
        alpha = sw / (2 * q)
        if self.kind == "lp":
            b0, b1, b2 = (1 - cw) / 2, 1 - cw, (1 - cw) / 2
        elif self.kind == "hp":
            b0, b1, b2 = (1 + cw) / 2, -(1 + cw), (1 + cw) / 2
        else:  # band-pass, peak gain 1
            b0, b1, b2 = alpha, 0.0, -alpha
        a0, a1, a2 = 1 + alpha, -2 * cw, 1 - alpha
        self.b0, self.b1, self.b2 = b0 / a0, b1 / a0, b2 / a0
        self.a1, self.a2 = a1 / a0, a2 / a0

    def __call__(self, x):
        y = self.b0 * x + self.b1 * self.x1 + self.b2 * self.x2 - self.a1 * self.y1 - self.a2 * self.y2
        self.x2, self.x1 = self.x1, x
        self.y2, self.y1 = self.y1, y
        return y


def normalise(data, peak):
    top = max(abs(v) for v in data) or 1.0
    return [v * peak / top for v in data]


def fade_edges(data, fade_in=0.002, fade_out=0.01):
    n = len(data)
    a, b = n_frames(fade_in), n_frames(fade_out)
    for i in range(min(a, n)):
        data[i] *= i / a
    for i in range(min(b, n)):
        data[n - 1 - i] *= i / b
    return data


def kick():
    out, phase = [], 0.0
    for i in range(n_frames(0.42)):
        t = i / RATE
        f = 45 + 110 * math.exp(-t / 0.035)
        phase += 2 * math.pi * f / RATE
        v = math.sin(phase) * env_exp(t, 0.16)
        v += 0.35 * noise() * env_exp(t, 0.004)
        out.append(math.tanh(1.6 * v))
    return fade_edges(normalise(out, 0.80))


def snare():
    hp, out, phase = Biquad("hp", 1200, 0.7), [], 0.0
    for i in range(n_frames(0.32)):
        t = i / RATE
        phase += 2 * math.pi * (185 + 40 * math.exp(-t / 0.02)) / RATE
        tone = math.sin(phase) * env_exp(t, 0.05)
        out.append(0.7 * tone + hp(noise()) * env_exp(t, 0.09))
    return fade_edges(normalise(out, 0.65))


def clap():
    bp, out = Biquad("bp", 1300, 1.2), []
    for i in range(n_frames(0.30)):
        t = i / RATE
        e = 0.0
        for k in range(3):
            start = k * 0.011
            if t >= start:
                e = max(e, env_exp(t - start, 0.006 if k < 2 else 0.11))
        out.append(bp(noise()) * e)
    return fade_edges(normalise(out, 0.6))


def metallic_noise(seconds, decay, cut):
    freqs = [205.3, 304.4, 369.6, 522.7, 540.0, 800.0]
    hp, out = Biquad("hp", cut, 0.8), []
    for i in range(n_frames(seconds)):
        t = i / RATE
        sq = sum(1.0 if math.sin(2 * math.pi * f * 1.7 * t) > 0 else -1.0 for f in freqs) / 6
        out.append(hp(0.5 * sq + 0.7 * noise()) * env_exp(t, decay))
    return out


def hat_closed():
    return fade_edges(normalise(metallic_noise(0.09, 0.022, 7000), 0.45))


def hat_open():
    return fade_edges(normalise(metallic_noise(0.42, 0.14, 6500), 0.40))


def crash():
    return fade_edges(normalise(metallic_noise(1.5, 0.5, 4000), 0.36), fade_out=0.2)


def shaker():
    hp, out = Biquad("hp", 5000, 0.7), []
    for i in range(n_frames(0.11)):
        t = i / RATE
        e = min(1.0, t / 0.02) * env_exp(t, 0.035)
        out.append(hp(noise()) * e)
    return fade_edges(normalise(out, 0.35))


def rim():
    bp, out = Biquad("bp", 1700, 4.0), []
    for i in range(n_frames(0.07)):
        t = i / RATE
        out.append(bp(noise() * env_exp(t, 0.003) + math.sin(2 * math.pi * 1700 * t) * env_exp(t, 0.012)))
    return fade_edges(normalise(out, 0.5))


def tom(f0, f1):
    out, phase = [], 0.0
    for i in range(n_frames(0.38)):
        t = i / RATE
        phase += 2 * math.pi * (f1 + (f0 - f1) * math.exp(-t / 0.06)) / RATE
        out.append(math.sin(phase) * env_exp(t, 0.14) + 0.1 * noise() * env_exp(t, 0.01))
    return fade_edges(normalise(out, 0.6))


def conga():
    out, phase = [], 0.0
    for i in range(n_frames(0.25)):
        t = i / RATE
        phase += 2 * math.pi * (330 + 80 * math.exp(-t / 0.01)) / RATE
        out.append(math.sin(phase) * env_exp(t, 0.07) + 0.15 * math.sin(2.7 * phase) * env_exp(t, 0.02))
    return fade_edges(normalise(out, 0.55))


def cowbell():
    bp, out = Biquad("bp", 700, 2.0), []
    for i in range(n_frames(0.28)):
        t = i / RATE
        sq = (1 if math.sin(2 * math.pi * 540 * t) > 0 else -1) + (1 if math.sin(2 * math.pi * 800 * t) > 0 else -1)
        out.append(bp(sq) * (0.7 * env_exp(t, 0.02) + 0.3 * env_exp(t, 0.12)))
    return fade_edges(normalise(out, 0.35))


def saw(phase):
    return 2.0 * (phase - math.floor(phase + 0.5))


def sub_bass():  # root A1, the song track's bass
    out, f = [], mtof(33)
    for i in range(n_frames(1.0)):
        t = i / RATE
        p = f * t
        v = math.sin(2 * math.pi * p) + 0.25 * math.sin(4 * math.pi * p) + 0.08 * math.sin(6 * math.pi * p)
        out.append(math.tanh(1.3 * v) * min(1.0, t / 0.004) * (0.6 + 0.4 * env_exp(t, 0.25)))
    return fade_edges(normalise(out, 0.62), fade_out=0.08)


def acid_bass():  # root A2
    lp, out, f = Biquad("lp", 300, 5.0), [], mtof(45)
    for i in range(n_frames(0.36)):
        t = i / RATE
        if i % 32 == 0:
            lp.set(250 + 2600 * env_exp(t, 0.07), 6.0)
        out.append(math.tanh(2.0 * lp(saw(f * t))) * env_exp(t, 0.25))
    return fade_edges(normalise(out, 0.5))


def pluck_bass():  # root A2
    lp, out, f = Biquad("lp", 900, 1.5), [], mtof(45)
    for i in range(n_frames(0.45)):
        t = i / RATE
        if i % 64 == 0:
            lp.set(300 + 1500 * env_exp(t, 0.05), 1.5)
        sq = 1.0 if (f * t) % 1.0 < 0.4 else -1.0
        out.append(lp(0.6 * sq + 0.5 * math.sin(2 * math.pi * f * t)) * env_exp(t, 0.22))
    return fade_edges(normalise(out, 0.5))


def reese_bass():  # root A1
    lp, out, f = Biquad("lp", 420, 1.0), [], mtof(33)
    for i in range(n_frames(1.1)):
        t = i / RATE
        v = saw(f * t) + saw(f * 1.008 * t + 0.3) + 0.8 * math.sin(2 * math.pi * f * t)
        out.append(lp(v) * min(1.0, t / 0.02) * (0.75 + 0.25 * env_exp(t, 0.4)))
    return fade_edges(normalise(out, 0.5), fade_out=0.15)


def pad():  # root A3
    lp, out, f = Biquad("lp", 1500, 0.6), [], mtof(57)
    detune = [0.994, 1.0, 1.006, 2.003]
    phases = [rng.random() for _ in detune]
    total = 3.0
    for i in range(n_frames(total)):
        t = i / RATE
        v = sum(saw(f * d * t + p) * (0.5 if d > 1.5 else 1.0) for d, p in zip(detune, phases))
        lp.set(900 + 500 * math.sin(2 * math.pi * 0.4 * t), 0.7) if i % 256 == 0 else None
        e = min(1.0, t / 0.35) * (1.0 if t < total - 1.2 else max(0.0, (total - t) / 1.2))
        out.append(lp(v) * e)
    return fade_edges(normalise(out, 0.28))


def pluck():  # root A4, Karplus-Strong
    f = mtof(69)
    period = int(round(RATE / f))
    buf = [noise() for _ in range(period)]
    out = []
    for i in range(n_frames(0.5)):
        v = buf[i % period]
        nxt = buf[(i + 1) % period]
        buf[i % period] = 0.996 * 0.5 * (v + nxt)
        out.append(v)
    lp = Biquad("lp", 4000, 0.7)
    return fade_edges(normalise([lp(v) for v in out], 0.4))


def lead():  # root A4
    lp, out, f, phase = Biquad("lp", 2500, 1.0), [], mtof(69), 0.0
    for i in range(n_frames(0.9)):
        t = i / RATE
        vib = 1.0 + 0.006 * math.sin(2 * math.pi * 5.5 * t) * min(1.0, t / 0.25)
        phase += f * vib / RATE
        width = 0.5 + 0.2 * math.sin(2 * math.pi * 0.8 * t)
        v = (1.0 if phase % 1.0 < width else -1.0) * 0.5 + 0.5 * saw(phase * 1.003)
        out.append(lp(v) * min(1.0, t / 0.01) * (0.7 + 0.3 * env_exp(t, 0.15)))
    return fade_edges(normalise(out, 0.32), fade_out=0.08)


def stab():  # root A3
    lp, out, f = Biquad("lp", 2000, 1.2), [], mtof(57)
    for i in range(n_frames(0.32)):
        t = i / RATE
        if i % 64 == 0:
            lp.set(500 + 3000 * env_exp(t, 0.05), 1.5)
        v = saw(f * t) + saw(f * 1.005 * t + 0.5) + 0.5 * saw(2 * f * t)
        out.append(lp(v) * env_exp(t, 0.12))
    return fade_edges(normalise(out, 0.34))


def bell():  # root A4, two-operator FM
    out, f = [], mtof(69)
    for i in range(n_frames(1.5)):
        t = i / RATE
        index = 2.5 * env_exp(t, 0.35)
        mod = math.sin(2 * math.pi * f * 3.5 * t) * index
        out.append(math.sin(2 * math.pi * f * t + mod) * env_exp(t, 0.5))
    return fade_edges(normalise(out, 0.36), fade_out=0.1)


def vox(formants, root_key, seconds=0.42):  # a sung vowel
    f = mtof(root_key)
    filters = [(Biquad("bp", fq, fq / bw), g) for fq, bw, g in formants]
    out, phase = [], 0.0
    for i in range(n_frames(seconds)):
        t = i / RATE
        vib = 1.0 + 0.012 * math.sin(2 * math.pi * 5.0 * t) * min(1.0, t / 0.15)
        phase += f * vib / RATE
        src = saw(phase) + 0.05 * noise()
        v = sum(flt(src) * g for flt, g in filters)
        e = min(1.0, t / 0.03) * (1.0 if t < seconds - 0.12 else max(0.0, (seconds - t) / 0.12))
        out.append(v * e)
    return fade_edges(normalise(out, 0.42))


def riser():
    bp, out, phase = Biquad("bp", 400, 3.0), [], 0.0
    total = 3.0
    for i in range(n_frames(total)):
        t = i / RATE
        x = t / total
        if i % 64 == 0:
            bp.set(300 + 6000 * x * x, 3.0)
        phase += (200 + 1400 * x * x) / RATE
        v = bp(noise()) + 0.25 * math.sin(2 * math.pi * phase)
        out.append(v * x * x)
    return fade_edges(normalise(out, 0.4), fade_out=0.02)


def impact():
    lp, out, phase = Biquad("lp", 2500, 0.7), [], 0.0
    for i in range(n_frames(1.5)):
        t = i / RATE
        phase += 2 * math.pi * (30 + 70 * math.exp(-t / 0.08)) / RATE
        v = math.sin(phase) * env_exp(t, 0.5) + lp(noise()) * env_exp(t, 0.15) * 0.6
        out.append(math.tanh(1.4 * v))
    return fade_edges(normalise(out, 0.5), fade_out=0.2)


def downlifter():
    bp, out = Biquad("bp", 4000, 2.0), []
    total = 1.6
    for i in range(n_frames(total)):
        t = i / RATE
        x = t / total
        if i % 64 == 0:
            bp.set(5000 * (1 - x) ** 2 + 200, 2.0)
        out.append(bp(noise()) * (1 - x))
    return fade_edges(normalise(out, 0.35))


def zap():
    out, phase = [], 0.0
    for i in range(n_frames(0.22)):
        t = i / RATE
        phase += (2200 * math.exp(-t / 0.04) + 90) / RATE
        out.append(math.sin(2 * math.pi * phase) * env_exp(t, 0.08))
    return fade_edges(normalise(out, 0.4))


# Every sample's level below full scale: up to 32 voices are summed and clipped only at the output.
HEADROOM = 0.4


def write_wav(path, data):
    frames = bytearray()
    for v in data:
        frames += struct.pack("<h", max(-32767, min(32767, int(round(v * HEADROOM * 32767)))))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))
    return len(frames)


# name: (maker, channel, low, high, root, tracking)
SOUNDS = {
    "kick": (kick, 9, 36, 36, 36, False),
    "rim": (rim, 9, 37, 37, 37, False),
    "snare": (snare, 9, 38, 38, 38, False),
    "clap": (clap, 9, 39, 39, 39, False),
    "hat_closed": (hat_closed, 9, 42, 42, 42, False),
    "tom_low": (lambda: tom(130, 85), 9, 43, 43, 43, False),
    "tom_high": (lambda: tom(200, 140), 9, 45, 45, 45, False),
    "hat_open": (hat_open, 9, 46, 46, 46, False),
    "crash": (crash, 9, 49, 49, 49, False),
    "shaker": (shaker, 9, 70, 70, 70, False),
    "sub_bass": (sub_bass, 1, 24, 52, 33, True),
    "acid_bass": (acid_bass, 2, 33, 64, 45, True),
    "pad": (pad, 3, 48, 84, 57, True),
    "pluck": (pluck, 4, 57, 93, 69, True),
    "lead": (lead, 5, 57, 93, 69, True),
    "stab": (stab, 6, 48, 76, 57, True),
    "vox_ah": (lambda: vox([(730, 90, 1.0), (1090, 110, 0.5), (2440, 170, 0.25)], 57), 7, 48, 64, 57, True),
    "vox_oo": (lambda: vox([(400, 70, 1.0), (800, 90, 0.35), (2600, 160, 0.12)], 69), 7, 65, 84, 69, True),
    "impact": (impact, 8, 36, 36, 36, False),
    "riser": (riser, 8, 48, 48, 48, False),
    "downlifter": (downlifter, 8, 50, 50, 50, False),
    "zap": (zap, 8, 60, 72, 60, True),
    "bell": (bell, 10, 60, 96, 69, True),
    "pluck_bass": (pluck_bass, 11, 28, 64, 45, True),
    "conga": (conga, 13, 60, 72, 64, True),
    "cowbell": (cowbell, 13, 56, 56, 56, False),
    "reese": (reese_bass, 14, 24, 52, 33, True),
}

# Samples that play another sample's data on another channel: (name, owner, channel, low, high, root)
SHARED = [
    ("fx_snare", "snare", 8, 38, 38, 38),
    ("loop_kick", "kick", 12, 36, 36, 36),
    ("loop_rim", "rim", 12, 37, 37, 37),
    ("loop_snare", "snare", 12, 38, 38, 38),
    ("loop_clap", "clap", 12, 39, 39, 39),
    ("loop_hat_closed", "hat_closed", 12, 42, 42, 42),
    ("loop_hat_open", "hat_open", 12, 46, 46, 46),
    ("perc_shaker", "shaker", 13, 70, 70, 70),
    ("loop_sub", "sub_bass", 15, 24, 64, 33),  # up to the fifth and octave pushes
]


def make_samples():
    os.makedirs(os.path.join(HERE, "samples"), exist_ok=True)
    total = 0
    for name, (maker, *_rest) in SOUNDS.items():
        total += write_wav(os.path.join(HERE, "samples", name + ".wav"), maker())
    return total


# --------------------------------------------------------------------------------------------
# MIDI
# --------------------------------------------------------------------------------------------

NOTE_NAMES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def key(name):
    """'A3' -> 57, 'F#2' -> 42, 'Bb4' -> 70 (C4 = 60)."""
    n = NOTE_NAMES[name[0]]
    rest = name[1:]
    if rest[0] == "#":
        n, rest = n + 1, rest[1:]
    elif rest[0] == "b":
        n, rest = n - 1, rest[1:]
    return 12 * (int(rest) + 1) + n


class Pattern:
    def __init__(self):
        self.notes = []  # (tick, channel, key, velocity, length)

    def add(self, tick, k, vel=100, length=240, ch=0):
        if isinstance(k, str):
            k = key(k)
        self.notes.append((int(tick), ch, k, vel, int(length)))
        return self

    def on_channel(self, ch):
        self.notes = [(t, ch, k, v, l) for t, _c, k, v, l in self.notes]
        return self

    def events(self):
        ev = []
        for tick, ch, k, vel, length in self.notes:
            ev.append((tick, 1, 0x90 | ch, k, vel))
            ev.append((tick + length, 0, 0x80 | ch, k, 64))
        ev.sort(key=lambda e: (e[0], e[1]))  # note-offs before note-ons at the same tick
        return ev

    def end(self):
        return max(t + l for t, _c, _k, _v, l in self.notes)


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def write_midi(path, pattern):
    data, last = bytearray(), 0
    for tick, _order, status, k, vel in pattern.events():
        data += varlen(tick - last) + bytes([status, k, vel])
        last = tick
    data += b"\x00\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ))
        f.write(b"MTrk" + struct.pack(">I", len(data)) + data)


# The progression, one chord a bar over four bars: Am | F | C | G.
ROOTS = ["A", "F", "C", "G"]
CHORDS = [["A3", "C4", "E4"], ["F3", "A3", "C4"], ["G3", "C4", "E4"], ["G3", "B3", "D4"]]
ARP_TONES = [["A4", "C5", "E5", "A5"], ["F4", "A4", "C5", "F5"], ["E4", "G4", "C5", "E5"],
             ["D4", "G4", "B4", "D5"]]


def root(bar, octave):
    """The bass note of a bar's chord; C sits above A, F and G rather than below them."""
    name = ROOTS[bar % 4]
    return key(name + str(octave)) + (12 if name == "C" else 0)


def song_track():
    p = Pattern()
    D = 9
    for bar in range(SONG_BARS):
        t0 = bar * BAR
        intro, breakdown, outro = bar < 4, 32 <= bar < 36, bar >= 60
        full = 16 <= bar < 32 or 36 <= bar < 60
        if bar in (0, 4, 16, 36, 44, 52):
            p.add(t0, 49, 100, 1500, D)
        for beat in range(4):
            tb = t0 + beat * PPQ
            if not breakdown:
                p.add(tb, 36, 118, 400, D)
            p.add(tb + 240, 42 if not (full and beat % 2 == 1) else 46, 78 if intro else 86, 120, D)
            if full:
                p.add(tb + 120, 42, 48, 60, D)
                p.add(tb + 360, 42, 56, 60, D)
            if not intro and beat % 2 == 1:
                p.add(tb, 39, 96 if not breakdown else 80, 200, D)
        if bar == 35:  # the fill into the return of the groove
            for s in range(8):
                p.add(t0 + 960 + s * 120, 38, 50 + s * 9, 100, D)
        if 4 <= bar < 62:
            r = root(bar, 1)
            if breakdown:
                p.add(t0, r, 96, 1800, 1)
            else:
                p.add(t0, r, 110, 400, 1)
                p.add(t0 + 720, r, 88, 200, 1)
                p.add(t0 + 960, r, 104, 400, 1)
                p.add(t0 + 1440, r + 12, 86, 200, 1)
                p.add(t0 + 1680, r, 90, 200, 1)
    end = SONG_BARS * BAR
    p.add(end, 49, 110, 1700, D)
    p.add(end, 36, 120, 400, D)
    p.add(end, key("A1"), 110, 1400, 1)
    return p


def break_track():
    p = Pattern()
    D = 9
    p.add(0, 36, 115, 400, D)
    p.add(960, 38, 110, 200, D)
    p.add(1440 + 240, 36, 90, 200, D)
    for i in range(8):
        p.add(i * 240, 42 if i % 4 != 2 else 46, 80 if i % 2 else 100, 100, D)
    p.add(480, 39, 90, 200, D)
    p.add(1440, 39, 100, 200, D)
    p.add(0, key("A1"), 110, 1800, 1)
    t0 = BAR
    p.add(t0, 36, 115, 400, D)
    p.add(t0 + 480, 39, 105, 200, D)
    for i in range(8):
        p.add(t0 + i * 120, 42, 70 + (i % 2) * 20, 60, D)
    p.add(t0, key("F1"), 105, 900, 1)
    for i, k in enumerate([45, 45, 43, 43, 45, 43, 43, 43]):
        p.add(t0 + 960 + i * 120, k, 70 + i * 6, 110, D)
    p.add(t0 + 960, 48, 100, 900, 8)  # the riser's first half leads back in
    return p


def loop_pad():
    p = Pattern()
    for bar in range(4):
        for n in CHORDS[bar]:
            p.add(bar * BAR, n, 84, BAR - 40)
    return p


def companion_shimmer():
    p = Pattern()
    for bar in range(4):
        tones = CHORDS[bar]
        for i in range(8):
            p.add(bar * BAR + i * 240, key(tones[i % 3]) + 12, 46 + (i % 2) * 10, 200)
    return p


def loop_arp():
    p = Pattern()
    order = [0, 1, 2, 3, 2, 1, 0, 2, 1, 3, 2, 1, 0, 1, 2, 1]
    for bar in range(4):
        tones = ARP_TONES[bar]
        for s, i in enumerate(order):
            p.add(bar * BAR + s * 120, tones[i], 96 if s % 4 == 0 else 70, 100)
    return p


def loop_stabs():
    p = Pattern()
    for bar in range(4):
        for t in (360, 1080, 1680):
            for n in CHORDS[bar]:
                p.add(bar * BAR + t, n, 96, 150)
    return p


def loop_lead():
    # Two phrases of exactly one bar (first note-on to last note-off), two bars apart: each is
    # captured whole and repeated on every bar line.
    p = Pattern()
    for t, n, l in [(0, "E5", 360), (480, "D5", 240), (720, "C5", 240), (960, "A4", 480),
                    (1440, "C5", 240), (1680, "D5", 240)]:
        p.add(t, n, 100, l)
    for t, n, l in [(0, "G5", 240), (240, "E5", 240), (480, "D5", 480), (960, "C5", 240),
                    (1200, "D5", 240), (1440, "E5", 480)]:
        p.add(2 * BAR + t, n, 100, l)
    return p


def loop_hook():
    p = Pattern()
    melody = [
        (0, "A5", 720), (720, "G5", 240), (960, "E5", 480), (1440, "D5", 480),
        (BAR, "C5", 720), (BAR + 720, "D5", 240), (BAR + 960, "E5", 960),
        (2 * BAR, "G5", 480), (2 * BAR + 480, "E5", 480), (2 * BAR + 960, "C5", 480), (2 * BAR + 1440, "E5", 480),
        (3 * BAR, "D5", 720), (3 * BAR + 720, "B4", 240), (3 * BAR + 960, "D5", 480), (3 * BAR + 1440, "E5", 360),
    ]
    for t, n, l in melody:
        p.add(t, n, 92, l - 20)
    return p


def loop_vox():
    p = Pattern()
    seq = [(240, "A3"), (720, "C4"), (960 + 240, "E4"), (1680, "G4"), (BAR + 240, "A4"), (BAR + 720, "G4"),
           (BAR + 1200, "E4"), (BAR + 1440, "D4"), (BAR + 1680, "C4")]
    for t, n in seq:
        p.add(t, n, 90, 200)
    return p


def loop_bells():
    p = Pattern()
    for t, n in [(0, "E5"), (960, "A5"), (BAR, "C6"), (BAR + 960, "A5"), (2 * BAR, "G5"), (2 * BAR + 960, "E5"),
                 (3 * BAR, "D5"), (3 * BAR + 960, "B4")]:
        p.add(t, n, 84, 900)
    return p


def loop_chant():
    # Phrases half a bar long or shorter, apart by more than the phrase gap.
    p = Pattern()
    for t, n, l in [(0, "E4", 200), (240, "G4", 200), (480, "A4", 400)]:
        p.add(t, n, 96, l)
    for t, n, l in [(0, "C5", 200), (240, "A4", 200), (480, "G4", 200), (720, "E4", 200)]:
        p.add(2 * BAR + t, n, 96, l)
    return p


def loop_claps():
    # Two bars of claps off the song's backbeat, rim shots in threes and a flam into the turn.
    p = Pattern()
    for bar in range(2):
        t0 = bar * BAR
        for t, k, v in [(480, 39, 96), (1440, 39, 100), (360, 37, 62), (1080, 37, 58), (1800, 37, 70)]:
            p.add(t0 + t, k, v, 120)
    p.add(1560, 38, 40, 120)  # a ghost snare; the second bar has the roll instead
    for t, v in [(BAR + 1680, 84), (BAR + 1800, 104)]:
        p.add(t, 39, v, 110)
    for i in range(4):
        p.add(BAR + 1440 + 60 + i * 60, 38, 36 + i * 10, 50)
    return p


def loop_breaks():
    p = Pattern()
    hits = [(0, 36, 112), (720, 36, 90), (480, 38, 104), (1200, 36, 96), (1440, 38, 108), (1800, 38, 50),
            (BAR + 0, 36, 112), (BAR + 600, 38, 60), (BAR + 480, 38, 104), (BAR + 960, 36, 96),
            (BAR + 1200, 36, 90), (BAR + 1440, 38, 108), (BAR + 1680, 38, 70)]
    for t, k, v in hits:
        p.add(t, k, v, 150)
    return p


def loop_hats():
    p = Pattern()
    for s in range(16):
        if s % 4 == 2:
            p.add(s * 120, 46, 80, 100)
        else:
            p.add(s * 120, 42, 76 if s % 2 == 0 else 52, 60)
    return p


def loop_perc():
    p = Pattern()
    congas = [(0, "E4"), (360, "E4"), (720, "A4"), (960, "E4"), (1320, "C4"), (1680, "A4"),
              (BAR + 240, "E4"), (BAR + 600, "A4"), (BAR + 960, "C5"), (BAR + 1320, "E4"), (BAR + 1560, "A4")]
    for t, n in congas:
        p.add(t, n, 88, 100)
    for bar in range(2):
        for s in range(8):
            p.add(bar * BAR + s * 240 + 120, 70, 60 + (s % 2) * 20, 80)
        p.add(bar * BAR + 1200, 56, 70, 100)
    return p


def loop_acid():
    p = Pattern()
    steps = [(0, 0, 110), (2, 0, 80), (3, 12, 100), (5, 0, 80), (6, 7, 96), (8, 0, 110), (10, 12, 90),
             (11, 0, 80), (13, 3, 96), (14, 12, 100)]
    for bar in range(4):
        r = root(bar, 2)
        for s, off, v in steps:
            interval = off if off != 3 or bar % 4 == 0 else 2  # a minor third only over A minor
            p.add(bar * BAR + s * 120, r + interval, v, 100)
    return p


def loop_octave():
    p = Pattern()
    for bar in range(4):
        r = root(bar, 2)
        for e in range(8):
            p.add(bar * BAR + e * 240, r + (12 if e % 2 else 0), 100 if e % 2 else 84, 180)
    return p


def loop_sub():
    # The sub bass on the off-beats, with a push into every second beat.
    p = Pattern()
    for bar in range(4):
        r = root(bar, 2)
        for e in range(4):
            p.add(bar * BAR + e * PPQ + 240, r, 104, 200)
        p.add(bar * BAR + PPQ + 120, r, 72, 100)
        p.add(bar * BAR + 3 * PPQ + 120, r + (7 if bar % 2 else 12), 78, 100)
    return p


def loop_reese():
    p = Pattern()
    for bar in range(4):
        r = root(bar, 1)
        p.add(bar * BAR, r, 104, 900)
        p.add(bar * BAR + 960, r + (12 if bar % 2 else 0), 96, 700)
        p.add(bar * BAR + 1680, r, 90, 220)
    return p


def loop_drop():
    # The drop: an impact, a falling sweep and three zaps, all within the first bar, so that the
    # lead-in (the companion) plays on from a press until the next four-bar line.
    p = Pattern()
    p.add(0, 36, 120, 1700)
    p.add(0, 50, 100, 1700)
    for t, k in [(1200, 72), (1440, 67), (1680, 60)]:
        p.add(t, k, 76, 150)
    return p


def companion_build():
    p = Pattern()
    for i in range(8):
        p.add(i * 480, 38, 40 + i * 2, 100)
    for i in range(8):
        p.add(2 * BAR + i * 240, 38, 60 + i * 3, 100)
    for i in range(16):
        p.add(3 * BAR + i * 120, 38, 80 + i * 3, 60)
    p.add(4 * BAR - 2880, 48, 110, 2870)
    for i in range(4):
        p.add(i * BAR + 1800, 60 + 2 * i, 70, 100)
    return p


# Four families of four loops, each on one half of a key ring: keys (I O L .) and voices (, M J U)
# around K, drums (E R F V) and basses (C X S W) around D. Starting a loop stops the other three
# of its family, so at most one of each sounds; any four, one of each family, fit together.
FAMILIES = {"keys": [0, 1, 2, 3], "voices": [4, 5, 6, 7], "drums": [8, 9, 10, 11], "bass": [12, 13, 14, 15]}


def family_of(i):
    return next(name for name, members in FAMILIES.items() if i in members)


def stop_group(i):
    return [m for m in FAMILIES[family_of(i)] if m != i]


# Loops: (key letter, label, pattern maker, channel, bars, settings); the family follows the index.
LOOPS = [
    ("I", "PAD", loop_pad, 3, 4, dict(ring_on_note_off=True, ring_on_stop=True, companion_mode=1)),
    ("O", "ARP", loop_arp, 4, 4, {}),
    ("L", "STABS", loop_stabs, 6, 4, dict(type=4, quantum=240, chord_window=120)),
    (".", "BELLS", loop_bells, 10, 4, dict(type=2, quantum=240, ring_on_note_off=True)),
    (",", "LEAD", loop_lead, 5, 4, dict(type=6, quantum=1920, phrase_gap=960)),
    ("M", "VOX", loop_vox, 7, 2, {}),
    ("J", "CHANT", loop_chant, 7, 4, dict(type=8, quantum=1920, phrase_gap=480)),
    ("U", "DROP", loop_drop, 8, 4, dict(companion_mode=4, ring_on_note_off=True)),
    ("E", "BREAKS", loop_breaks, 12, 2, {}),
    ("R", "HATS", loop_hats, 12, 1, {}),
    ("F", "PERC", loop_perc, 13, 2, {}),
    ("V", "CLAPS", loop_claps, 12, 2, {}),
    ("C", "ACID", loop_acid, 2, 4, {}),
    ("X", "OCTAVE", loop_octave, 11, 4, {}),
    ("S", "REESE", loop_reese, 14, 4, dict(type=1)),
    ("W", "SUB", loop_sub, 15, 4, {}),
]
COMPANIONS = {0: companion_shimmer, 7: companion_build}
# The break silences the song track, the drums and the basses; keys and voices play on.
BREAK_STOPS = FAMILIES["drums"] + FAMILIES["bass"]


DEMO_BARS = 30


def demo_mix():
    """A performance as song event codes: note = code, note-on = press, note-off = release."""
    p = Pattern()

    def press(t, code, length):
        p.add(t, code, 64, length)

    def latch(t, loop):  # latch key down, loop key down and up, latch key up: the loop stays
        p.add(t, 17, 64, 40)
        p.add(t + 5, loop, 64, 20)

    b = lambda bar, beat=0: bar * BAR + beat * PPQ - 60  # just ahead of the beat
    p.add(0, 17, 64, 40)    # keys: the pad from the first tick, over the song's intro
    p.add(0, 0, 64, 20)
    latch(b(2), 9)          # drums: hats
    latch(b(4), 12)         # bass: acid, with the song's bass
    latch(b(6), 5)          # voices: vox
    latch(b(8), 1)          # keys: the arp takes over from the pad
    latch(b(10), 8)         # drums: breaks replace the hats
    latch(b(12), 4)         # voices: the lead's phrases replace the vox
    latch(b(14), 13)        # bass: octaves replace the acid
    press(b(16), 18, 2 * BAR)  # two bars of break: drums, basses and the song track rest
    latch(b(18, 0) + 10, 2)  # back from the break; keys: stabs from the chord memory
    latch(b(18, 1), 6)      # voices: the chant's phrases
    latch(b(20), 10)        # drums: percussion
    latch(b(20, 1), 14)     # bass: the reese from its note memory
    press(b(21), 0, BAR - 120)  # the pad held a bar without the latch, with its shimmer; then the stabs return
    latch(b(22), 7)         # voices: the drop's build leads in to bar 24
    latch(b(24), 11)        # drums: claps, at the drop
    latch(b(24, 1), 15)     # bass: the sub on the off-beats
    latch(b(24, 2), 3)      # keys: bells
    latch(b(26), 5)         # voices: the vox again
    press(b(27), 19, BAR)   # a bar of pitch shift (the song track stays dry)
    latch(b(28), 11)        # claps unlatched: the percussion they replaced returns
    latch(b(28, 1), 15)     # sub unlatched: the reese returns
    press(DEMO_BARS * BAR - 30, 22, 20)  # stop
    return p


def make_midi():
    os.makedirs(os.path.join(HERE, "midi"), exist_ok=True)
    files = {"song": song_track(), "break": break_track(), "demo_mix": demo_mix()}
    for i, loop in enumerate(LOOPS):
        files["loop%02d_%s" % (i, loop[1].lower())] = loop[2]().on_channel(loop[3])
    for i, maker in COMPANIONS.items():
        files["companion%02d" % i] = maker().on_channel(LOOPS[i][3])
    for name, pat in files.items():
        write_midi(os.path.join(HERE, "midi", name + ".mid"), pat)
    for stale in os.listdir(os.path.join(HERE, "midi")):  # patterns of an earlier layout
        if stale.endswith(".mid") and stale[:-4] not in files:
            os.remove(os.path.join(HERE, "midi", stale))
    return files


# --------------------------------------------------------------------------------------------
# Pictures
# --------------------------------------------------------------------------------------------

FONT = {
    "A": ".###.#...##...#######...##...##...#", "B": "####.#...#####.#...##...##...#####.",
    "D": "####.#...##...##...##...##...#####.",
    "E": "######....####.#....#....#....#####", "F": "######....####.#....#....#....#....",
    "H": "#...##...#######...##...##...##...#",
    "I": "#####..#....#....#....#....#..#####", "L": "#....#....#....#....#....#....#####",
    "M": "#...###.###.#.##...##...##...##...#", "N": "#...###..##.#.##..###...##...##...#",
    "O": ".###.#...##...##...##...##...#.###.", "P": "####.#...##...#####.#....#....#....",
    "Q": ".###.#...##...##...##.#.##..#..##.#", "R": "####.#...##...#####.#.#..#..#.#...#",
    "S": ".#####....#.....###.....#....#####.", "T": "#####..#....#....#....#....#....#..",
    "U": "#...##...##...##...##...##...#.###.", "V": "#...##...##...##...#.#.#..#.#...#..",
    "W": "#...##...##...##.#.##.#.###.###...#", "X": "#...##...#.#.#...#...#.#.#...##...#",
    "Y": "#...##...#.#.#...#....#....#....#..", "Z": "#####....#...#...#...#...#....#####",
    "0": ".###.#...##..###.#.###..##...#.###.", "1": "..#...##....#....#....#....#...###.",
    "2": ".###.#...#....#...#...#...#...#####", "3": "####.....#....#.###.....#....#####.",
    "4": "...#...##..#.#.#..#.#####...#....#.", "5": "######....####.....#....#....#####.",
    "6": ".###.#....#....####.#...##...#.###.", "7": "#####....#...#...#...#....#....#...",
    "8": ".###.#...##...#.###.#...##...#.###.", "9": ".###.#...##...#.####....#....#.###.",
    " ": "." * 35, ".": "." * 30 + "..#..", "-": "." * 15 + "#####" + "." * 15, "/": "....#....#...#...#...#...#....#....", ":": "....." + "..#.." + "....." * 2 + "..#.." + "....." * 2,
    "!": "..#....#....#....#....#.........#..", "=": "....." * 2 + "#####" + "....." + "#####" + "....." * 2, "(": "...#...#...#....#....#.....#.....#.", ")": ".#.....#.....#....#....#...#...#...",
    "?": ".###.#...#....#...#...#.........#..",
}

# Glyphs easier to read row by row.
FONT.update({
    'C': "".join(['.####', '#....', '#....', '#....', '#....', '#....', '.####']),
    'G': "".join(['.####', '#....', '#....', '#..##', '#...#', '#...#', '.####']),
    'J': "".join(['..###', '....#', '....#', '....#', '#...#', '#...#', '.###.']),
    'K': "".join(['#...#', '#..#.', '#.#..', '##...', '#.#..', '#..#.', '#...#']),
    ',': "".join(['.....', '.....', '.....', '.....', '..##.', '...#.', '..#..']),
    '+': "".join(['.....', '..#..', '..#..', '#####', '..#..', '..#..', '.....']),
    "'": "".join(['..#..', '..#..', '.#...', '.....', '.....', '.....', '.....']),
    '&': "".join(['.##..', '#..#.', '#.#..', '.#...', '#.#.#', '#..#.', '.##.#']),
})


def text_width(s, scale=1):
    return len(s) * 6 * scale - scale


class Canvas:
    def __init__(self, w, h, fill=(0, 0, 0)):
        self.w, self.h = w, h
        self.px = [fill] * (w * h)

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y * self.w + x] = c

    def get(self, x, y):
        return self.px[y * self.w + x]

    def rect(self, x0, y0, w, h, c):
        for y in range(max(0, y0), min(self.h, y0 + h)):
            row = y * self.w
            for x in range(max(0, x0), min(self.w, x0 + w)):
                self.px[row + x] = c

    def vgrad(self, x0, y0, w, h, top, bottom, steps=12):
        for y in range(h):
            f = round(y / max(1, h - 1) * steps) / steps
            self.rect(x0, y0 + y, w, 1, mix(top, bottom, f))

    def frame(self, x0, y0, w, h, light, dark, t=1):
        for i in range(t):
            self.rect(x0 + i, y0 + i, w - 2 * i, 1, light)
            self.rect(x0 + i, y0 + i, 1, h - 2 * i, light)
            self.rect(x0 + i, y0 + h - 1 - i, w - 2 * i, 1, dark)
            self.rect(x0 + w - 1 - i, y0 + i, 1, h - 2 * i, dark)

    def disc(self, cx, cy, r, c, ring=None):
        for y in range(int(cy - r - 1), int(cy + r + 2)):
            for x in range(int(cx - r - 1), int(cx + r + 2)):
                d = math.hypot(x - cx, y - cy)
                if d <= r:
                    self.set(x, y, ring if ring and d > r - 1.5 else c)

    def text(self, x, y, s, c, scale=1):
        for ch in s.upper():
            g = FONT.get(ch, FONT["?"])
            for i, bit in enumerate(g):
                if bit == "#":
                    self.rect(x + (i % 5) * scale, y + (i // 5) * scale, scale, scale, c)
            x += 6 * scale

    def text_centred(self, cx, y, s, c, scale=1):
        self.text(cx - text_width(s, scale) // 2, y, s, c, scale)

    def blit(self, other, x0, y0):
        for y in range(other.h):
            for x in range(other.w):
                self.set(x0 + x, y0 + y, other.px[y * other.w + x])

    def crop(self, x0, y0, w, h):
        c = Canvas(w, h)
        for y in range(h):
            c.px[y * w:(y + 1) * w] = self.px[(y0 + y) * self.w + x0:(y0 + y) * self.w + x0 + w]
        return c

    def indexed(self):
        colours = sorted(set(self.px))
        step = 2
        while len(colours) > 256:  # too many shades: round them until a palette holds them
            self.px = [tuple(min(255, (v + step // 2) // step * step) for v in c) for c in self.px]
            colours = sorted(set(self.px))
            step *= 2
        index = {c: i for i, c in enumerate(colours)}
        return colours, bytes(index[c] for c in self.px)


def mix(a, b, f):
    return tuple(int(round(a[i] + (b[i] - a[i]) * f)) for i in range(3))


def scale_colour(c, f):
    return tuple(max(0, min(255, int(round(v * f)))) for v in c)


def write_bmp(path, canvas):
    colours, pixels = canvas.indexed()
    w, h = canvas.w, canvas.h
    stride = (w + 3) & ~3
    palette = b"".join(bytes([b, g, r, 0]) for r, g, b in colours)
    rows = b"".join(pixels[y * w:(y + 1) * w] + b"\0" * (stride - w) for y in range(h - 1, -1, -1))
    offset = 14 + 40 + len(palette)
    header = b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(rows), 2835, 2835, len(colours), len(colours))
    with open(path, "wb") as f:
        f.write(header + info + palette + rows)


def write_png(path, canvas):
    colours, pixels = canvas.indexed()
    w, h = canvas.w, canvas.h

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + pixels[y * w:(y + 1) * w] for y in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 3, 0, 0, 0)))
        f.write(chunk(b"PLTE", b"".join(bytes(c) for c in colours)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


GROUP_COLOURS = {"keys": (40, 200, 220), "voices": (255, 100, 190), "drums": (255, 150, 40), "bass": (90, 220, 90)}
PAD = 52
RING_R = 100
RING_Y = 222
RINGS = {0: 475, 8: 165}  # first loop of the ring: centre x (loops 0-7 around K, 8-15 around D)


def pad_position(i):
    cx = RINGS[0 if i < 8 else 8]
    a = (i % 8) * math.pi / 4
    return int(round(cx + RING_R * math.sin(a))) - PAD // 2, int(round(RING_Y - RING_R * math.cos(a))) - PAD // 2


def make_pad(letter, label, group, state):
    c = GROUP_COLOURS[group]
    pad = Canvas(PAD, PAD, (16, 17, 19))
    pad.frame(0, 0, PAD, PAD, (70, 72, 78), (8, 8, 10), 2)
    if state == 3:
        pad.vgrad(2, 2, PAD - 4, PAD - 4, (44, 46, 52), (28, 29, 33), 8)
        pad.rect(8, 5, PAD - 16, 3, scale_colour(c, 0.30))
        ink, small = (120, 124, 132), (88, 90, 98)
    else:
        pad.vgrad(2, 2, PAD - 4, PAD - 4, mix(c, (255, 255, 255), 0.25), scale_colour(c, 0.62), 10)
        pad.rect(8, 5, PAD - 16, 3, mix(c, (255, 255, 255), 0.8))
        ink, small = (255, 255, 255), scale_colour(c, 0.22)
        if state == 2:
            pad.frame(3, 3, PAD - 6, PAD - 6, (255, 255, 255), (255, 255, 255), 2)
    pad.text_centred(PAD // 2, 13, letter, ink, 3)
    pad.text_centred(PAD // 2, 38, label, small, 1)
    return pad


def make_mark(kind):
    m = Canvas(13, 11, (12, 12, 14))
    if kind == "effect":  # a wave for the pitch shift
        m.frame(0, 0, 13, 11, (255, 220, 60), (255, 220, 60))
        for x in range(2, 11):
            m.set(x, int(round(5 - 2.4 * math.sin((x - 2) * math.pi / 4))), (255, 230, 90))
    else:  # two bars for the break
        m.frame(0, 0, 13, 11, (255, 70, 60), (255, 70, 60))
        m.rect(4, 3, 2, 5, (255, 110, 100))
        m.rect(7, 3, 2, 5, (255, 110, 100))
    return m


LAMP_W, LAMP_H = 14, 8
METER_X, METER_Y = (304, 322), 168


def lamp_colour(n):
    return (70, 230, 90) if n <= 6 else (250, 210, 50) if n <= 8 else (255, 60, 50)


def meter_segment(s):
    n = 10 - (s % 10)  # lamp n is segments 10 - n and 20 - n
    return METER_X[s // 10], METER_Y + (10 - n) * 11, n


def make_lamp(n, lit):
    c = lamp_colour(n)
    lamp = Canvas(LAMP_W, LAMP_H, scale_colour(c, 0.18))
    if lit:
        lamp.rect(0, 0, LAMP_W, LAMP_H, c)
        lamp.rect(1, 1, LAMP_W - 2, 2, mix(c, (255, 255, 255), 0.6))
    lamp.frame(0, 0, LAMP_W, LAMP_H, (10, 10, 10), (10, 10, 10))
    return lamp


IND_W, IND_H, IND_Y = 76, 24, 364
INDICATORS = {"latch": (124, "LATCH"), "break": (212, "BREAK"), "effect": (352, "PITCH"), "bank_a": (440, "BANK")}


def make_indicator(label, on, colour):
    ind = Canvas(IND_W, IND_H, (22, 23, 26))
    ind.frame(0, 0, IND_W, IND_H, (64, 66, 72), (6, 6, 8))
    ind.disc(12, 11.5, 5, colour if on else scale_colour(colour, 0.22), (6, 6, 8))
    if on:
        ind.set(10, 9, (255, 255, 255))
        ind.set(11, 9, (255, 255, 255))
    ind.text(23, 8, label, (235, 235, 235) if on else (120, 122, 130))
    return ind


def make_hub(on):  # bank B: the hub of the left ring lights while loops 8-15 answer the keypad
    hub = Canvas(40, 40, (22, 23, 26))
    hub.disc(19.5, 19.5, 19, (255, 150, 40) if on else (42, 44, 50), (10, 10, 12))
    hub.text_centred(20, 13, "D", (30, 20, 10) if on else (120, 122, 130), 2)
    hub.text_centred(20, 29, "5", (60, 40, 10) if on else (80, 82, 90), 1)
    return hub


BTN_W, BTN_H, BTN_Y = 60, 40, 408
BTN_X0 = 115


def mix_button_rect(j):
    x = BTN_X0 + j * 70
    return [x, BTN_Y, x + BTN_W, BTN_Y + BTN_H]


def draw_icon(c, j, col):
    cx, cy = BTN_W // 2, 16
    if j == 0:
        c.rect(cx - 7, cy - 7, 14, 14, col)
    elif j == 1:
        for y in range(-8, 9):
            c.rect(cx - 6, cy + y, int((8 - abs(y)) * 1.6), 1, col)
    elif j == 2:
        c.disc(cx, cy, 7.5, col)
    elif j == 3:
        for k in range(3):
            c.rect(cx - 9, cy - 7 + k * 6, 18, 3, col)
    elif j == 4:
        c.disc(cx, cy, 8, col)
        c.disc(cx + 3, cy, 6.5, c.get(cx + 3, cy - 12))
    else:
        for k in range(-7, 8):
            for d in (-1, 0, 1):
                c.set(cx + k + d, cy + k, col)
                c.set(cx + k + d, cy - k, col)


MIX_LABELS = ["STOP", "PLAY", "REC", "PANEL", "SKIN", "EXIT"]
MIX_ACCENT = [(230, 230, 230), (80, 230, 100), (255, 70, 60), (80, 200, 255), (200, 140, 255), (255, 170, 60)]


def make_mix_button(j, down):
    b = Canvas(BTN_W, BTN_H, (30, 31, 35))
    if down:
        b.vgrad(0, 0, BTN_W, BTN_H, (18, 19, 22), (40, 42, 48), 8)
        b.frame(0, 0, BTN_W, BTN_H, (6, 6, 8), (80, 82, 90), 2)
        col = MIX_ACCENT[j]
    else:
        b.vgrad(0, 0, BTN_W, BTN_H, (64, 66, 74), (34, 35, 40), 8)
        b.frame(0, 0, BTN_W, BTN_H, (100, 102, 110), (8, 8, 10), 2)
        col = scale_colour(MIX_ACCENT[j], 0.55)
    draw_icon(b, j, col)
    b.text_centred(BTN_W // 2, 29, MIX_LABELS[j], (225, 225, 230) if down else (140, 142, 150))
    return b


CMD_LABELS = ["CLEAR MIX", "OPEN MIX", "SAVE MIX", "SAVE AS", "DEMO MIX", "TEMPO", "EFFECTS", "CLOSE"]
CMD_W, CMD_H = 150, 36


def command_button_rect(k):
    x = 166 + (k % 2) * (CMD_W + 10)
    y = 150 + (k // 2) * (CMD_H + 12)
    return [x, y, x + CMD_W, y + CMD_H]


def make_command_button(k, down):
    b = Canvas(CMD_W, CMD_H)
    if down:
        b.vgrad(0, 0, CMD_W, CMD_H, (20, 60, 70), (40, 140, 160), 8)
        b.frame(0, 0, CMD_W, CMD_H, (6, 10, 12), (120, 220, 240), 2)
        ink = (255, 255, 255)
    else:
        b.vgrad(0, 0, CMD_W, CMD_H, (70, 74, 84), (38, 40, 46), 8)
        b.frame(0, 0, CMD_W, CMD_H, (120, 124, 134), (10, 10, 12), 2)
        ink = (220, 230, 235)
    b.text_centred(CMD_W // 2, 11, CMD_LABELS[k], ink, 2 if text_width(CMD_LABELS[k], 2) < CMD_W - 12 else 1)
    return b


SCHEMES = {
    "main": dict(top=(52, 54, 60), bottom=(24, 25, 28), plate=(36, 38, 43), accent=(255, 150, 40),
                 ink=(200, 202, 210), dim=(110, 112, 120), groove=(14, 14, 16)),
    "alt": dict(top=(24, 46, 70), bottom=(8, 16, 30), plate=(16, 32, 52), accent=(60, 220, 230),
                ink=(190, 225, 240), dim=(90, 130, 160), groove=(4, 8, 16)),
}


def screw(c, x, y, s):
    c.disc(x, y, 5, mix(s["plate"], (255, 255, 255), 0.25), s["groove"])
    c.rect(x - 3, y, 7, 1, s["groove"])


def make_background(name):
    s = SCHEMES[name]
    c = Canvas(640, 480)
    c.vgrad(0, 0, 640, 480, s["top"], s["bottom"], 24)
    for y in range(0, 480, 4):  # brushed lines
        c.rect(0, y, 640, 1, mix(c.get(0, y), (0, 0, 0), 0.12))
    c.frame(0, 0, 640, 480, mix(s["top"], (255, 255, 255), 0.3), s["groove"], 3)
    for x, y in ((14, 14), (625, 14), (14, 465), (625, 465)):
        screw(c, x, y, s)
    c.text(32, 22, "DRAVIK", s["accent"], 4)
    c.rect(32, 56, text_width("DRAVIK", 4), 2, s["accent"])
    c.text(200, 26, "LOOP REMIXER", s["ink"], 1)
    c.text(200, 40, "DEMO SONG  A MINOR  120 BPM", s["dim"], 1)
    # ring plates with their hubs and the pads' sockets
    for first, cx in RINGS.items():
        c.disc(cx, RING_Y, RING_R + 34, s["plate"], s["groove"])
        c.disc(cx, RING_Y, RING_R - 38, mix(s["plate"], (0, 0, 0), 0.3), s["groove"])
        if first == 0:
            c.disc(cx, RING_Y, 19, (42, 44, 50), (10, 10, 12))
            c.text_centred(cx, RING_Y - 7, "K", s["dim"], 2)
        for i in range(first, first + 8):
            x, y = pad_position(i)
            c.rect(x - 3, y - 3, PAD + 6, PAD + 6, s["groove"])
    # each ring's two families, named in their pads' colours: the left half's family first
    for first, cx in RINGS.items():
        parts = []
        for fam in (family_of(first + 4), family_of(first)):
            keys = " ".join(LOOPS[i][0] for i in FAMILIES[fam])
            parts += [(fam.upper(), GROUP_COLOURS[fam]), (" " + keys, s["dim"]), ("   ", None)]
        parts.pop()
        x = cx - text_width("".join(t for t, _ in parts)) // 2
        for t, colour in parts:
            if colour:
                c.text(x, 72, t, colour)
            x += 6 * len(t)
    # the meter's well and unlit lamps (lamps are drawn only when they change)
    c.rect(METER_X[0] - 5, METER_Y - 5, 2 * LAMP_W + 14, 10 * 11 + 9, s["groove"])
    c.text_centred(320, METER_Y + 118, "LEVEL", s["dim"])
    for seg in range(20):
        x, y, n = meter_segment(seg)
        c.blit(make_lamp(n, False), x, y)
    # indicator wells and the mix buttons as released
    for x, _label in INDICATORS.values():
        c.rect(x - 2, IND_Y - 2, IND_W + 4, IND_H + 4, s["groove"])
    c.rect(BTN_X0 - 8, BTN_Y - 8, 6 * 70 + 6, BTN_H + 16, s["groove"])
    for j in range(6):
        c.blit(make_mix_button(j, False), *mix_button_rect(j)[:2])
    c.text_centred(320, 462, "SPACE LATCH  CTRL BREAK  TAB PITCH  5 BANK  RETURN PLAY  ESC STOP", s["dim"])
    return c


def make_overlay():
    c = make_background("main")
    for i in range(len(c.px)):  # dim everything
        c.px[i] = scale_colour(c.px[i], 0.35)
    for j in range(6):  # the mix buttons stay active over the panel
        c.blit(make_mix_button(j, False), *mix_button_rect(j)[:2])
    x0, y0, w, h = 146, 96, 348, 260
    c.rect(x0 + 6, y0 + 6, w, h, (6, 6, 8))
    c.vgrad(x0, y0, w, h, (58, 62, 70), (30, 32, 37), 16)
    c.frame(x0, y0, w, h, (130, 134, 144), (10, 10, 12), 2)
    c.text_centred(320, y0 + 18, "MIX PANEL", (255, 150, 40), 3)
    for k in range(8):
        c.blit(make_command_button(k, False), *command_button_rect(k)[:2])
    return c


def big_title(c, y, scale, colour, shadow):
    x = (640 - text_width("DRAVIK", scale)) // 2
    c.text(x + scale // 2, y + scale // 2, "DRAVIK", shadow, scale)
    c.text(x, y, "DRAVIK", colour, scale)


def make_loading():
    c = Canvas(640, 480)
    c.vgrad(0, 0, 640, 480, (30, 32, 38), (6, 6, 8), 32)
    for r in range(60, 330, 18):
        shade = mix((255, 150, 40), (6, 6, 8), 0.55 + 0.4 * r / 330)
        for a in range(720):
            t = a * math.pi / 360
            c.set(int(320 + r * math.cos(t)), int(240 + r * math.sin(t)), shade)
    c.rect(92, 178, 456, 112, (10, 10, 12))
    big_title(c, 195, 12, (255, 150, 40), (80, 40, 10))
    c.text_centred(320, 300, "LOOP REMIXER", (200, 202, 210), 2)
    c.text_centred(320, 440, "LOADING...", (120, 122, 130), 1)
    return c


def make_credits():
    c = Canvas(640, 480)
    c.vgrad(0, 0, 640, 480, (8, 16, 30), (2, 4, 8), 24)
    rnd = random.Random(7)
    for _ in range(220):
        v = rnd.randint(60, 200)
        c.set(rnd.randrange(640), rnd.randrange(480), (v, v, min(255, v + 30)))
    big_title(c, 60, 10, (60, 220, 230), (10, 50, 60))
    lines = [("THANK YOU FOR PLAYING", (220, 230, 240), 2), ("", None, 1),
             ("DEMO SONG  A MINOR  120 BPM", (150, 180, 200), 1),
             ("SAMPLES, PATTERNS AND PICTURES", (150, 180, 200), 1),
             ("MADE FROM SCRATCH BY THE DRAVIK TEAM", (150, 180, 200), 1), ("", None, 1),
             ("CLICK TO EXIT", (255, 150, 40), 2)]
    y = 200
    for text, colour, scale in lines:
        if text:
            c.text_centred(320, y, text, colour, scale)
        y += 14 * scale + 10
    return c


def make_pictures(fmt):
    art = os.path.join(HERE, "art")
    os.makedirs(art, exist_ok=True)
    write = write_png if fmt == "png" else write_bmp
    ext = "." + fmt
    placed = {}

    def save(name, canvas, x=0, y=0):
        write(os.path.join(art, name + ext), canvas)
        placed[name] = ("art/" + name + ext, x, y)

    save("main", make_background("main"))
    save("alternate", make_background("alt"))
    save("overlay", make_overlay())
    for i, (letter, label, *_rest) in enumerate(LOOPS):
        group = family_of(i)
        x, y = pad_position(i)
        letter = letter[0]
        for state in (3, 1, 2):
            save("loop%02d_state%d" % (i, state), make_pad(letter, label, group, state), x, y)
        save("loop%02d_effect" % i, make_mark("effect"), x + PAD - 15, y + 2)
        save("loop%02d_break" % i, make_mark("break"), x + 2, y + 2)
    for key_, (x, label) in INDICATORS.items():
        colour = {"latch": (80, 200, 255), "break": (255, 70, 60), "effect": (255, 220, 60),
                  "bank_a": (255, 150, 40)}[key_]
        base = key_.replace("_a", "")
        suffix = "_a" if key_ == "bank_a" else ""
        save(base + "_on" + suffix, make_indicator(label, True, colour), x, IND_Y)
        save(base + "_off" + suffix, make_indicator(label, False, colour), x, IND_Y)
    save("bank_on_b", make_hub(True), RINGS[8] - 20, RING_Y - 20)
    save("bank_off_b", make_hub(False), RINGS[8] - 20, RING_Y - 20)
    for seg in range(20):
        x, y, n = meter_segment(seg)
        save("meter%02d_lit" % seg, make_lamp(n, True), x, y)
        save("meter%02d_unlit" % seg, make_lamp(n, False), x, y)
    for j in range(6):
        x, y = mix_button_rect(j)[:2]
        save("mix%d_down" % j, make_mix_button(j, True), x, y)
        save("mix%d_up" % j, make_mix_button(j, False), x, y)
    for k in range(8):
        x, y = command_button_rect(k)[:2]
        save("command%d_down" % k, make_command_button(k, True), x, y)
        save("command%d_up" % k, make_command_button(k, False), x, y)
    os.makedirs(DRIVERS, exist_ok=True)
    write_bmp(os.path.join(DRIVERS, "dravik.bmp"), make_loading())
    write_bmp(os.path.join(DRIVERS, "credits.bmp"), make_credits())
    return placed


# --------------------------------------------------------------------------------------------
# Manifest
# --------------------------------------------------------------------------------------------


def toml_value(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, str):
        return '"%s"' % v
    if isinstance(v, list):
        return "[" + ", ".join(toml_value(x) for x in v) + "]"
    return str(v)


def inline(d):
    return "{ " + ", ".join("%s = %s" % (k, toml_value(v)) for k, v in d.items()) + " }"


def pic(placed, name):
    path, x, y = placed[name]
    return inline({"file": path, "x": x, "y": y})


def write_manifest(placed, fmt):
    out = []
    w = out.append
    w("# The dravik demo song: generated by generate.py next to this file; build with")
    w("#   songtool build songs/demo/song.toml -o dravik.sng")
    w("")
    w("[song]")
    w('label1 = "Dravik demo"')
    w('label2 = "A minor, 120 bpm"')
    w("tempo = 120.0")
    w("song_track_dry = true")
    w("sample_format_a = 1")
    w("sample_format_b = 1")
    w("sample_rate = %d" % RATE)
    w("beats_per_bar = 4")
    w("loop_bars = 0")
    w("gain_step = 0.02")
    w("reserved_byte = 0")
    w("")
    w("# Drums and bass for %d bars, then the song ends." % SONG_BARS)
    w("[song_track]")
    w('midi = "midi/song.mid"')
    w("channel = 9")
    w("channel_override = false")
    w("loops = false")
    w("")
    w("# Held: a half-time groove with a tom fill; the song track, the drum and bass loops rest.")
    w("[break_track]")
    w('midi = "midi/break.mid"')
    w("channel = 9")
    w("channel_override = false")
    w("loops = true")
    w("loop_bars = 2")
    w("stop_song_track = true")
    w("stop_loops = %s" % toml_value(BREAK_STOPS))
    w("")
    w("# A performance of %d bars: notes are event codes (0-15 loop keys, 17 latch, 18 break," % DEMO_BARS)
    w("# 19 pitch, 22 stop).")
    w("[demo_mix]")
    w('midi = "midi/demo_mix.mid"')
    w("channel = 0")
    w("loops = false")
    w("loop_bars = %d" % DEMO_BARS)
    w("")
    for i, (letter, label, _maker, channel, bars, settings) in enumerate(LOOPS):
        s = dict(settings)
        s["stop_group"] = stop_group(i)
        w("[[loops]]  # %d: key %s, %s" % (i, letter[0], family_of(i)))
        w('name = "%s"' % label.lower())
        w("type = %d" % s.pop("type", 0))
        w("companion_mode = %d" % s.pop("companion_mode", 0))
        for k in ("skip_window", "quantum", "chord_window", "phrase_gap"):
            if k in s:
                w("%s = %d" % (k, s.pop(k)))
        if "stop_group" in s:
            w("stop_group = %s" % toml_value(s.pop("stop_group")))
        track = {"midi": "midi/loop%02d_%s.mid" % (i, label.lower()), "channel": channel,
                 "channel_override": True, "loop_bars": bars}
        track.update(s)
        w("track = %s" % inline(track))
        if i in COMPANIONS:
            comp = {"midi": "midi/companion%02d.mid" % i, "channel": channel, "channel_override": True,
                    "loop_bars": bars}
            comp.update({k: v for k, v in s.items() if k.startswith("ring")})
            w("companion = %s" % inline(comp))
        w("")
    for name, (_maker, channel, low, high, root_, tracking) in SOUNDS.items():
        w("[[samples]]")
        w('name = "%s"' % name)
        w('file = "samples/%s.wav"' % name)
        w("channel = %d" % channel)
        w("low_key = %d" % low)
        w("high_key = %d" % high)
        w("root_key = %d" % root_)
        w("key_tracking = %s" % toml_value(tracking))
        w("")
    for name, owner, channel, low, high, root_ in SHARED:
        w("[[samples]]")
        w('name = "%s"' % name)
        w('shared = "%s"' % owner)
        w("channel = %d" % channel)
        w("low_key = %d" % low)
        w("high_key = %d" % high)
        w("root_key = %d" % root_)
        w("key_tracking = %s" % toml_value(low != high))
        w("")
    w("[effects]")
    w("pitch_shift_enabled = true")
    w("pitch_shift_steps = 12")
    w("voice_limit = 32.0")
    w("beat_window = 10")
    w("meter_decay = 0.995")
    w("")
    w("[pictures]")
    for name in ("main", "alternate", "overlay", "break_on", "break_off", "bank_on_a", "bank_off_a",
                 "bank_off_b", "bank_on_b", "effect_on", "effect_off", "latch_on", "latch_off"):
        w("%s = %s" % (name, pic(placed, name)))
    w("")
    for i in range(16):
        w("[[pictures.loops]]  # %d" % i)
        w("state3 = %s" % pic(placed, "loop%02d_state3" % i))
        w("state1 = %s" % pic(placed, "loop%02d_state1" % i))
        w("state2 = %s" % pic(placed, "loop%02d_state2" % i))
        w("effect = %s" % pic(placed, "loop%02d_effect" % i))
        w("break = %s" % pic(placed, "loop%02d_break" % i))
        w("")
    for seg in range(20):
        w("[[pictures.meter]]  # %d" % seg)
        w("lit = %s" % pic(placed, "meter%02d_lit" % seg))
        w("unlit = %s" % pic(placed, "meter%02d_unlit" % seg))
        w("")
    for j in range(6):
        w("[[pictures.mix_buttons]]  # %d: %s" % (j, MIX_LABELS[j].lower()))
        w("down = %s" % pic(placed, "mix%d_down" % j))
        w("up = %s" % pic(placed, "mix%d_up" % j))
        w("rect = %s" % toml_value(mix_button_rect(j)))
        w("")
    for k in range(8):
        w("[[pictures.command_buttons]]  # %d: %s" % (k, CMD_LABELS[k].lower()))
        w("down = %s" % pic(placed, "command%d_down" % k))
        w("up = %s" % pic(placed, "command%d_up" % k))
        w("rect = %s" % toml_value(command_button_rect(k)))
        w("")
    with open(os.path.join(HERE, "song.toml"), "w") as f:
        f.write("\n".join(out).rstrip() + "\n")


def main():
    import argparse

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pictures", choices=["png", "bmp"], default="png",
                        help="file format of the song's pictures (8-bit palette either way)")
    parser.add_argument("--skip-samples", action="store_true", help="keep the existing WAV files")
    args = parser.parse_args()
    if not args.skip_samples:
        size = make_samples()
        print("samples: %d bytes of 16-bit sample data" % size)
    make_midi()
    placed = make_pictures(args.pictures)
    write_manifest(placed, args.pictures)
    print("pictures: %d" % len(placed))


if __name__ == "__main__":
    main()
