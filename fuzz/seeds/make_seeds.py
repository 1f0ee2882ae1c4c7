#!/usr/bin/env python3
"""Makes the fuzzers' seed corpora with our own tools.

Songs come from `songtool build` of small manifests written here: every track type and
companion mode, samples of both formats (own data and shared), pictures of every depth the
program shows (1, 4, 8 bits; 16, 24 and 32 bits with a colours-used palette). The performance
target's seeds are those songs behind a few performances; the picture target's seeds are the
bitmaps themselves. Python's standard library only.

    fuzz/seeds/make_seeds.py build/dev/bin/songtool

writes fuzz/corpus/{song,play,bitmap,archive,midi}/seed-*; the mix files come from the program's
own writer (make_mix_seeds, built beside songtool).
"""

import os
import pathlib
import struct
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT / "fuzz" / "corpus"


def bmp(width, height, bits, palette, pixel, colors_used=None, top_down=False):
    """A BMP file with a 40-byte header; pixel(x, y) gives an index or an (r, g, b)."""
    row_bytes = (width * bits + 31) // 32 * 4
    rows = []
    for y in range(height):
        row = bytearray(row_bytes)
        for x in range(width):
            value = pixel(x, y)
            if bits < 8:
                shift = 8 - bits - (x * bits) % 8
                row[x * bits // 8] |= value << shift
            elif bits == 8:
                row[x] = value
            elif bits == 16:
                r, g, b = value
                struct.pack_into("<H", row, 2 * x, (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
            else:
                r, g, b = value
                row[x * bits // 8:x * bits // 8 + 3] = bytes((b, g, r))
        rows.append(bytes(row))
    if not top_down:
        rows.reverse()
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    used = len(palette) if colors_used is None else colors_used
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, 0,
                       row_bytes * height, 2835, 2835, used, 0)
    pixels = b"".join(rows)
    offset = 14 + len(info) + len(table)
    return struct.pack("<HIHHI", 0x4D42, offset + len(pixels), 0, 0, offset) + info + table + pixels


GREYS = [(0, 0, 0), (255, 255, 255)]
SIXTEEN = [(i * 17, 255 - i * 17, (i * 40) % 256) for i in range(16)]
FULL = [(i, (i * 3) % 256, 255 - i) for i in range(256)]
FOUR = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (128, 128, 128)]

PICTURES = {
    "p1.bmp": bmp(3, 2, 1, GREYS, lambda x, y: (x + y) % 2),
    "p4.bmp": bmp(3, 2, 4, SIXTEEN, lambda x, y: (x * 5 + y) % 16),
    "p8.bmp": bmp(2, 2, 8, FULL, lambda x, y: x * 100 + y),
    "p8few.bmp": bmp(2, 3, 8, FOUR, lambda x, y: (x + y) % 4, top_down=True),
    "p16.bmp": bmp(2, 2, 16, FOUR, lambda x, y: FOUR[(x + 2 * y) % 4]),
    "p24.bmp": bmp(3, 1, 24, FOUR, lambda x, y: FOUR[x]),
    "p32.bmp": bmp(1, 2, 32, FOUR, lambda x, y: FOUR[y + 1]),
}
AS_IS = {"p16.bmp", "p24.bmp", "p32.bmp"}


def picture(name, x=0, y=0):
    extra = ", as_is = true" if name in AS_IS else ""
    return f'{{ file = "{name}", x = {x}, y = {y}{extra} }}'


def pictures_toml(names):
    """All 161 pictures, taking the names in turn."""
    it = iter(names * 200)
    out = ["[pictures]"]
    for slot in ["main", "alternate", "overlay", "break_on", "break_off", "bank_on_a",
                 "bank_off_a", "bank_off_b", "bank_on_b", "effect_on", "effect_off", "latch_on",
                 "latch_off"]:
        out.append(f"{slot} = {picture(next(it), 1, 2)}")
    for _ in range(16):
        out.append("[[pictures.loops]]")
        for slot in ["state3", "state1", "state2", "effect", "break"]:
            out.append(f"{slot} = {picture(next(it), 5, 7)}")
    for _ in range(20):
        out.append("[[pictures.meter]]")
        out.append(f"lit = {picture(next(it))}")
        out.append(f"unlit = {picture(next(it))}")
    for kind, count in [("mix_buttons", 6), ("command_buttons", 8)]:
        for i in range(count):
            out.append(f"[[pictures.{kind}]]")
            out.append(f"down = {picture(next(it))}")
            out.append(f"up = {picture(next(it))}")
            out.append(f"rect = [{i * 10}, 5, {i * 10 + 8}, 15]")
    return "\n".join(out)


def pcm16(frames, step):
    return b"".join(struct.pack("<h", ((i * step) % 2000) - 1000) for i in range(frames))


def pcm8(frames, step):
    return bytes(((i * step) % 200) + 28 for i in range(frames))


def every_kind():
    """Every loop type and companion mode, samples own and shared, every picture depth."""
    loops = []
    for i in range(16):
        kind = i % 9
        mode = [0, 1, 2, 4, 5][i % 5]
        loops.append(f"""
[[loops]]
name = "loop{i}"
type = {kind}
companion_mode = {mode}
quantum = {120 * (1 + i % 3)}
chord_window = {60 + i}
phrase_gap = {480 + 60 * i}
skip_window = {240 - 10 * i}
stop_group = [{(i + 1) % 16}]
track = {{ notes = "0:{36 + i} 240:{40 + i}:90:120 480:{43 + i}", channel = {i % 4}, loop_bars = 1, ring_on_stop = {"true" if i % 3 == 0 else "false"}, ring_on_note_off = {"true" if i % 4 == 1 else "false"} }}
companion = {{ notes = "0:{60 + i}:80:60 120:{62 + i}" }}""")
    return f"""
[song]
label1 = "every kind"
tempo = 132.0
sample_format_a = 1
sample_format_b = 1
sample_rate = 11025
gain_step = 0.01
song_track_dry = true

[song_track]
notes = "0:C2 480:D2 960:E2:90:120 1440:C2 1920:G2"
channel = 9
loop_bars = 1

[break_track]
notes = "0:C3 240:C3"
stop_song_track = true
stop_loops = [0, 5, 9]

[demo_mix]
notes = "0:36:25 100:36:24 200:41:25 900:41:24"
loops = false

{"".join(loops)}

[[samples]]
name = "drums"
file = "drums.pcm"
channel = 9
low_key = 0
high_key = 127
root_key = 60

[[samples]]
name = "bass"
file = "bass.pcm"
channel = 1
low_key = 30
high_key = 70
root_key = 48
key_tracking = true

[[samples]]
name = "shared"
shared = "bass"
channel = 2
low_key = 0
high_key = 127
root_key = 60
key_tracking = true

[effects]
pitch_shift_enabled = true
pitch_shift_steps = -12
voice_limit = 8.0

{pictures_toml(list(PICTURES))}
""", {"drums.pcm": pcm16(200, 37), "bass.pcm": pcm16(120, 91)}


def eight_bit():
    """8-bit samples, mono output, a loop override in bars, a pitch shift upwards."""
    loops = "".join(f"""
[[loops]]
type = {t}
companion_mode = {m}
track = {{ notes = "0:{50 + t} 120:{52 + t} 240:{53 + t}", channel = 3 }}
""" for t, m in [(0, 0), (1, 1), (5, 4), (8, 2)])
    return f"""
[song]
tempo = 90.0
sample_format_a = 0
sample_format_b = 0
sample_rate = 8000
beats_per_bar = 3
loop_bars = 2
gain_step = 0.2

[song_track]
notes = "0:C4 960:C4"
channel = 3

{loops}

[[samples]]
name = "tone"
file = "tone.pcm"
channel = 3
low_key = 40
high_key = 90
root_key = 60
key_tracking = true

[effects]
pitch_shift_enabled = true
pitch_shift_steps = 7
voice_limit = 0.0

{pictures_toml(["p1.bmp", "p4.bmp"])}
""", {"tone.pcm": pcm8(300, 13)}


def bare():
    """No samples and no track data; the smallest pictures."""
    return f"""
[song]
tempo = 60.0

{pictures_toml(["p1.bmp"])}
""", {}


SONGS = {"every-kind": every_kind, "eight-bit": eight_bit, "bare": bare}

# Performances: (milliseconds, code, direction). Loop keys, latch, break, bank, pitch, stop.
PERFORMANCES = {
    "loops": [(0, 0, 25), (200, 0, 24), (250, 3, 25), (900, 3, 24), (950, 15, 25),
              (1500, 15, 24)],
    "latch-break-bank": [(0, 17, 25), (10, 1, 25), (30, 1, 24), (40, 17, 24), (300, 18, 25),
                         (700, 18, 24), (800, 20, 25), (820, 9, 25), (1200, 9, 24),
                         (1300, 20, 24), (1400, 19, 25), (1500, 19, 24), (1900, 22, 25),
                         (1910, 22, 24)],
    "every-loop": [(i * 120, i, 25) for i in range(16)] + [(2000 + i * 50, i, 24) for i in range(16)],
}


def performance_bytes(events):
    """The performance target's prefix: a count, then 4 bytes an event (delta in ms as a
    little-endian WORD, code, direction), as fuzz/SongPlayTarget.h reads them."""
    out = bytearray([len(events)])
    last = 0
    for ms, code, direction in events:
        out += struct.pack("<HBB", ms - last, code, direction)
        last = ms
    return bytes(out)


def archive_seeds():
    """Objects of the archive target's three classes (fuzz/ArchiveTarget.cpp): a node with a
    text, a count and children, leaves of primitives, blobs of raw and direct bytes; new
    classes, class references, object references and no object; 8- and 16-bit texts."""
    def new_class(name, schema):
        return struct.pack("<HHH", 0xFFFF, schema, len(name)) + name.encode()

    leaf = struct.pack("<BHIf", 7, 0x1234, 0xDEADBEEF, 1.5)
    blob_raw = struct.pack("<BI", 0, 5) + b"hello"
    blob_direct = struct.pack("<BI", 1, 40) + bytes(range(40))
    wide = b"\xff\xfe\xff" + bytes([3]) + "a\u00e9\u4e2d".encode("utf-16-le")
    # The root's eight elements. Indices: node class 1, root 2, leaf class 3, leaf 4, blob
    # class 5, blob 6, blob 7, leaf 8 (class reference 3), node 9 (class reference 1, refusing
    # references, one element: none), leaf 10 (escaped class reference 3).
    children = (new_class("CFuzzLeaf", 3) + leaf +
                new_class("CFuzzBlob", 2) + blob_raw +
                struct.pack("<H", 0x8005) + blob_direct +
                struct.pack("<H", 0x0000) +
                struct.pack("<H", 0x0004) +
                struct.pack("<H", 0x8003) + leaf +
                struct.pack("<H", 0x8001) + bytes([8]) + struct.pack("<HH", 2, 1) +
                struct.pack("<H", 0x0000) +
                struct.pack("<HI", 0x7FFF, 0x80000003) + leaf)
    tree = new_class("CFuzzNode", 1) + bytes([1, 4]) + b"root" + struct.pack("<HH", 7, 8) + children
    requested = (new_class("CFuzzNode", 1) + bytes([4 | 1]) + wide + struct.pack("<HH", 0, 2) +
                 new_class("CFuzzLeaf", 3) + leaf + struct.pack("<H", 0x8003) + leaf)
    big_count = (new_class("CFuzzNode", 1) + bytes([0]) + struct.pack("<HIH", 0xFFFF, 70000, 1) +
                 struct.pack("<H", 0x0000) + struct.pack("<HI", 0x7FFF, 2))
    return {
        "tree": bytes([5]) + tree + struct.pack("<H", 0x0002),
        "tree-small-buffer": bytes([0]) + tree,
        "requested-wide-text": bytes([17]) + requested,
        "large-count-escape-reference": bytes([33]) + big_count,
    }


def main():
    songtool = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build/dev/bin/songtool")
    for folder in ["song", "play", "bitmap", "archive"]:
        (CORPUS / folder).mkdir(parents=True, exist_ok=True)
    built = {}
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        for name, content in PICTURES.items():
            (work / name).write_bytes(content)
        for name, make in SONGS.items():
            manifest, assets = make()
            for asset, data in assets.items():
                (work / asset).write_bytes(data)
            (work / f"{name}.toml").write_text(manifest)
            out = work / f"{name}.sng"
            subprocess.run([songtool, "build", str(work / f"{name}.toml"), "-o", str(out)],
                           check=True)
            built[name] = out.read_bytes()
    for name, data in built.items():
        (CORPUS / "song" / f"seed-{name}.sng").write_bytes(data)
        for perf, events in PERFORMANCES.items():
            (CORPUS / "play" / f"seed-{name}-{perf}.bin").write_bytes(
                performance_bytes(events) + data)
    for name, content in PICTURES.items():
        (CORPUS / "bitmap" / f"seed-{name}").write_bytes(content)
    # A core header (12 bytes, 3-byte colour entries): pictures from files may have one.
    core = struct.pack("<IHHHH", 12, 2, 2, 1, 1) + bytes((0, 0, 0, 255, 255, 255)) + bytes(8)
    (CORPUS / "bitmap" / "seed-core.bmp").write_bytes(
        struct.pack("<HIHHI", 0x4D42, 14 + len(core), 0, 0, 14 + 18) + core)
    # Mix files from the program's own writer.
    (CORPUS / "midi").mkdir(parents=True, exist_ok=True)
    subprocess.run([str(pathlib.Path(songtool).parent / "make_mix_seeds"), str(CORPUS / "midi")],
                   check=True)
    for name, content in archive_seeds().items():
        (CORPUS / "archive" / f"seed-{name}.bin").write_bytes(content)
    print("seeds:", ", ".join(sorted(built)))


if __name__ == "__main__":
    main()
