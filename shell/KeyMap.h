#pragma once

#include <cstdint>

class CSong;

// Turns virtual keys and their direction into song event codes. It keeps its own Shift state
// (the platform's modifier state is not asked) and remembers a shifted = that latched.
class KeyMap {
 public:
  // With `song` null only Y is mapped (26 on press, 99 on release); every other key gives 26.
  std::int16_t MapKeyToEvent(int virtualKey, std::int16_t direction, const CSong* song);

  std::uint32_t shiftHeld = 0;
  std::uint32_t plusLatched = 0;
};

// 1 for the sixteen letter and punctuation loop keys, else 0.
int IsLoopLetterKey(int virtualKey);

// The value the song screen's exit button posts as a key.
constexpr int kExitButtonKey = 32775;
