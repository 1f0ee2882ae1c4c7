#pragma once

#include <cstdint>
#include <ostream>
#include <string>

struct RenderOptions {
  std::string song;
  std::string output;  // a WAV file
  std::string mix;     // a Standard MIDI File; empty: the song's demo mix
  std::string events;  // a typed performance, "MS CODE DIRECTION" a line
  std::string trace;   // JSON lines of every note and event
  double seconds = 0;  // the length; 0: see RenderSong
};

// Plays a song offline through the engine, the synth and the sound library's offline driver,
// one engine pass per millisecond of a virtual clock, and writes what it sounds like: for
// `seconds`, or else until the performance ends (the song track's end or a typed stop), at
// most as long as the mix that plays, or the typed performance and a second more; without
// either, one pass of a looping song track, or else a minute. Says on `out` how long it
// rendered and why, on `err` what went wrong; answers the process exit code.
int RenderSong(const RenderOptions& options, std::ostream& out, std::ostream& err);
