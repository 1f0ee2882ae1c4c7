#!/usr/bin/env python3
"""Golden outputs: what songtool builds and plays today, kept to show that a change of the
code's shape changes nothing a user can hear or store.

Songs are built with `songtool build` (the demo song, the fuzz seeds' manifests of
fuzz/seeds/make_seeds.py with every loop type and companion mode, and two songs of WAV samples
that the tool mixes down and resamples); then scripted performances are played with
`songtool render --trace` (loop keys, latch, break, bank, pitch shift, stop, the demo mixes,
a recorded mix and its playback), each also with engine passes only when due, as the
program's loop runs them, which must sound and trace the same. Every output (song files, recorded mix files, traces, WAV
files) is compared with its SHA-256 digest in tests/golden/SHA256SUMS; traces small enough to
read are also kept whole in tests/golden/traces/, and a trace that differs is shown as a diff
against its golden copy. The WAV files are compared on x86-64 only: elsewhere the mixer takes
its scalar path, whose rounding differs.

    tests/golden/golden.py --songtool build/dev/bin/songtool           # compare (the test)
    tests/golden/update                                                # rewrite the golden data
    tests/golden/golden.py --songtool SONGTOOL --keep DIR              # keep every output in DIR

To see what a change did to a large output, run with --keep on the change and on the commit
before it and diff the two folders.
"""

import argparse
import difflib
import hashlib
import importlib.util
import pathlib
import platform
import subprocess
import sys
import tempfile
import wave

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
DIGESTS = HERE / "SHA256SUMS"
TRACES = HERE / "traces"
# Traces up to this size are kept whole beside their digests.
WHOLE_TRACE_BYTES = 24 * 1024


def load_seeds():
    spec = importlib.util.spec_from_file_location("make_seeds", ROOT / "fuzz/seeds/make_seeds.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


SEEDS = load_seeds()


def wav_bytes(path, channels, width, rate, frames, value):
    """A PCM WAV file; value(frame, channel) gives a level in -1..1."""
    full = (1 << (8 * width - 1)) - 1
    data = bytearray()
    for i in range(frames):
        for c in range(channels):
            level = round(max(-1.0, min(1.0, value(i, c))) * full)
            if width == 1:
                data.append(level + 128)  # 8-bit WAV data is unsigned
            else:
                data += level.to_bytes(width, "little", signed=True)
    with wave.open(str(path), "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(width)
        out.setframerate(rate)
        out.writeframes(bytes(data))


def saw(period):
    return lambda i, c: (i % period) / period * 2 - 1


def square(period):
    return lambda i, c: 1.0 if i % period < period // 2 else -1.0  # overshoots when resampled


def wav_song(work, name, sixteen_bit, rate):
    """Samples as WAV files of other widths, channel counts and rates than the song's."""
    wav_bytes(work / "stereo16.wav", 2, 2, 44100, 1500,
              lambda i, c: saw(100)(i, c) if c == 0 else square(64)(i, c))
    wav_bytes(work / "mono8.wav", 1, 1, 8000, 400, lambda i, c: abs(saw(50)(i, c)) * 2 - 1)
    wav_bytes(work / "mono24.wav", 1, 3, rate, 800, lambda i, c: saw(37)(i, c) * 0.5)
    loops = "".join(f"""
[[loops]]
type = 0
track = {{ notes = "0:{60 + n} 240:{64 + n}:90:120 480:{67 + n}", channel = {n}, loop_bars = 1 }}
""" for n in range(3))
    samples = "".join(f"""
[[samples]]
file = "{file}"
channel = {n}
low_key = 40
high_key = 90
root_key = 60
key_tracking = {"true" if n != 2 else "false"}
""" for n, file in enumerate(["stereo16.wav", "mono8.wav", "mono24.wav"]))
    (work / f"{name}.toml").write_text(f"""
[song]
tempo = 100.0
sample_format_a = {1 if sixteen_bit else 0}
sample_format_b = {1 if sixteen_bit else 0}
sample_rate = {rate}

[song_track]
notes = "0:C4 480:E4 960:G4 1440:C5"
channel = 0
loop_bars = 1
{loops}
{samples}
{SEEDS.pictures_toml(["p8.bmp", "p4.bmp"])}
""")


def seed_song(work, name):
    manifest, assets = SEEDS.SONGS[name]()
    for asset, data in assets.items():
        (work / asset).write_bytes(data)
    (work / f"{name}.toml").write_text(manifest)


def manifests(work):
    """The manifest of every song, by name; assets are written beside them in `work`."""
    for picture, content in SEEDS.PICTURES.items():
        (work / picture).write_bytes(content)
    for name in SEEDS.SONGS:
        seed_song(work, name)
    wav_song(work, "wav16", True, 22050)
    wav_song(work, "wav8", False, 11025)
    names = {name: work / f"{name}.toml" for name in [*SEEDS.SONGS, "wav16", "wav8"]}
    return {"demo": ROOT / "songs/demo/song.toml", **names}


LATCH, BREAK, PITCH, BANK, STOP = 17, 18, 19, 20, 22
DOWN, UP = 25, 24


def held(code, start, end):
    return [(start, code, DOWN), (end, code, UP)]


def latched(code, at):
    return held(LATCH, at, at + 40) + held(code, at + 10, at + 20)


# Every loop held for a while at an odd time, some overlapping; loops latched and unlatched;
# the break held, then latched; the bank held over held and latched loops, then latched; the
# pitch shift held, then latched; the stop key at the end.
MIXED = sorted(
    [e for n in range(16) for e in held(n, 37 + 310 * n, 37 + 310 * n + 150 + 170 * (n % 4))]
    + latched(3, 700) + latched(11, 2600) + latched(3, 3900)
    + held(BREAK, 1500, 2300) + latched(BREAK, 4200) + latched(BREAK, 4900)
    + held(5, 5300, 6400) + held(BANK, 5600, 6000) + latched(BANK, 6100) + latched(BANK, 6800)
    + held(PITCH, 2000, 2900) + latched(PITCH, 3300) + latched(PITCH, 4400)
    + held(STOP, 7400, 7401))

# The demo song: a live performance of loops over the song track, with every kind of key.
DEMO_LIVE = sorted(
    [e for n in range(8) for e in held(n, 500 + 1900 * n, 2300 + 1900 * n)]
    + latched(8, 3000) + latched(10, 6000) + latched(8, 9000)
    + held(BREAK, 4000, 5200) + latched(BREAK, 11000) + latched(BREAK, 12500)
    + held(12, 13000, 15000) + held(BANK, 13500, 14000) + latched(BANK, 14200)
    + held(PITCH, 7000, 8000) + latched(PITCH, 10000) + latched(PITCH, 12000)
    + held(STOP, 16000, 16001))

# (name, song, performance or None for the demo mix, mix recorded by an earlier render or None,
# whether the performance is recorded)
RENDERS = [
    ("demo-demo-mix", "demo", None, None, False),
    ("demo-live", "demo", DEMO_LIVE, None, True),
    ("demo-live-playback", "demo", None, "demo-live", False),
    *[(f"{song}-{perf}", song, events, None, False)
      for song in ["every-kind", "eight-bit"] for perf, events in SEEDS.PERFORMANCES.items()],
    ("every-kind-mixed", "every-kind", MIXED, None, True),
    ("every-kind-mixed-playback", "every-kind", None, "every-kind-mixed", False),
    ("eight-bit-mixed", "eight-bit", MIXED, None, False),
    ("bare-loops", "bare", SEEDS.PERFORMANCES["loops"], None, False),
    ("wav16-loops", "wav16", SEEDS.PERFORMANCES["every-loop"], None, False),
    ("wav8-latch-break-bank", "wav8", SEEDS.PERFORMANCES["latch-break-bank"], None, False),
]


def run(command):
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"failed: {' '.join(map(str, command))}\n{done.stdout}{done.stderr}")


def make_outputs(songtool, work, out):
    """Builds every song and plays every render into `out`; answers the output files, and
    for each render the same render with passes only when due, which must equal it."""
    built = {}
    for name, manifest in manifests(work).items():
        built[name] = out / f"{name}.sng"
        run([songtool, "build", manifest, "-o", built[name]])
    outputs = list(built.values())
    sparse = []
    for name, song, events, mix, record in RENDERS:
        performance = []
        if events is not None:
            play = work / f"{name}.txt"
            play.write_text("".join(f"{ms} {code} {direction}\n" for ms, code, direction in events))
            performance += ["--events", play]
        if mix:
            performance += ["--mix", out / f"{mix}.mid"]
        made = [out / f"{name}.wav", out / f"{name}.jsonl"]
        outputs += made
        command = [songtool, "render", built[song], "-o", made[0], "--trace", made[1], *performance]
        if record:
            outputs.append(out / f"{name}.mid")
            command += ["--record", outputs[-1]]
        run(command)
        # The program's loop passes only when one is due: that changes neither sound nor trace.
        due = [work / f"{name}.due.wav", work / f"{name}.due.jsonl"]
        run([songtool, "render", built[song], "-o", due[0], "--trace", due[1], *performance,
             "--due-passes"])
        sparse += list(zip(made, due))
    return sorted(outputs), sparse


def compared(path):
    return path.suffix != ".wav" or platform.machine() in ("x86_64", "AMD64")


def read_digests():
    digests = {}
    for line in DIGESTS.read_text().splitlines():
        digest, name = line.split(maxsplit=1)
        digests[name] = digest
    return digests


def update(outputs):
    DIGESTS.write_text("".join(
        f"{hashlib.sha256(p.read_bytes()).hexdigest()}  {p.name}\n" for p in outputs))
    TRACES.mkdir(exist_ok=True)
    for old in TRACES.glob("*.jsonl"):
        old.unlink()
    for p in outputs:
        if p.suffix == ".jsonl" and p.stat().st_size <= WHOLE_TRACE_BYTES:
            (TRACES / p.name).write_bytes(p.read_bytes())
    print(f"wrote {DIGESTS.relative_to(ROOT)} ({len(outputs)} outputs) and "
          f"{len(list(TRACES.glob('*.jsonl')))} whole traces in {TRACES.relative_to(ROOT)}")


def compare(outputs, sparse):
    golden = read_digests()
    made = {p.name: p for p in outputs}
    failures = [f"missing: {name}" for name in sorted(golden.keys() - made.keys())]
    failures += [f"not in the golden data: {name}" for name in sorted(made.keys() - golden.keys())]
    for name in sorted(golden.keys() & made.keys()):
        path = made[name]
        if not compared(path) or hashlib.sha256(path.read_bytes()).hexdigest() == golden[name]:
            continue
        failures.append(f"differs: {name}")
        whole = TRACES / name
        if whole.exists():
            diff = difflib.unified_diff(whole.read_text().splitlines(),
                                        path.read_text().splitlines(), f"golden/{name}", name,
                                        lineterm="", n=1)
            failures += list(diff)[:40]
    failures += [f"passes only when due change {every.name}" for every, due in sparse
                 if every.read_bytes() != due.read_bytes()]
    compared_count = sum(1 for p in outputs if compared(p))
    if failures:
        print("\n".join(failures))
        print(f"{len(outputs)} outputs; to see a large one that differs, run with --keep DIR here "
              "and on the commit before, and diff")
        return 1
    print(f"{compared_count} of {len(outputs)} outputs as golden")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--songtool", required=True, type=pathlib.Path)
    parser.add_argument("--update", action="store_true", help="rewrite the golden data")
    parser.add_argument("--keep", type=pathlib.Path, help="write the outputs into this folder")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="dravik-golden-") as temp:
        work = pathlib.Path(temp) / "work"
        out = args.keep or pathlib.Path(temp) / "out"
        work.mkdir()
        out.mkdir(parents=True, exist_ok=True)
        outputs, sparse = make_outputs(args.songtool.resolve(), work, out)
        if args.update:
            update(outputs)
            return 0
        return compare(outputs, sparse)


if __name__ == "__main__":
    sys.exit(main())
