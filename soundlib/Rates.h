// The output rates the sound library plays at when it may choose.
#ifndef DRAVIK_SOUNDLIB_RATES_H
#define DRAVIK_SOUNDLIB_RATES_H

#include <cstdint>

namespace sos {

// The rate of the songs' material: a device at it needs no conversion, and the offline
// driver renders at it unless asked for another.
constexpr uint32_t kSongRate = 44100;
// The other rate a device may give (SDL's route takes only these two).
constexpr uint32_t kOtherRate = 48000;

}  // namespace sos

#endif
