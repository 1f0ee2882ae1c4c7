#!/usr/bin/env python3
"""The soak: a long performance of the demo song rendered offline with `songtool render`,
checking that the timing holds and the memory stays flat. Python's standard library only.

    tests/soak/soak.py [--hours 5] [--build build/release]

The demo song is extracted and built again with a silent song track that loops for ever (the
performance would otherwise end with the song track, after two minutes, and a silent song
track lets the last onset follow silence). A loop key is pressed every four
seconds and released three seconds later, the sixteen in turn, with a break now and then. Half a minute before the end every key is up; when the sound has died away, loop 8
is pressed once more, and the stop key ends the performance.

Checks:
- timing: the song clock of the last note is (ms x rate) >> 8 in full (a 32-bit product would
  wrap after 4.87 hours at 120 bpm), and the last onset in the audio lies on its frame (or the
  next two, when the sample starts with zeros): the first frame of the key's millisecond for a
  note a key sent, else its tick's due time plus the offline driver's latency of 66 frames;
- memory: the resident size sampled through the render stays flat after its first minute.
"""

import argparse
import json
import pathlib
import re
import subprocess
import sys
import tempfile
import time
import wave

ROOT = pathlib.Path(__file__).resolve().parents[2]
RATE_120 = 245  # ticks per millisecond x 256 at 120 bpm and 480 ticks a beat
FINAL_LOOP = 8
LATENCY_FRAMES = 66  # the offline driver's 1.5 ms at 44.1 kHz


def make_song(build, work):
    songtool = build / "bin" / "songtool"
    subprocess.run([songtool, "extract", build / "run" / "dravik.sng", work / "src"], check=True,
                   stdout=subprocess.DEVNULL)
    manifest = (work / "src" / "song.toml").read_text()
    section = re.search(r"^\[song_track\]\n(?:(?!\[).*\n)*", manifest, re.M)
    # One quiet note (channel 0 has no sample) every four bars, for ever.
    track = '[song_track]\nnotes = "0:C1"\nchannel = 0\nloop_length = 7680\n\n'
    (work / "src" / "song.toml").write_text(manifest.replace(section.group(0), track))
    song = work / "soak.sng"
    subprocess.run([songtool, "build", work / "src" / "song.toml", "-o", song], check=True,
                   stdout=subprocess.DEVNULL)
    return song


def make_events(path, end_ms):
    lines = []
    quiet_from = end_ms - 30_000
    final = end_ms - 5_000
    for n, ms in enumerate(range(2_000, quiet_from - 3_000, 4_000)):
        loop = n % 16
        lines += [f"{ms} {loop} 25", f"{ms + 3_000} {loop} 24"]
        if n % 40 == 13:
            lines += [f"{ms + 500} 18 25", f"{ms + 1_500} 18 24"]
    lines += [f"{final} {FINAL_LOOP} 25", f"{end_ms - 100} 22 25"]
    path.write_text("\n".join(lines) + "\n")
    return final


def rss_kb(pid):
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        return None
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hours", type=float, default=5.0)
    parser.add_argument("--build", default=str(ROOT / "build" / "release"))
    parser.add_argument("--keep", action="store_true", help="keep the WAV and the trace")
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    end_ms = int(args.hours * 3_600_000)

    with tempfile.TemporaryDirectory(prefix="dravik-soak-") as tmp:
        work = pathlib.Path(tmp)
        song = make_song(build, work)
        final = make_events(work / "events.txt", end_ms)
        wav = work / "soak.wav"
        trace = work / "trace.jsonl"
        started = time.monotonic()
        render = subprocess.Popen([build / "bin" / "songtool", "render", song, "-o", wav,
                                   "--events", work / "events.txt", "--trace", trace,
                                   "--seconds", str(end_ms / 1000)])
        samples = []
        while render.poll() is None:
            kb = rss_kb(render.pid)
            if kb:
                samples.append((time.monotonic() - started, kb))
            time.sleep(1)
        seconds = time.monotonic() - started
        if render.returncode != 0:
            sys.exit(f"songtool render failed with {render.returncode}")

        last = None
        notes = 0
        keyed = set()  # the milliseconds of key events
        with open(trace) as lines:
            for line in lines:
                record = json.loads(line)
                if record["ev"] == "event":
                    keyed.add(record["ms"])
                if record["ev"] == "noteon":
                    notes += 1
                    if record["ms"] >= final and last is None:
                        last = record
        if last is None:
            sys.exit("the final loop sounded no note")

        with wave.open(str(wav)) as audio:
            rate = audio.getframerate()
            channels = audio.getnchannels()
            frames = audio.getnframes()
            # A note sent with a key sounds at once, from the key's millisecond; any other note
            # is due at its tick, (tick x 256 / rate) ms into the performance, and sounds the
            # offline latency after it.
            if last["ms"] in keyed:
                expected = last["ms"] * rate // 1000
            else:
                expected = round(last["tick"] * 256 / RATE_120 * rate / 1000) + LATENCY_FRAMES
            start = expected - 2 * rate
            audio.setpos(start)
            block = audio.readframes(3 * rate)
        values = memoryview(block).cast("h")
        onset = next(i for i in range(len(values)) if values[i] != 0) // channels + start

        print(f"rendered {args.hours} h ({frames} frames at {rate} Hz, {notes} notes) "
              f"in {seconds:.0f} s")
        print(f"last onset: note at ms {last['ms']}, tick {last['tick']}; "
              f"(ms x {RATE_120}) >> 8 = {last['ms'] * RATE_120 >> 8}; "
              f"frame {onset}, expected at {expected}")
        steady = [kb for t, kb in samples if t >= min(60, seconds / 10)]
        if steady:
            print(f"resident memory after the first minute: {min(steady)} to {max(steady)} kB "
                  f"({len(steady)} samples); at the end {steady[-1]} kB")
        # A sample's first value may be 0: the first sound can come a frame or two later.
        ok = last["tick"] == last["ms"] * RATE_120 >> 8 and 0 <= onset - expected <= 2
        ok = ok and (not steady or max(steady) - min(steady) <= 1024)
        if args.keep:
            keep = pathlib.Path.cwd()
            wav.replace(keep / "soak.wav")
            trace.replace(keep / "soak-trace.jsonl")
        print("soak passed" if ok else "soak FAILED")
        sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
