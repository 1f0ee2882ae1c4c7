#pragma once

#include <cstdint>

namespace platform {

// Virtual-key codes of the keys the program knows.
enum VirtualKey : int {
  kVkTab = 9,
  kVkClear = 12,
  kVkReturn = 13,
  kVkShift = 16,
  kVkControl = 17,
  kVkEscape = 27,
  kVkSpace = 32,
  kVkPageUp = 33,
  kVkPageDown = 34,
  kVkEnd = 35,
  kVkHome = 36,
  kVkLeft = 37,
  kVkUp = 38,
  kVkRight = 39,
  kVkDown = 40,
  kVkInsert = 45,
  kVkDelete = 46,
  kVk0 = 48,        // digits 48..57, letters 65..90
  kVkNumpad0 = 96,  // 96..105
  kVkMultiply = 106,
  kVkAdd = 107,
  kVkSubtract = 109,
  kVkDecimal = 110,
  kVkDivide = 111,
  kVkEquals = 187,
  kVkComma = 188,
  kVkMinus = 189,
  kVkPeriod = 190,
  kVkSlash = 191,
  kVkNone = 0,
};

// The virtual-key code of an SDL key (its SDL_Scancode, SDL_Keycode and the SDL_Keymod state):
// letters, digits, the keypad with and without Num Lock, arrows, Home, End, Page Up and Down,
// Insert, Clear, Tab, Space, Return, Escape, Shift, Control and = , - . /; 0 for any other key.
// The number row and the keypad are taken from the physical key, whatever the layout makes of
// them (on a French layout the number row types punctuation); letters and punctuation follow
// the layout, and a key whose layout types no ASCII character counts as its US one.
int VirtualKeyFromSdl(int scancode, std::int32_t keycode, std::uint16_t modifiers);

}  // namespace platform
