#!/usr/bin/python3
"""Writes the mix files of another program, made with mido, into fuzz/corpus/midi/.

The MIDI reader tests open them and check their events; the fuzzing of the mix-file reader
starts from them. Run it again (with Debian's python3-mido) only to change them: the files are committed.
"""
import os

import mido

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "fuzz", "corpus", "midi")


def save(name, midi):
    midi.save(os.path.join(OUT, name))


def format0():
    """Running status, a velocity-0 note on, meta and system-exclusive events, ppq 96."""
    midi = mido.MidiFile(type=0, ticks_per_beat=96)
    track = mido.MidiTrack()
    track.append(mido.MetaMessage("track_name", name="take 1", time=0))
    track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    track.append(mido.MetaMessage("time_signature", numerator=4, denominator=4, time=0))
    track.append(mido.Message("program_change", channel=2, program=7, time=0))
    track.append(mido.Message("control_change", channel=2, control=7, value=100, time=0))
    track.append(mido.Message("note_on", channel=0, note=60, velocity=100, time=0))
    track.append(mido.Message("note_on", channel=0, note=64, velocity=90, time=48))
    track.append(mido.Message("note_on", channel=0, note=60, velocity=0, time=48))
    track.append(mido.Message("sysex", data=[0x7E, 0x7F, 0x09, 0x01], time=0))
    track.append(mido.Message("note_off", channel=0, note=64, velocity=64, time=96))
    track.append(mido.Message("pitchwheel", channel=1, pitch=-8192, time=200))
    midi.tracks.append(track)
    save("mido-format0.mid", midi)


def format1_one_track():
    """Format 1 with one track: long deltas, pressure messages, a meta text of 126 bytes."""
    midi = mido.MidiFile(type=1, ticks_per_beat=480)
    track = mido.MidiTrack()
    track.append(mido.MetaMessage("text", text="x" * 126, time=0))
    track.append(mido.Message("note_on", channel=9, note=36, velocity=127, time=0))
    track.append(mido.Message("polytouch", channel=9, note=36, value=50, time=20000))
    track.append(mido.Message("aftertouch", channel=9, value=30, time=0))
    track.append(mido.Message("note_off", channel=9, note=36, velocity=0, time=2000000))
    midi.tracks.append(track)
    save("mido-format1-one-track.mid", midi)


def format1_two_tracks():
    """A tempo track and a note track: more than the program takes."""
    midi = mido.MidiFile(type=1, ticks_per_beat=480)
    tempo = mido.MidiTrack()
    tempo.append(mido.MetaMessage("set_tempo", tempo=600000, time=0))
    notes = mido.MidiTrack()
    notes.append(mido.Message("note_on", note=60, velocity=100, time=0))
    notes.append(mido.Message("note_off", note=60, velocity=0, time=480))
    midi.tracks.extend([tempo, notes])
    save("mido-format1-two-tracks.mid", midi)


if __name__ == "__main__":
    format0()
    format1_one_track()
    format1_two_tracks()
