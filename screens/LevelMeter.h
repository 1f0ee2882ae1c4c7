#pragma once

#include <cstdint>

#include "document/SongShape.h"

// The song screen's level meter: how many samples sound, as up to ten lamps. Notes on the beat
// flash it two lamps higher; between notes it falls away by the song's decay for every
// millisecond. It keeps the level and which lamps are lit; the screen draws them.
class LevelMeter {
 public:
  static constexpr int kLamps = 10;

  // Once per engine pass: `activity` is the count of samples sounding and `beatPosition` the
  // tick within the beat when a note started in the pass, else both 0; `ms` is the clock's
  // millisecond. Answers how many lamps are to be lit.
  int Take(std::uint32_t activity, std::uint32_t beatPosition, std::uint32_t ms);
  // The lamps lit now, from the bottom.
  int Lit() const;
  // How many milliseconds after the last pass the meter puts out its next lamp without a new
  // note; negative when it will not (dark, or a decay that does not fall).
  std::int64_t FallsInMs() const;
  // Every lamp out, the level 0.
  void Clear();

  std::uint32_t lamp[kLamps] = {};  // lamp n + 1 is drawn lit
  double level = 0.0;
  std::uint32_t ms = 0;  // the millisecond the level was last set or decayed
  std::uint16_t beatLength = kDivision;
  // Ticks either side of a beat within which a note flashes the meter higher.
  std::uint16_t beatWindow = 10;
  // Applied to the level for every millisecond without a new note.
  double decay = 0.995;
};
