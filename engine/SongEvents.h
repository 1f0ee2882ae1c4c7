#pragma once

#include <cstdint>

// Song event codes and key directions: what a key, a click or the idle loop hands to the
// song's event handler. Codes 0 to 15 are the loop keys.
enum SongEvent : std::int16_t {
  kLatch = 17,
  kBreak = 18,
  kPitchShift = 19,
  kBank = 20,
  kStart = 21,
  kStop = 22,
  kTick = 26,
  kCredits = 28,
  kScreenToggle = 29,
  kAbout = 99,
};
enum KeyDirection : std::int16_t { kNoDirection = 0, kKeyUp = 24, kKeyDown = 25 };
