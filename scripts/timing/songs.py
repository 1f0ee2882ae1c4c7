"""The two songs measure-timing plays, written as manifests for `songtool build`: a click on
every sixteenth at 120 bpm, and a silent song with one loop that sounds a click the moment
its key goes down. Both take the demo song's pictures."""

import pathlib
import struct
import wave

RATE = 44100  # the song's sample rate, as JACK runs: the click is played without resampling
LOOP_KEY = "i"  # loop 0

# A click that starts at full level on its first frame and dies away within 64 frames.
CLICK = [0.9 * 0.93**i * (1 if i % 2 == 0 else -1) for i in range(64)]

HEADER = """[song]
label1 = "{label}"
label2 = "measure-timing"
tempo = 120.0
sample_format_a = 1
sample_format_b = 1
sample_rate = {rate}
beats_per_bar = 4

"""

SAMPLE = """[[samples]]
name = "click"
file = "click.wav"
channel = {channel}
low_key = 0
high_key = 127
root_key = 60

[pictures]
skin = "{skin}"
"""

# The backing: one bar of sixteenths (120 ticks apart), looping until Escape.
CLICK_SONG = """[song_track]
channel = 9
loops = true
loop_bars = 1
notes = "{notes}"

"""

# The song track plays one note that no sample answers, so the performance runs silently.
# Loop 0 is a note-memory loop without quantum: while silent it remembers the last note its
# data reached, and its key sounds that note in the same pass as the key press. Its notes
# come every sixteenth and the last one ends on the bar's last tick, because the memory is
# emptied when the data ends and refilled by the next bar's first note. A press held for less
# than the skip window (240 ticks) sounds only the remembered note.
LATENCY_SONG = """[song_track]
channel = 15
loops = true
loop_bars = 1
notes = "0:C0"

[[loops]]
name = "click"
type = 1
track = {{ channel = 0, loop_bars = 1, notes = "{notes}" }}

"""


def write_click(path):
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(struct.pack(f"<{len(CLICK)}h", *(round(v * 32767) for v in CLICK)))


def write_songs(folder, skin):
    """Writes click.toml and latency.toml with their sample into `folder`."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    write_click(folder / "click.wav")
    skin = str(pathlib.Path(skin).resolve()).replace("\\", "\\\\").replace('"', '\\"')
    notes = " ".join(f"{i * 120}:C4:100:60" for i in range(16))
    (folder / "click.toml").write_text(
        HEADER.format(label="Clicks", rate=RATE) + CLICK_SONG.format(notes=notes) +
        SAMPLE.format(channel=9, skin=skin))
    (folder / "latency.toml").write_text(
        HEADER.format(label="Key latency", rate=RATE) +
        LATENCY_SONG.format(notes=notes.replace("1800:C4:100:60", "1800:C4:100:119")) +
        SAMPLE.format(channel=0, skin=skin))
    return folder / "click.toml", folder / "latency.toml"
