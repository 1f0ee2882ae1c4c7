#pragma once

#include <cstdint>

#include "engine/SongEvents.h"
#include "screens/ScreenCommands.h"

// Turns virtual keys and their direction into song event codes. It keeps its own Shift state
// (the platform's modifier state is not asked) and remembers a shifted = that latched.
class KeyMap {
 public:
  // The key's event code while a song is loaded; `bankActive` says whether the song's bank key
  // is held or latched.
  std::int16_t MapKeyToEvent(int virtualKey, std::int16_t direction, bool bankActive);
  // Without a song only Y is mapped (SongEvent::kTick on press, SongEvent::kAbout on release);
  // every other key gives SongEvent::kTick, and the Shift state stays as it is.
  static std::int16_t MapKeyWithoutSong(int virtualKey, std::int16_t direction);

  std::uint32_t shiftHeld = 0;
  std::uint32_t plusLatched = 0;
};

// 1 for the sixteen letter and punctuation loop keys, else 0.
int IsLoopLetterKey(int virtualKey);
