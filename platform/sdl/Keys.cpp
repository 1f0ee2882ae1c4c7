#include <SDL.h>

#include "platform/Keys.h"

namespace platform {

int VirtualKeyFromSdl(int scancode, std::int32_t keycode, std::uint16_t modifiers) {
  // The number row: SDL numbers it 1..9 then 0.
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) {
    return kVk0 + 1 + (scancode - SDL_SCANCODE_1);
  }
  if (scancode == SDL_SCANCODE_0) return kVk0;
  // The keypad's keys by their position: their keycodes are their scancodes'.
  if (scancode >= SDL_SCANCODE_KP_DIVIDE && scancode <= SDL_SCANCODE_KP_PERIOD) {
    keycode = SDL_SCANCODE_TO_KEYCODE(scancode);
  }
  // A key that types no ASCII character (a Cyrillic or Greek letter, a German sharp s) counts
  // as the key at its place on a US layout, if that is a letter or one of = , - . /.
  if (keycode > 127 && (keycode & SDLK_SCANCODE_MASK) == 0) {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
      return 'A' + (scancode - SDL_SCANCODE_A);
    }
    switch (scancode) {
      case SDL_SCANCODE_EQUALS:
        return kVkEquals;
      case SDL_SCANCODE_COMMA:
        return kVkComma;
      case SDL_SCANCODE_MINUS:
        return kVkMinus;
      case SDL_SCANCODE_PERIOD:
        return kVkPeriod;
      case SDL_SCANCODE_SLASH:
        return kVkSlash;
      default:
        return kVkNone;
    }
  }
  if (keycode >= SDLK_a && keycode <= SDLK_z) return 'A' + (keycode - SDLK_a);
  if (keycode >= SDLK_0 && keycode <= SDLK_9) return kVk0 + (keycode - SDLK_0);
  const bool numLock = (modifiers & KMOD_NUM) != 0;
  switch (keycode) {
    // The keypad gives digits with Num Lock and the navigation keys without.
    case SDLK_KP_0:
      return numLock ? kVkNumpad0 : kVkInsert;
    case SDLK_KP_1:
      return numLock ? kVkNumpad0 + 1 : kVkEnd;
    case SDLK_KP_2:
      return numLock ? kVkNumpad0 + 2 : kVkDown;
    case SDLK_KP_3:
      return numLock ? kVkNumpad0 + 3 : kVkPageDown;
    case SDLK_KP_4:
      return numLock ? kVkNumpad0 + 4 : kVkLeft;
    case SDLK_KP_5:
      return numLock ? kVkNumpad0 + 5 : kVkClear;
    case SDLK_KP_6:
      return numLock ? kVkNumpad0 + 6 : kVkRight;
    case SDLK_KP_7:
      return numLock ? kVkNumpad0 + 7 : kVkHome;
    case SDLK_KP_8:
      return numLock ? kVkNumpad0 + 8 : kVkUp;
    case SDLK_KP_9:
      return numLock ? kVkNumpad0 + 9 : kVkPageUp;
    case SDLK_KP_PERIOD:
      return numLock ? kVkDecimal : kVkDelete;
    case SDLK_KP_MULTIPLY:
      return kVkMultiply;
    case SDLK_KP_PLUS:
      return kVkAdd;
    case SDLK_KP_MINUS:
      return kVkSubtract;
    case SDLK_KP_DIVIDE:
      return kVkDivide;
    case SDLK_KP_ENTER:
      return kVkReturn;
    case SDLK_CLEAR:
      return kVkClear;
    case SDLK_UP:
      return kVkUp;
    case SDLK_DOWN:
      return kVkDown;
    case SDLK_LEFT:
      return kVkLeft;
    case SDLK_RIGHT:
      return kVkRight;
    case SDLK_HOME:
      return kVkHome;
    case SDLK_END:
      return kVkEnd;
    case SDLK_PAGEUP:
      return kVkPageUp;
    case SDLK_PAGEDOWN:
      return kVkPageDown;
    case SDLK_INSERT:
      return kVkInsert;
    case SDLK_DELETE:
      return kVkDelete;
    case SDLK_TAB:
      return kVkTab;
    case SDLK_SPACE:
      return kVkSpace;
    case SDLK_RETURN:
      return kVkReturn;
    case SDLK_ESCAPE:
      return kVkEscape;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return kVkShift;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return kVkControl;
    case SDLK_EQUALS:
      return kVkEquals;
    case SDLK_COMMA:
      return kVkComma;
    case SDLK_MINUS:
      return kVkMinus;
    case SDLK_PERIOD:
      return kVkPeriod;
    case SDLK_SLASH:
      return kVkSlash;
    default:
      return kVkNone;
  }
}

}  // namespace platform
