/*
 * Maps keys to song event codes, trying the sixteen loop letter keys first, then the eight-key
 * ring and its digit and navigation twins, then single function keys. Shift and a shifted = latch
 * live in KeyMap's fields between calls, so the answer for a key depends on the presses and
 * releases seen before it.
 */
#include "shell/KeyMap.h"

#include "platform/Keys.h"
#include "screens/LoopKeys.h"

namespace {

// The keypad ring and its twins, in loop order 0 to 7; with the bank they reach 8 to 15.
struct RingKey {
  int digit, keypad, navigation;
};
// The entry's index is the loop it plays: keypad 6 is index 2, so loop 2, or 2 + kBankOffset while
// the bank is active.
constexpr RingKey kRing[kBankOffset] = {
    {'8', platform::kVkNumpad0 + 8, platform::kVkUp},
    {'9', platform::kVkNumpad0 + 9, platform::kVkPageUp},
    {'6', platform::kVkNumpad0 + 6, platform::kVkRight},
    {'3', platform::kVkNumpad0 + 3, platform::kVkPageDown},
    {'2', platform::kVkNumpad0 + 2, platform::kVkDown},
    {'1', platform::kVkNumpad0 + 1, platform::kVkEnd},
    {'4', platform::kVkNumpad0 + 4, platform::kVkLeft},
    {'7', platform::kVkNumpad0 + 7, platform::kVkHome},
};

}  // namespace

int IsLoopLetterKey(int virtualKey) {
  for (int key : kLoopKeys) {
    // Returns on the first match in kLoopKeys.
    if (key == virtualKey) return 1;
  }
  return 0;
}

std::int16_t KeyMap::MapKeyWithoutSong(int key, std::int16_t direction) {
  // Any direction other than down on Y gives kAbout; Shift is neither read nor changed.
  return key == 'Y' && direction != KeyDirection::kDown ? SongEvent::kAbout : SongEvent::kTick;
}

std::int16_t KeyMap::MapKeyToEvent(int key, std::int16_t direction, bool bankActive) {
  const bool down = direction == KeyDirection::kDown;
  // Letter keys are searched first, so they win over every later table.
  for (int n = 0; n < kLoops; ++n) {
    if (kLoopKeys[n] == key) return static_cast<std::int16_t>(n);
  }
  for (int n = 0; n < kBankOffset; ++n) {
    const RingKey& ring = kRing[n];
    if (key != ring.digit && key != ring.keypad && key != ring.navigation) continue;
    // Only the ring's first entry takes Shift, and it then gives pitch shift whatever the bank
    // state.
    if (n == 0 && shiftHeld) return SongEvent::kPitchShift;  // shifted 8, Up and keypad 8
    return static_cast<std::int16_t>(bankActive ? n + kBankOffset : n);
  }
  switch (key) {
    case '5':
    case platform::kVkNumpad0 + 5:
    case platform::kVkClear:
    case platform::kVkDivide:
      return SongEvent::kBank;
    case '0':
    case platform::kVkNumpad0:
    case platform::kVkInsert:
    case platform::kVkTab:
    case platform::kVkMultiply:
      return SongEvent::kPitchShift;
    case platform::kVkSpace:
    case platform::kVkAdd:
      return SongEvent::kLatch;
    case platform::kVkEquals:
      // A shifted = press latches and remembers it; its release then latches again and clears the
      // flag, even if Shift was let go in between. An unshifted = gives only ticks.
      if (down && shiftHeld) {
        plusLatched = 1;
        return SongEvent::kLatch;
      }
      if (!down && plusLatched) {
        plusLatched = 0;
        return SongEvent::kLatch;
      }
      return SongEvent::kTick;
    case platform::kVkControl:
    case platform::kVkSubtract:
    case platform::kVkMinus:
      return SongEvent::kBreak;
    case platform::kVkReturn:
      // Return starts on its press and Escape stops on its release; the other half is a tick.
      return down ? SongEvent::kStart : SongEvent::kTick;
    case platform::kVkEscape:
      return down ? SongEvent::kTick : SongEvent::kStop;
    case platform::kVkSlash:
      return down && shiftHeld ? SongEvent::kScreenToggle : SongEvent::kTick;
    case 'Y':
      return down ? SongEvent::kTick : SongEvent::kAbout;
    case platform::kVkShift:
      // Holds Shift's last seen direction; without its release it stays set.
      shiftHeld = down ? 1 : 0;
      return SongEvent::kTick;
    case Code(ScreenCommand::exitButton):
      // The exit button's command code, taken as a key, shows the credits on release.
      return down ? SongEvent::kTick : SongEvent::kCredits;
    default:
      return SongEvent::kTick;
  }
}
