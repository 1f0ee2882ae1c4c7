#pragma once

#include <cstdint>

// Song event codes and key directions: what a key, a click or the idle loop hands to the
// song's event handler, and what a mix stores for each event. Codes 0 to 15 are the loop keys,
// so the codes are numbers with names rather than an enumeration of their own.
struct SongEvent {
  static constexpr std::int16_t kLatch = 17;
  static constexpr std::int16_t kBreak = 18;
  static constexpr std::int16_t kPitchShift = 19;
  static constexpr std::int16_t kBank = 20;
  static constexpr std::int16_t kStart = 21;
  static constexpr std::int16_t kStop = 22;
  static constexpr std::int16_t kTick = 26;
  static constexpr std::int16_t kCredits = 28;
  static constexpr std::int16_t kScreenToggle = 29;
  static constexpr std::int16_t kAbout = 99;
};
struct KeyDirection {
  static constexpr std::int16_t kNone = 0;
  static constexpr std::int16_t kUp = 24;
  static constexpr std::int16_t kDown = 25;
};
