#pragma once

#include <cstdint>
#include <string>

struct RenderOptions {
  std::string song;
  std::string output;  // a WAV file
  std::string mix;     // a Standard MIDI File; empty: the song's demo mix
  std::string events;  // a typed performance, "MS CODE DIRECTION" a line
  std::string trace;   // JSON lines of every note and event
  double seconds = 0;  // 0: until the performance ends, and one second more
};

// Plays a song offline through the engine, the synth and the sound library's offline driver,
// one engine pass per millisecond of a virtual clock, and writes what it sounds like. Answers
// the process exit code; says what went wrong on standard error.
int RenderSong(const RenderOptions& options);
