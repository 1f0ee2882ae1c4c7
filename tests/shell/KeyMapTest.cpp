#include <SDL.h>
#include <gtest/gtest.h>

#include "document/Song.h"
#include "platform/Keys.h"
#include "shell/KeyMap.h"
#include "tests/support/SongPoolFixture.h"

namespace {

TEST(Keys, SdlKeysBecomeTheProgramsVirtualKeys) {
  const struct {
    SDL_Keycode sdl;
    Uint16 modifiers;
    int virtualKey;
  } cases[] = {
      {SDLK_i, 0, 'I'},           {SDLK_w, KMOD_SHIFT, 'W'},  {SDLK_0, 0, '0'},
      {SDLK_8, 0, '8'},           {SDLK_KP_8, KMOD_NUM, 104}, {SDLK_KP_8, 0, 38},
      {SDLK_KP_5, KMOD_NUM, 101}, {SDLK_KP_5, 0, 12},         {SDLK_KP_0, 0, 45},
      {SDLK_KP_0, KMOD_NUM, 96},  {SDLK_KP_9, 0, 33},         {SDLK_KP_3, 0, 34},
      {SDLK_KP_1, 0, 35},         {SDLK_KP_7, 0, 36},         {SDLK_KP_MULTIPLY, 0, 106},
      {SDLK_KP_PLUS, 0, 107},     {SDLK_KP_MINUS, 0, 109},    {SDLK_KP_DIVIDE, 0, 111},
      {SDLK_UP, 0, 38},           {SDLK_PAGEDOWN, 0, 34},     {SDLK_INSERT, 0, 45},
      {SDLK_CLEAR, 0, 12},        {SDLK_TAB, 0, 9},           {SDLK_SPACE, 0, 32},
      {SDLK_RETURN, 0, 13},       {SDLK_ESCAPE, 0, 27},       {SDLK_LSHIFT, 0, 16},
      {SDLK_RSHIFT, 0, 16},       {SDLK_LCTRL, 0, 17},        {SDLK_RCTRL, 0, 17},
      {SDLK_EQUALS, 0, 187},      {SDLK_COMMA, 0, 188},       {SDLK_MINUS, 0, 189},
      {SDLK_PERIOD, 0, 190},      {SDLK_SLASH, 0, 191},       {SDLK_F1, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::VirtualKeyFromSdl(c.sdl, c.modifiers), c.virtualKey)
        << SDL_GetKeyName(c.sdl) << " with modifiers " << c.modifiers;
  }
}

class KeyMapTest : public SongPoolTest {
 protected:
  std::uint32_t PoolSize() const override { return 4 << 20; }
  void SetUp() override {
    SongPoolTest::SetUp();
    song.reset(new CSong);
  }
  void TearDown() override {
    song.reset();
    SongPoolTest::TearDown();
  }
  std::int16_t Press(int key) { return keys.MapKeyToEvent(key, kKeyDown, song.get()); }
  std::int16_t Release(int key) { return keys.MapKeyToEvent(key, kKeyUp, song.get()); }

  KeyMap keys;
  std::unique_ptr<CSong> song;
};

TEST_F(KeyMapTest, TheTableOfKeys) {
  const struct {
    int key;
    std::int16_t press, release;
  } cases[] = {
      {'I', 0, 0},   {'O', 1, 1},   {'L', 2, 2},   {190, 3, 3},   {188, 4, 4},     {'M', 5, 5},
      {'J', 6, 6},   {'U', 7, 7},   {'E', 8, 8},   {'R', 9, 9},   {'F', 10, 10},   {'V', 11, 11},
      {'C', 12, 12}, {'X', 13, 13}, {'S', 14, 14}, {'W', 15, 15}, {'8', 0, 0},     {104, 0, 0},
      {38, 0, 0},    {'9', 1, 1},   {33, 1, 1},    {'6', 2, 2},   {'3', 3, 3},     {'2', 4, 4},
      {'1', 5, 5},   {'4', 6, 6},   {'7', 7, 7},   {36, 7, 7},    {'5', 20, 20},   {12, 20, 20},
      {111, 20, 20}, {'0', 19, 19}, {96, 19, 19},  {45, 19, 19},  {9, 19, 19},     {106, 19, 19},
      {32, 17, 17},  {107, 17, 17}, {187, 26, 26}, {17, 18, 18},  {109, 18, 18},   {189, 18, 18},
      {13, 21, 26},  {27, 26, 22},  {191, 26, 26}, {'Y', 26, 99}, {32775, 26, 28}, {'K', 26, 26},
      {0, 26, 26},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Press(c.key), c.press) << c.key;
    EXPECT_EQ(Release(c.key), c.release) << c.key;
  }
}

TEST_F(KeyMapTest, ShiftAndBankChangeWhatKeysMean) {
  Press(16);  // Shift
  EXPECT_EQ(Press('8'), kPitchShift);
  EXPECT_EQ(Release('8'), kPitchShift) << "Shift is still down";
  EXPECT_EQ(Press(191), kScreenToggle);
  EXPECT_EQ(Press(187), kLatch);
  Release(16);
  EXPECT_EQ(Release(187), kLatch) << "a shifted = latched, so its release latches too";
  EXPECT_EQ(Press(187), kTick);
  EXPECT_EQ(Release(187), kTick);
  EXPECT_EQ(Press('8'), 0);

  song->bankHeld = 1;
  EXPECT_EQ(Press('8'), 8);
  EXPECT_EQ(Press(102), 10) << "keypad 6";
  EXPECT_EQ(Press('I'), 0) << "letters do not follow the bank";
  song->bankHeld = 0;
  song->bankLatched = 1;
  EXPECT_EQ(Release('7'), 15);
}

TEST(KeyMap, WithoutASongOnlyYIsMapped) {
  KeyMap keys;
  EXPECT_EQ(keys.MapKeyToEvent('Y', kKeyUp, nullptr), kAbout);
  EXPECT_EQ(keys.MapKeyToEvent('Y', kKeyDown, nullptr), kTick);
  EXPECT_EQ(keys.MapKeyToEvent('I', kKeyDown, nullptr), kTick);
  EXPECT_EQ(keys.MapKeyToEvent(13, kKeyDown, nullptr), kTick);
  EXPECT_EQ(IsLoopLetterKey('I'), 1);
  EXPECT_EQ(IsLoopLetterKey(188), 1);
  EXPECT_EQ(IsLoopLetterKey('K'), 0);
  EXPECT_EQ(IsLoopLetterKey(109), 0);
}

}  // namespace
