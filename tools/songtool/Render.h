#pragma once

#include <cstdint>
#include <ostream>
#include <string>

struct RenderOptions {
  std::string song;
  std::string output;  // a sound file: WAV, FLAC, Ogg Vorbis or MP3 by its extension, else WAV
  std::string mix;     // a Standard MIDI File; empty: the song's demo mix
  std::string events;  // a typed performance, "MS CODE DIRECTION" a line
  std::string trace;   // JSON lines of every note and event
  std::string record;  // records the performance and writes it here as a mix file
  double seconds = 0;  // the length; 0: see RenderSong
  // Engine passes only when one is due, as the program's main loop sleeps between them,
  // instead of every millisecond: the same sound and the same trace.
  bool duePasses = false;
  // After the end (a stop included), the sounds still playing play on until they end, up to
  // OfflineRun::kLongestTailMs, as the program's Export Audio renders a mix.
  bool tail = false;
};

// Plays a song offline through the engine, the synth and the sound library's offline driver,
// one engine pass per millisecond of a virtual clock, and writes what it sounds like: for
// `seconds`, or else until the performance ends (the song track's end or a typed stop), at
// most as long as the mix that plays, or the typed performance and a second more; without
// either, one pass of a looping song track, or else a minute. Says on `out` how long it
// rendered and why, on `err` what went wrong; answers the process exit code. With `record`
// the performance is recorded as the program records a mix (a render that stops before the
// performance ends releases the stop key, as Escape would) and the recording is saved with
// the program's mix writer.
int RenderSong(const RenderOptions& options, std::ostream& out, std::ostream& err);
