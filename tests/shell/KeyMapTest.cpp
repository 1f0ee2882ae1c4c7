/*
 * Tests the keyboard path in two stages. platform::VirtualKeyFromSdl turns an SDL scancode,
 * keycode and modifier mask into the program's virtual key, and KeyMap turns that key, a direction
 * and the bank flag into a song event. The first test pins translations for US, French and
 * Cyrillic layouts: the number row and keys with no Latin character map by physical place, while
 * other letters and punctuation follow the layout. The KeyMapTest fixture keeps one KeyMap across
 * calls, so Shift and latch state carry from step to step, and the order of Press and Release
 * matters.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/Keys.h"
#include "shell/KeyMap.h"

namespace {

// Shift does not change the result, so W with KMOD_SHIFT is still 'W'. Num Lock does change keypad
// digits: keypad 8 gives 104 with KMOD_NUM and 38 without, the same value as the Up arrow. Keypad
// navigation therefore shares codes with the dedicated keys, for example keypad 3 and Page Down
// both give 34.
TEST(Keys, SdlKeysBecomeTheProgramsVirtualKeys) {
  const struct {
    SDL_Scancode scancode;
    SDL_Keycode sdl;
    Uint16 modifiers;
    int virtualKey;
  } cases[] = {
      // A US layout.
      {SDL_SCANCODE_I, SDLK_i, 0, 'I'},
      {SDL_SCANCODE_W, SDLK_w, KMOD_SHIFT, 'W'},
      {SDL_SCANCODE_0, SDLK_0, 0, '0'},
      {SDL_SCANCODE_8, SDLK_8, 0, '8'},
      {SDL_SCANCODE_KP_8, SDLK_KP_8, KMOD_NUM, 104},
      {SDL_SCANCODE_KP_8, SDLK_KP_8, 0, 38},
      {SDL_SCANCODE_KP_5, SDLK_KP_5, KMOD_NUM, 101},
      {SDL_SCANCODE_KP_5, SDLK_KP_5, 0, 12},
      {SDL_SCANCODE_KP_0, SDLK_KP_0, 0, 45},
      {SDL_SCANCODE_KP_0, SDLK_KP_0, KMOD_NUM, 96},
      {SDL_SCANCODE_KP_9, SDLK_KP_9, 0, 33},
      {SDL_SCANCODE_KP_3, SDLK_KP_3, 0, 34},
      {SDL_SCANCODE_KP_1, SDLK_KP_1, 0, 35},
      {SDL_SCANCODE_KP_7, SDLK_KP_7, 0, 36},
      {SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, 0, 106},
      {SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, 0, 107},
      {SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, 0, 109},
      {SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, 0, 111},
      {SDL_SCANCODE_UP, SDLK_UP, 0, 38},
      {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, 34},
      {SDL_SCANCODE_INSERT, SDLK_INSERT, 0, 45},
      {SDL_SCANCODE_CLEAR, SDLK_CLEAR, 0, 12},
      {SDL_SCANCODE_TAB, SDLK_TAB, 0, 9},
      {SDL_SCANCODE_SPACE, SDLK_SPACE, 0, 32},
      {SDL_SCANCODE_RETURN, SDLK_RETURN, 0, 13},
      {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, 27},
      {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, 0, 16},
      {SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, 0, 16},
      {SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0, 17},
      {SDL_SCANCODE_RCTRL, SDLK_RCTRL, 0, 17},
      {SDL_SCANCODE_EQUALS, SDLK_EQUALS, 0, 187},
      {SDL_SCANCODE_COMMA, SDLK_COMMA, 0, 188},
      {SDL_SCANCODE_MINUS, SDLK_MINUS, 0, 189},
      {SDL_SCANCODE_PERIOD, SDLK_PERIOD, 0, 190},
      {SDL_SCANCODE_SLASH, SDLK_SLASH, 0, 191},
      {SDL_SCANCODE_F1, SDLK_F1, 0, 0},
      // A French layout: the number row types punctuation and accented letters, yet is the
      // number row; letters and punctuation follow the layout.
      {SDL_SCANCODE_1, SDLK_AMPERSAND, 0, '1'},
      {SDL_SCANCODE_2, 0xE9, 0, '2'},
      {SDL_SCANCODE_5, SDLK_LEFTPAREN, 0, '5'},
      {SDL_SCANCODE_6, SDLK_MINUS, 0, '6'},
      {SDL_SCANCODE_8, SDLK_UNDERSCORE, 0, '8'},
      {SDL_SCANCODE_0, 0xE0, 0, '0'},
      {SDL_SCANCODE_Q, SDLK_a, 0, 'A'},
      {SDL_SCANCODE_M, SDLK_COMMA, 0, 188},
      {SDL_SCANCODE_SEMICOLON, SDLK_m, 0, 'M'},
      {SDL_SCANCODE_6, SDLK_MINUS, KMOD_SHIFT, '6'},
      // A Cyrillic layout: keys without a Latin character are the keys at their US places.
      {SDL_SCANCODE_I, 0x448, 0, 'I'},
      {SDL_SCANCODE_COMMA, 0x431, 0, 188},
      {SDL_SCANCODE_APOSTROPHE, 0x44D, 0, 0},
  };
  // The message names the physical key, and prints the SDL keycode as a number, so a failing row
  // can be told apart among layouts that reuse one scancode.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::VirtualKeyFromSdl(c.scancode, c.sdl, c.modifiers), c.virtualKey)
        << SDL_GetScancodeName(c.scancode) << " typing " << c.sdl << " with modifiers "
        << c.modifiers;
  }
}

// Each helper forwards the current bankActive value, so a test can flip the flag between calls
// without touching the KeyMap itself.
class KeyMapTest : public testing::Test {
 protected:
  std::int16_t Press(int key) { return keys.MapKeyToEvent(key, KeyDirection::kDown, bankActive); }
  std::int16_t Release(int key) { return keys.MapKeyToEvent(key, KeyDirection::kUp, bankActive); }

  KeyMap keys;
  bool bankActive = false;  // the song's bank key held or latched
};

// Each key is pressed and then released before the next row. Most keys give the same event both
// ways, but 13, 27, 'Y' and the exit button give a different event on release. Unlisted keys such
// as 'K' and 0 give 26 both ways.
TEST_F(KeyMapTest, TheTableOfKeys) {
  const struct {
    int key;
    std::int16_t press, release;
  } cases[] = {
      {'I', 0, 0},
      {'O', 1, 1},
      {'L', 2, 2},
      {190, 3, 3},
      {188, 4, 4},
      {'M', 5, 5},
      {'J', 6, 6},
      {'U', 7, 7},
      {'E', 8, 8},
      {'R', 9, 9},
      {'F', 10, 10},
      {'V', 11, 11},
      {'C', 12, 12},
      {'X', 13, 13},
      {'S', 14, 14},
      {'W', 15, 15},
      {'8', 0, 0},
      {104, 0, 0},
      {38, 0, 0},
      {'9', 1, 1},
      {33, 1, 1},
      {'6', 2, 2},
      {'3', 3, 3},
      {'2', 4, 4},
      {'1', 5, 5},
      {'4', 6, 6},
      {'7', 7, 7},
      {36, 7, 7},
      {'5', 20, 20},
      {12, 20, 20},
      {111, 20, 20},
      {'0', 19, 19},
      {96, 19, 19},
      {45, 19, 19},
      {9, 19, 19},
      {106, 19, 19},
      {32, 17, 17},
      {107, 17, 17},
      {187, 26, 26},
      {17, 18, 18},
      {109, 18, 18},
      {189, 18, 18},
      {13, 21, 26},
      {27, 26, 22},
      {191, 26, 26},
      {'Y', 26, 99},
      {Code(ScreenCommand::exitButton), 26, 28},
      {'K', 26, 26},
      {0, 26, 26},
      // The keypad with Num Lock and the navigation keys it gives without.
      {97, 5, 5},
      {98, 4, 4},
      {99, 3, 3},
      {100, 6, 6},
      {101, 20, 20},
      {102, 2, 2},
      {103, 7, 7},
      {104, 0, 0},
      {105, 1, 1},
      {37, 6, 6},
      {39, 2, 2},
      {40, 4, 4},
      {34, 3, 3},
      {35, 5, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Press(c.key), c.press) << c.key;
    EXPECT_EQ(Release(c.key), c.release) << c.key;
  }
}

// While Shift is held, '8' gives kPitchShift on both press and release, 191 toggles the screen and
// 187 latches. After Shift is released, the release of 187 still reports kLatch because that key
// was pressed shifted. A fresh press of 187 then gives kTick, and '8' returns to its table value
// of 0.
TEST_F(KeyMapTest, ShiftAndBankChangeWhatKeysMean) {
  Press(16);  // Shift
  EXPECT_EQ(Press('8'), SongEvent::kPitchShift);
  EXPECT_EQ(Release('8'), SongEvent::kPitchShift) << "Shift is still down";
  EXPECT_EQ(Press(191), SongEvent::kScreenToggle);
  EXPECT_EQ(Press(187), SongEvent::kLatch);
  Release(16);
  EXPECT_EQ(Release(187), SongEvent::kLatch) << "a shifted = latched, so its release latches too";
  EXPECT_EQ(Press(187), SongEvent::kTick);
  EXPECT_EQ(Release(187), SongEvent::kTick);
  EXPECT_EQ(Press('8'), 0);

  // With the bank active, number and keypad keys add 8 to their table values. For example, '8'
  // goes from 0 to 8, keypad 6 (102) from 2 to 10, and '7' from 7 to 15, while 'I' stays 0.
  bankActive = true;
  EXPECT_EQ(Press('8'), 8);
  EXPECT_EQ(Press(102), 10) << "keypad 6";
  EXPECT_EQ(Press('I'), 0) << "letters do not follow the bank";
  EXPECT_EQ(Release('7'), 15);
}

// MapKeyWithoutSong is called statically, with no KeyMap. Only releasing 'Y' gives kAbout, and
// every other tested key or direction gives kTick. IsLoopLetterKey returns 1 for 'I' and 188, and
// 0 for 'K' and keypad minus (109).
TEST(KeyMap, WithoutASongOnlyYIsMapped) {
  EXPECT_EQ(KeyMap::MapKeyWithoutSong('Y', KeyDirection::kUp), SongEvent::kAbout);
  EXPECT_EQ(KeyMap::MapKeyWithoutSong('Y', KeyDirection::kDown), SongEvent::kTick);
  EXPECT_EQ(KeyMap::MapKeyWithoutSong('I', KeyDirection::kDown), SongEvent::kTick);
  EXPECT_EQ(KeyMap::MapKeyWithoutSong(13, KeyDirection::kDown), SongEvent::kTick);
  EXPECT_EQ(IsLoopLetterKey('I'), 1);
  EXPECT_EQ(IsLoopLetterKey(188), 1);
  EXPECT_EQ(IsLoopLetterKey('K'), 0);
  EXPECT_EQ(IsLoopLetterKey(109), 0);
}

}  // namespace
