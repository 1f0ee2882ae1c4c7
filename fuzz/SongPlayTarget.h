#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CSong;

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

// A loaded song set up to play as the program plays it, with checks: the synth plays through
// the sound library's offline driver and may stop only voices it started, the song screen
// draws into a surface, and a manual clock moves a millisecond a pass.
class FuzzStage {
 public:
  explicit FuzzStage(CSong& song);
  ~FuzzStage();
  FuzzStage(const FuzzStage&) = delete;
  FuzzStage& operator=(const FuzzStage&) = delete;

  // One performance of `end` milliseconds at most, one engine pass a millisecond, started as
  // the program starts one and stopped with the stop key unless it ended by itself; it must
  // end with the sound output off and nothing playing. Answers the events the engine handled,
  // typed or played back from the mix, each with the tick it was handled at in `ms`.
  std::vector<FuzzPerformance::Event> Perform(const std::vector<FuzzPerformance::Event>& events,
                                              std::uint32_t end);

 private:
  struct Parts;
  CSong& song_;
  std::unique_ptr<Parts> parts_;
};

// Loads the song in the input and, when it loads, plays the performance through the engine,
// the synth and the sound library's offline driver, one engine pass a millisecond for at most
// a few seconds, with the song screen drawing into a surface, and stops it. Whatever the
// bytes, nothing faults or hangs; the synth stops only voices it started; the performance
// ends with the sound output off and nothing playing; and a recorded performance plays back
// the events that were played, in order. Aborts when a promise is broken; answers whether the
// song loaded and played.
bool FuzzSongPlay(const std::uint8_t* data, std::size_t size);
