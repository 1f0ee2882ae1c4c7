#pragma once

#include <cstdint>

// Values of a track's playState.
enum PlayState : std::int16_t {
  kStartRequested = 0,
  kPlaying = 1,
  kSilent = 4,
  kLeadIn = 6,  // direction tracks: the companion sounds, the loop has not yet emitted
  kStopRequested = 7,
};
