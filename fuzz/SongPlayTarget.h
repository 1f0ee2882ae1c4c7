#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The input of the performance target: a performance, then a song file.
//
// Byte 0: bits 0 to 5 the number of events, bit 6 records the performance (and plays the
// recording back in a second performance), bit 7 plays the song's demo mix. Then 4 bytes an
// event: the milliseconds since the last event (a little-endian WORD, modulo 1024), the song
// event code, and the key direction (24 release, 25 press; any other value is a press when
// even). The song file follows.
struct FuzzPerformance {
  struct Event {
    std::uint32_t ms;
    std::int16_t code;
    std::int16_t direction;
  };
  std::vector<Event> events;
  bool record = false;
  bool demoMix = false;
  std::size_t songOffset = 0;  // where the song file starts in the input
};
FuzzPerformance ReadFuzzPerformance(const std::uint8_t* data, std::size_t size);

// Loads the song in the input and, when it loads, plays the performance through the engine,
// the synth and the sound library's offline driver, one engine pass a millisecond for at most
// a few seconds, with the song screen drawing into a surface, and stops it. Whatever the
// bytes, nothing faults or hangs; the synth stops only voices it started; the performance
// ends with the sound output off and nothing playing; and a recorded performance plays back
// the events that were played, in order. Aborts when a promise is broken; answers whether the
// song loaded and played.
bool FuzzSongPlay(const std::uint8_t* data, std::size_t size);
