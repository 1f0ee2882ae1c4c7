#pragma once

#include <cstdint>

// What a track is doing: a 16-bit value, as the indicator block shows it. The values without a
// name (2, 3, 5) are no state of a track.
enum class PlayState : std::int16_t {
  startRequested = 0,
  playing = 1,
  silent = 4,
  leadIn = 6,  // direction tracks: the companion sounds, the loop has not yet emitted
  stopRequested = 7,
};

// The state as the indicator block holds it.
constexpr std::int16_t StateValue(PlayState state) {
  return static_cast<std::int16_t>(state);
}
