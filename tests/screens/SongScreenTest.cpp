#include <gtest/gtest.h>

#include <cmath>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "document/Sample.h"
#include "platform/Framebuffer.h"
#include "screens/LoopKeys.h"
#include "screens/PixelText.h"
#include "song/Song.h"
#include "tests/support/Bitmaps.h"
#include "tests/support/SongBuilder.h"
#include "tests/support/SongPoolFixture.h"

namespace {

using Names = std::set<std::string>;

constexpr std::uint32_t kSentinel = 0x00FFFFFF;

// A mix whose deletion can be seen.
class CountedTrack : public CTrack {
 public:
  ~CountedTrack() override { ++destroyed; }
  static inline int destroyed = 0;
};

// A song whose screen has a layout of its own on a 100 x 60 surface. The main and alternate
// backgrounds are 80 x 40 (centred at (10, 10)), the overlay panel 60 x 30 (centred at
// (20, 15)). Every other picture is a single pixel of a colour of its own at a place of its
// own, so the surface shows which pictures were drawn. Mix button j's rectangle is
// (10j, 20)-(10j + 8, 28), command button k's (10k, 30)-(10k + 8, 38).
class SongScreenTest : public SongPoolTest {
 protected:
  std::uint32_t PoolSize() const override { return 4 << 20; }

  void SetUp() override {
    SongPoolTest::SetUp();
    CountedTrack::destroyed = 0;
    song = new CSong;
    ASSERT_NE(song, nullptr);
    BuildLayout();
    song->AttachScreen(surface);
    ui().ShowMain();
  }
  void TearDown() override {
    delete song;
    SongPoolTest::TearDown();
  }

  SongScreen& ui() { return song->screen; }
  CSongSkin& skin() { return song->skin; }

  static platform::Rgb Colour(int slot) {
    return {static_cast<std::uint8_t>(slot + 1), 0x22, 0x33};
  }

  void BuildLayout() {
    auto slots = skin().PictureSlots();
    const std::vector<std::string> names = SlotNames();
    for (int k = 0; k < CSongSkin::kPictureCount; ++k) {
      auto* picture = new CGraphic;
      int width = 1, height = 1;
      if (k < 3) {
        width = k == SongScreen::kOverlayScreen ? 60 : 80;
        height = k == SongScreen::kOverlayScreen ? 30 : 40;
      } else {
        picture->x = static_cast<std::uint16_t>((k - 3) % 40 * 2);
        picture->y = static_cast<std::uint16_t>((k - 3) / 40 * 2);
      }
      ASSERT_TRUE(
          picture->MakeFromBitmap(testbitmaps::PackedBitmap(width, height, 8, {Colour(k)})));
      *slots[k] = picture;
      names_[picture] = names[k];
      slot_[picture] = k;
    }
    for (int j = 0; j < SongScreen::kMixButtons; ++j)
      skin().mixButtonRect[j] = {10 * j, 20, 10 * j + 8, 28};
    for (int k = 0; k < SongScreen::kCommandButtons; ++k) {
      skin().commandButtonRect[k] = {10 * k, 30, 10 * k + 8, 38};
    }
  }

  static std::vector<std::string> SlotNames() {
    std::vector<std::string> names = {"main", "alternate", "overlay"};
    auto indexed = [](const char* name, int i) {
      return std::string(name) + "[" + std::to_string(i) + "]";
    };
    for (int i = 0; i < kLoops; ++i) {
      for (const char* name : {"loop3", "loop1", "loop2", "effectMark", "breakMark"}) {
        names.push_back(indexed(name, i));
      }
    }
    for (const char* name : {"breakOn", "breakOff", "bankOnA", "bankOffA", "bankOffB", "bankOnB",
                             "effectOn", "effectOff", "latchOn", "latchOff"}) {
      names.push_back(name);
    }
    for (int k = 0; k < SongScreen::kMeterSegments; ++k) {
      names.push_back(indexed("lit", k));
      names.push_back(indexed("unlit", k));
    }
    for (int j = 0; j < SongScreen::kMixButtons; ++j) {
      names.push_back(indexed("mixDown", j));
      names.push_back(indexed("mixUp", j));
    }
    for (int k = 0; k < SongScreen::kCommandButtons; ++k) {
      names.push_back(indexed("commandDown", k));
      names.push_back(indexed("commandUp", k));
    }
    return names;
  }

  // Forgets what the surface shows.
  void Clear() { surface.Fill(kSentinel); }

  // The single-pixel pictures that show at their place (shifted by the origin).
  Names Drawn() {
    Names drawn;
    for (const auto& [picture, name] : names_) {
      if (slot_[picture] < 3) continue;
      const int x = ui().origin.x + picture->x, y = ui().origin.y + picture->y;
      if (surface.Pixel(x, y) == testbitmaps::Packed(Colour(slot_[picture]))) drawn.insert(name);
    }
    return drawn;
  }

  bool ShowsBackground(int slot, int x, int y) {
    return surface.Pixel(x, y) == testbitmaps::Packed(Colour(slot));
  }

  // Window points: a picture's place, and the middle of a mix or command button.
  int PressOn(const CGraphic* picture) {
    return ui().PressTest(ui().origin.x + picture->x, ui().origin.y + picture->y);
  }
  int PressOn(const Rect& rect) {
    return ui().PressTest(ui().origin.x + rect.left + 4, ui().origin.y + rect.top + 4);
  }
  int PressMix(int j) { return PressOn(skin().mixButtonRect[j]); }
  int PressCommand(int k) { return PressOn(skin().commandButtonRect[k]); }
  int Release() { return ui().ReleaseTest(0, 0); }

  // A mix the song owns, with a file name and playback armed.
  CountedTrack* GiveMix() {
    auto* mix = new CountedTrack;
    song->mix.Set(mix, true);
    song->mix.fileName = "mine.mid";
    song->mix.modified = 1;
    song->mix.flags = MixSlot::kPlayback;
    return mix;
  }

  void ExpectNoMix() {
    EXPECT_EQ(song->mix.Track(), nullptr);
    EXPECT_TRUE(song->mix.Owned());
    EXPECT_EQ(song->mix.fileName, "");
  }

  CSong* song = nullptr;
  platform::Framebuffer surface{100, 60};
  std::map<const CGraphic*, std::string> names_;
  std::map<const CGraphic*, int> slot_;
};

// ---- The screen's faces ----

TEST_F(SongScreenTest, ShowAllPassesEveryLayoutPictureOnceWithTheMainBackgroundLast) {
  Clear();
  const int before = surface.BlitCount();
  ui().ShowAll();
  EXPECT_EQ(surface.BlitCount() - before, 1 + 10 + 5 * 16 + 2 * 20 + 1);
  EXPECT_EQ(ui().origin, (CGraphic::Position{10, 10}));
  for (int y = 10; y < 50; ++y) {
    for (int x = 10; x < 90; ++x) ASSERT_TRUE(ShowsBackground(SongScreen::kMainScreen, x, y));
  }
  EXPECT_EQ(surface.Pixel(9, 10), kSentinel);
  EXPECT_EQ(surface.Pixel(90, 49), kSentinel);
}

TEST_F(SongScreenTest, ShowAllWithoutAMainBackgroundShowsTheIndicatorsLoopsAndMeter) {
  CGraphic*& main = skin().screens[SongScreen::kMainScreen];
  delete main;
  main = nullptr;
  ui().origin = {0, 0};
  Clear();
  const int before = surface.BlitCount();
  ui().ShowAll();
  EXPECT_EQ(surface.BlitCount() - before, 10 + 5 * 16 + 2 * 20);
  Names expected;
  for (const auto& [picture, name] : names_) {
    if (slot_[picture] >= 3 && name.rfind("mix", 0) != 0 && name.rfind("command", 0) != 0) {
      expected.insert(name);
    }
  }
  EXPECT_EQ(Drawn(), expected);
}

// The show step of a whole song as the song builder makes it: three samples, 161 small
// pictures, picture k at (k, 2k).
class WholeSongTest : public SongPoolTest {
 protected:
  std::uint32_t PoolSize() const override { return 4 << 20; }
  void TearDown() override {
    delete song;
    CGraphic::KeepBitmaps(false);
    SongPoolTest::TearDown();
  }
  CSong* song = nullptr;
  platform::Framebuffer surface{640, 480};
};

TEST_F(WholeSongTest, ShowSongSilencesEverySampleThenShowsTheScreen) {
  song = new CSong;
  ASSERT_NE(song, nullptr);
  testing_support::BuildSong(*song, 64);
  song->AttachScreen(surface);
  ASSERT_EQ(song->samples.GetSize(), 3u);
  for (std::size_t i = 0; i < song->samples.GetSize(); ++i) {
    static_cast<CSample*>(song->samples.GetAt(i))->SetVolume(100);
  }
  song->ShowSong();
  for (std::size_t i = 0; i < song->samples.GetSize(); ++i) {
    EXPECT_EQ(static_cast<CSample*>(song->samples.GetAt(i))->RecordField(CSample::kVolume), 0u);
  }
  EXPECT_EQ(surface.BlitCount(), 132);
  EXPECT_EQ(song->screen.origin, (CGraphic::Position{318, 239}));  // the 4 x 2 main picture
}

struct IndicatorCase {
  std::int16_t effect, breakValue, bank, latch;
  Names indicators;  // besides the loops' own pictures
};

// Loops 0 to 3 show codes 1, 2, 3 and 9; the rest 3.
TEST_F(SongScreenTest, MainAndAlternateFacesDrawEveryIndicator) {
  const IndicatorCase cases[] = {
      {1,
       0,
       0,
       1,
       {"effectOn", "effectMark[0]", "effectMark[1]", "breakOff", "bankOffB", "bankOffA",
        "latchOn"}},
      {0,
       1,
       3,
       0,
       {"effectOff", "breakOn", "breakMark[0]", "breakMark[1]", "bankOnB", "bankOnA", "latchOff"}},
      // Only 1 lights the effect and break marks; any non-zero value lights bank and latch.
      {2, -1, -1, 2, {"effectOff", "breakOff", "bankOnB", "bankOnA", "latchOn"}},
  };
  for (bool alternate : {false, true}) {
    for (const IndicatorCase& c : cases) {
      SCOPED_TRACE(testing::Message() << (alternate ? "alternate " : "main ") << c.effect << " "
                                      << c.breakValue << " " << c.bank << " " << c.latch);
      ui().shownLoop[0] = SongScreen::Lamp::lit;
      ui().shownLoop[1] = SongScreen::Lamp::latched;
      ui().shownLoop[2] = SongScreen::Lamp::dark;
      ui().shownLoop[3] = static_cast<SongScreen::Lamp>(9);
      ui().shownEffect = c.effect;
      ui().shownBreak = c.breakValue;
      ui().shownBank = c.bank;
      ui().shownLatch = c.latch;
      for (std::uint32_t& lamp : ui().meter.lamp) lamp = 1;
      ui().meter.level = 10.0;
      ui().overlayShown = 1;
      Clear();
      if (alternate) {
        ui().ShowAlt();
      } else {
        ui().ShowMain();
      }
      Names expected = c.indicators;
      expected.insert({"loop1[0]", "loop2[1]"});
      for (int i = 2; i < kLoops; ++i) {
        if (i != 3) expected.insert("loop3[" + std::to_string(i) + "]");
      }
      EXPECT_EQ(Drawn(), expected);
      EXPECT_TRUE(ShowsBackground(
          alternate ? SongScreen::kAlternateScreen : SongScreen::kMainScreen, 10, 49));
      EXPECT_EQ(ui().origin, (CGraphic::Position{10, 10}));
      EXPECT_EQ(ui().altShown, alternate ? 1u : 0u);
      EXPECT_EQ(ui().overlayShown, 0u);
      EXPECT_EQ(ui().meter.level, 0.0);
      for (std::uint32_t lamp : ui().meter.lamp) EXPECT_EQ(lamp, 0u);
    }
  }
}

// A repaint (the window was covered, a box closed) draws what is so: the face that is up, the
// loops, the meter's lit lamps, and the lamps of a song that plays and records.
TEST_F(SongScreenTest, ARepaintDrawsTheFaceThatIsUpAsItIs) {
  std::int16_t state[SongView::kDisplayValues] = {StateValue(PlayState::playing)};
  for (int i = 1; i < kLoops; ++i) state[i] = StateValue(PlayState::silent);
  ui().TakeDisplayState(state);
  song->running = 1;
  song->mix.flags = MixSlot::kRecording;
  for (bool alternate : {false, true}) {
    SCOPED_TRACE(alternate ? "alternate" : "main");
    if (alternate) ui().ShowAlt();
    ui().DrawLevelMeter(1, 240, 0);  // level 6
    Clear();
    ui().Repaint();
    EXPECT_TRUE(ShowsBackground(alternate ? SongScreen::kAlternateScreen : SongScreen::kMainScreen,
                                10, 49));
    EXPECT_EQ(ui().altShown, alternate ? 1u : 0u);
    const Names drawn = Drawn();
    for (const char* name :
         {"mixDown[1]", "mixDown[2]", "loop1[0]", "loop3[1]", "lit[4]", "lit[14]", "latchOff"}) {
      EXPECT_TRUE(drawn.contains(name)) << name;
    }
    EXPECT_FALSE(drawn.contains("lit[3]")) << "lamp 7 is dark";
    EXPECT_EQ(ui().meter.level, 6.0);
    EXPECT_EQ(ui().meter.lamp[5], 1u);
    EXPECT_EQ(ui().meter.lamp[6], 0u);
  }

  // The panel stays up, and the indicators stay under it.
  song->running = 0;
  ui().ShowOverlay();
  Clear();
  ui().Repaint();
  EXPECT_TRUE(ShowsBackground(SongScreen::kOverlayScreen, 20, 15));
  EXPECT_EQ(ui().overlayShown, 1u);
  EXPECT_EQ(Drawn(), Names{});
}

TEST_F(SongScreenTest, TheAlternateBackgroundGoesToTheOriginNotTheCentre) {
  ui().origin = {3, 4};
  Clear();
  ui().ShowAlt();
  EXPECT_TRUE(ShowsBackground(SongScreen::kAlternateScreen, 3, 43));
  EXPECT_EQ(surface.Pixel(2, 43), kSentinel);
  EXPECT_EQ(surface.Pixel(3, 44), kSentinel);
  EXPECT_EQ(ui().origin, (CGraphic::Position{3, 4}));
}

TEST_F(SongScreenTest, TheOverlayPanelIsCentredSetsTheOriginAndDrawsNoIndicators) {
  ui().altShown = 1;
  Clear();
  const int before = surface.BlitCount();
  ui().ShowOverlay();
  EXPECT_EQ(surface.BlitCount() - before, 1);
  EXPECT_EQ(ui().origin, (CGraphic::Position{20, 15}));
  EXPECT_TRUE(ShowsBackground(SongScreen::kOverlayScreen, 20, 15));
  EXPECT_EQ(surface.Pixel(19, 15), kSentinel);
  EXPECT_EQ(ui().altShown, 0u);
  EXPECT_EQ(ui().overlayShown, 1u);
}

TEST_F(SongScreenTest, ToggleBackgroundSwitchesFacesAndLightsPlayAndRecordWhileOn) {
  ui().ToggleBackground();
  EXPECT_EQ(ui().altShown, 1u);
  EXPECT_FALSE(Drawn().contains("mixDown[1]"));
  EXPECT_FALSE(Drawn().contains("mixDown[2]"));

  song->running = 1;
  song->mix.flags = MixSlot::kRecording;
  ui().ToggleBackground();
  EXPECT_EQ(ui().altShown, 0u);
  EXPECT_TRUE(ShowsBackground(SongScreen::kMainScreen, 10, 49));
  EXPECT_TRUE(Drawn().contains("mixDown[1]"));
  EXPECT_TRUE(Drawn().contains("mixDown[2]"));
}

// ---- Indicators ----

TEST_F(SongScreenTest, DisplayValuesMapToPictureCodesAndOnlyChangesAreDrawn) {
  std::int16_t state[SongView::kDisplayValues] = {0, 1, 5, 6, 2, 3, 4, 7, 9, -1, 8, 3, 0, 0, 0, 0};
  state[SongView::kSongTrackSlot] = 1;  // song and break track states are not the screen's
  state[SongView::kBreakTrackSlot] = 1;
  state[SongView::kPitchSlot] = 1;
  state[SongView::kBankSlot] = 2;
  state[SongView::kBreakSlot] = 0;
  state[SongView::kLatchSlot] = 1;
  Clear();
  ui().TakeDisplayState(state);

  const std::int16_t codes[kLoops] = {1, 1, 1, 1, 2, 2, 3, 3, 9, -1, 8, 2, 1, 1, 1, 1};
  for (int i = 0; i < kLoops; ++i) {
    EXPECT_EQ(static_cast<int>(ui().shownLoop[i]), codes[i]) << "loop " << i;
    EXPECT_EQ(ui().previousLoop[i], SongScreen::Lamp::dark) << "loop " << i;
  }
  EXPECT_EQ(ui().shownEffect, 1);
  EXPECT_EQ(ui().shownBank, 2);
  EXPECT_EQ(ui().shownBreak, 0);
  EXPECT_EQ(ui().shownLatch, 1);

  // Loops still at code 3 (values 4 and 7) and the unchanged break indicator are not drawn;
  // codes beyond 3 draw nothing.
  Names expected = {"effectOn", "bankOnB", "bankOnA", "latchOn"};
  for (int i : {0, 1, 2, 3, 12, 13, 14, 15}) {
    expected.insert("loop1[" + std::to_string(i) + "]");
    expected.insert("effectMark[" + std::to_string(i) + "]");
  }
  for (int i : {4, 5, 11}) {
    expected.insert("loop2[" + std::to_string(i) + "]");
    expected.insert("effectMark[" + std::to_string(i) + "]");
  }
  EXPECT_EQ(Drawn(), expected);

  // Loop 6 starts and the effect goes dark: the loop, the dark effect picture and every
  // sounding loop again (which removes the marks).
  state[6] = StateValue(PlayState::playing);
  state[SongView::kPitchSlot] = 0;
  Clear();
  ui().TakeDisplayState(state);
  EXPECT_EQ(ui().previousEffect, 1);
  EXPECT_EQ(ui().previousLoop[6], SongScreen::Lamp::dark);
  expected = {"effectOff"};
  for (int i : {0, 1, 2, 3, 6, 12, 13, 14, 15}) expected.insert("loop1[" + std::to_string(i) + "]");
  for (int i : {4, 5, 11}) expected.insert("loop2[" + std::to_string(i) + "]");
  EXPECT_EQ(Drawn(), expected);

  // Nothing changed: nothing is drawn.
  Clear();
  const int before = surface.BlitCount();
  ui().TakeDisplayState(state);
  EXPECT_EQ(surface.BlitCount(), before);

  // The break indicator alone.
  state[SongView::kBreakSlot] = 1;
  Clear();
  ui().TakeDisplayState(state);
  expected = {"breakOn"};
  for (int i : {0, 1, 2, 3, 6, 12, 13, 14, 15, 4, 5, 11})
    expected.insert("breakMark[" + std::to_string(i) + "]");
  EXPECT_EQ(Drawn(), expected);
}

TEST_F(SongScreenTest, ForgettingTheIndicatorsRedrawsTheMainFaceAllDark) {
  std::int16_t state[SongView::kDisplayValues] = {1, 2, 1, 2};
  state[SongView::kPitchSlot] = state[SongView::kBankSlot] = state[SongView::kBreakSlot] =
      state[SongView::kLatchSlot] = 1;
  ui().TakeDisplayState(state);
  ui().TakeDisplayState(state);
  ui().ShowAlt();
  Clear();
  ui().ForgetIndicators();
  for (int i = 0; i < kLoops; ++i) {
    EXPECT_EQ(ui().shownLoop[i], SongScreen::Lamp::dark);
    EXPECT_EQ(ui().previousLoop[i], SongScreen::Lamp::dark);
  }
  for (std::int16_t value :
       {ui().shownEffect, ui().shownBank, ui().shownBreak, ui().shownLatch, ui().previousEffect,
        ui().previousBank, ui().previousBreak, ui().previousLatch}) {
    EXPECT_EQ(value, 0);
  }
  EXPECT_EQ(ui().altShown, 0u);
  Names expected = {"effectOff", "breakOff", "bankOffB", "bankOffA", "latchOff"};
  for (int i = 0; i < kLoops; ++i) expected.insert("loop3[" + std::to_string(i) + "]");
  EXPECT_EQ(Drawn(), expected);
}

TEST_F(SongScreenTest, TheEngineLightsPlayAndRecord) {
  Clear();
  ui().LightPlay();
  EXPECT_EQ(Drawn(), (Names{"mixDown[1]"}));
  ui().LightRecord();
  EXPECT_EQ(Drawn(), (Names{"mixDown[1]", "mixDown[2]"}));
  Clear();
  ui().DrawButtonUp(SongScreen::MixButton::play);
  EXPECT_EQ(Drawn(), (Names{"mixUp[1]"}));
}

// ---- Level meter ----

struct MeterCase {
  std::uint32_t activity, beatPosition;
  std::uint16_t beatWindow;
  int level;
};

TEST_F(SongScreenTest, MeterLevelFromSamplesSoundingAndTheBeat) {
  const MeterCase cases[] = {
      {0, 0, 10, 0},          {1, 240, 10, 6},
      {6, 240, 10, 6},        {7, 240, 10, 7},
      {10, 240, 10, 7},       {11, 240, 10, 8},
      {13, 240, 10, 8},       {14, 240, 10, 9},
      {16, 240, 10, 9},       {17, 240, 10, 10},
      {500, 240, 10, 10},     {0x10003, 240, 10, 6},  // 16 bits
      {5, 5, 10, 8},          {5, 9, 10, 8},
      {5, 10, 10, 6},         {5, 470, 10, 6},
      {5, 471, 10, 8},        {14, 0, 10, 10},
      {5, 0, 0, 6},           {5, 240, 250, 8},
      {5, 0xFFFFFFFF, 10, 8},  // compared as signed: -1 lies before the beat
  };
  for (const MeterCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.activity << " at " << c.beatPosition << " window " << c.beatWindow);
    for (std::uint32_t& lamp : ui().meter.lamp) lamp = 0;
    ui().meter.level = 0.0;
    ui().meter.beatWindow = c.beatWindow;
    ui().DrawLevelMeter(c.activity, c.beatPosition, 0);
    EXPECT_EQ(ui().meter.level, c.level);
    for (int n = 1; n <= LevelMeter::kLamps; ++n)
      EXPECT_EQ(ui().meter.lamp[n - 1], n <= c.level ? 1u : 0u);
  }
}

TEST_F(SongScreenTest, MeterFlashesOnTheBeatThenFallsAwayLampByLamp) {
  Clear();
  ui().ShowBeat(5, 5, 0);
  EXPECT_EQ(ui().meter.level, 8.0);
  Names lit;
  for (int n = 1; n <= 8; ++n) {
    lit.insert("lit[" + std::to_string(10 - n) + "]");
    lit.insert("lit[" + std::to_string(20 - n) + "]");
  }
  EXPECT_EQ(Drawn(), lit);

  // A pass without a note a millisecond later: 8 x 0.995, still lamp 8, nothing drawn.
  const int before = surface.BlitCount();
  ui().ShowBeat(0, 0, 1);
  EXPECT_NEAR(ui().meter.level, 7.96, 1e-12);
  EXPECT_EQ(surface.BlitCount(), before);

  // Each following pass, a millisecond apart, puts out at most one lamp, from the top down;
  // the level first rounds to 7 on the 13th pass without a note.
  auto litLamps = [this] {
    int lit = 0;
    for (std::uint32_t lamp : ui().meter.lamp) lit += lamp != 0;
    return lit;
  };
  std::vector<int> fell;
  int firstFall = 0;
  for (int pass = 2; pass <= 1000 && litLamps() > 0; ++pass) {
    const int top = litLamps();
    Clear();
    ui().ShowBeat(0, 0, static_cast<std::uint32_t>(pass));
    const Names drawn = Drawn();
    if (drawn.empty()) continue;
    if (!firstFall) firstFall = pass;
    EXPECT_EQ(litLamps(), top - 1) << "pass " << pass;
    EXPECT_EQ(drawn, (Names{"unlit[" + std::to_string(10 - top) + "]",
                            "unlit[" + std::to_string(20 - top) + "]"}));
    fell.push_back(top);
  }
  EXPECT_EQ(firstFall, 13);
  EXPECT_EQ(fell, (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1}));

  // The 5 at 240 from the dark meter: six lamps.
  ui().ShowBeat(5, 240, 2000);
  EXPECT_EQ(ui().meter.level, 6.0);
}

// The meter falls by the clock, however often the passes come: one pass after 13 ms leaves
// the level where 13 passes a millisecond apart leave it, and two passes in one millisecond
// decay it once.
TEST_F(SongScreenTest, TheMeterFallsByTheClockNotByThePasses) {
  ui().ShowBeat(5, 5, 100);
  ui().ShowBeat(0, 0, 113);
  EXPECT_NEAR(ui().meter.level, 8.0 * std::pow(0.995, 13), 1e-9);
  EXPECT_EQ(ui().meter.lamp[7], 0u);
  ui().ShowBeat(0, 0, 114);
  ui().ShowBeat(0, 0, 114);
  EXPECT_NEAR(ui().meter.level, 8.0 * std::pow(0.995, 14), 1e-9);

  // The loop sleeps until the next lamp goes out: seven lamps lit, the level 7.46 falls
  // below 6.5 after ln(6.5 / 7.46) / ln(0.995) = 27.5 ms.
  EXPECT_EQ(ui().meter.FallsInMs(), 28);
  ui().ShowBeat(0, 0, 114 + 27);
  EXPECT_EQ(ui().meter.lamp[6], 1u);
  ui().ShowBeat(0, 0, 114 + 28);
  EXPECT_EQ(ui().meter.lamp[6], 0u);
  ui().ShowBeat(0, 0, 2000);  // dark: nothing left to fall
  EXPECT_EQ(ui().meter.FallsInMs(), -1);
}

TEST_F(SongScreenTest, APerformanceTakesTheMeterSettingsFromTheEffectSettings) {
  song->effectSettings.beatWindow = 30;
  song->effectSettings.meterDecay = 0.5f;
  song->StartPerformance();
  EXPECT_EQ(ui().meter.beatWindow, 30);
  EXPECT_EQ(ui().meter.decay, 0.5);
  ui().ShowBeat(5, 25, 0);
  EXPECT_EQ(ui().meter.level, 8.0);
  ui().ShowBeat(0, 0, 1);
  EXPECT_EQ(ui().meter.level, 4.0);
}

TEST_F(SongScreenTest, AMeterDecayFromTheFileKeepsTheLampsBetweenNoneAndAll) {
  struct DecayCase {
    double decay;
    std::uint32_t lit;  // lamps lit after a note and many passes without one
  };
  const DecayCase cases[] = {
      {2.0, 10},
      {1e300, 10},
      {std::numeric_limits<double>::infinity(), 10},
      {-3.0, 0},  // the sign flips every pass; both ends stay on the meter
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const DecayCase& c : cases) {
    SCOPED_TRACE(c.decay);
    for (std::uint32_t& lamp : ui().meter.lamp) lamp = 0;
    ui().meter.level = 0.0;
    ui().meter.decay = c.decay;
    ui().ShowBeat(5, 240, 0);
    std::uint32_t ms = 0;
    for (int pass = 0; pass < 2000; ++pass) ui().ShowBeat(0, 0, ++ms);
    if (c.decay < 0) ui().ShowBeat(0, 0, ++ms);  // an odd count: the level is negative now
    std::uint32_t lit = 0;
    for (std::uint32_t lamp : ui().meter.lamp) lit += lamp;
    EXPECT_EQ(lit, c.lit);
  }
}

// ---- Hit tests ----

TEST_F(SongScreenTest, AClickOnALoopOrIndicatorAreaGivesItsKeyOnPressAndRelease) {
  std::vector<std::pair<const CGraphic*, int>> areas = {{skin().breakOnPicture, 109},
                                                        {skin().effectOnPicture, 106}};
  for (int i = 0; i < kLoops; ++i) areas.emplace_back(skin().loopLitPicture[i], kLoopKeys[i]);
  for (const auto& [area, key] : areas) {
    SCOPED_TRACE(names_[area]);
    EXPECT_EQ(PressOn(area), key);
    EXPECT_EQ(Release(), key) << "released elsewhere";
    EXPECT_EQ(Release(), 26);
  }
  // The other pictures of a loop are not its click area; points are taken from the origin.
  EXPECT_EQ(PressOn(skin().loopLatchedPicture[0]), 26);
  EXPECT_EQ(ui().PressTest(skin().loopLitPicture[5]->x, skin().loopLitPicture[5]->y), 26);
  EXPECT_EQ(Release(), 26);
}

struct MixPressCase {
  bool running;
  int button;
  int code;
  std::int16_t pressed;
  Names drawn;
  bool recordArmed = false;
};

TEST_F(SongScreenTest, MixButtonPresses) {
  const MixPressCase cases[] = {
      {false, 0, 26, -1, {}},
      {false, 1, 13, 1, {"mixDown[1]"}},
      {false, 2, 13, 2, {"mixDown[2]"}, true},
      {false, 3, 26, 3, {"mixDown[3]"}},
      {false, 4, 26, 4, {"mixDown[4]"}},
      {false, 5, 26, 5, {"mixDown[5]"}},
      {true, 0, 26, 0, {"mixDown[0]"}},
      {true, 1, 26, 1, {}},
      {true, 2, 26, -1, {}},
      {true, 3, 26, -1, {}},
      {true, 4, 26, 4, {"mixDown[4]"}},
      {true, 5, 26, 5, {"mixDown[5]"}},
  };
  for (const MixPressCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.running ? "running, button " : "stopped, button ") << c.button);
    song->running = c.running;
    song->mix.flags = 0;
    ui().pressedButton = 7;
    Clear();
    EXPECT_EQ(PressMix(c.button), c.code);
    EXPECT_EQ(ui().pressedButton, c.pressed);
    EXPECT_EQ(Drawn(), c.drawn);
    EXPECT_EQ((song->mix.flags & MixSlot::kRecording) != 0, c.recordArmed);
    EXPECT_EQ(song->mix.flags & MixSlot::kPlayback, 0);
  }
}

TEST_F(SongScreenTest, StopWhileRunningGoesOnToTheAreasBelowAndGivesEscapeOnRelease) {
  song->running = 1;
  const CGraphic* loop = skin().loopLitPicture[2];
  skin().mixButtonRect[0] = {loop->x, loop->y, loop->x + 1, loop->y + 1};
  Clear();
  EXPECT_EQ(PressOn(loop), 'L');
  EXPECT_EQ(ui().pressedButton, 0);
  EXPECT_EQ(Release(), 27);
  EXPECT_EQ(Drawn(), (Names{"mixDown[0]", "mixUp[0]", "mixUp[1]", "mixUp[2]"}));
  EXPECT_EQ(ui().pressedButton, -1);
}

TEST_F(SongScreenTest, ExitWhileRunningStopsTheSongAndExitsOnlyWhenStopped) {
  song->running = 1;
  Clear();
  EXPECT_EQ(PressMix(5), 26);
  EXPECT_EQ(Release(), 27);
  EXPECT_EQ(Drawn(), (Names{"mixDown[5]", "mixUp[1]", "mixUp[2]", "mixUp[5]"}));
  EXPECT_EQ(ui().pressedButton, -1);

  song->running = 0;
  EXPECT_EQ(PressMix(5), 26);
  EXPECT_EQ(Release(), Code(ScreenCommand::exitButton));
  EXPECT_EQ(ui().pressedButton, -1);
}

TEST_F(SongScreenTest, PlayWhileRunningDoesNothingButADoubleClickClearsTheMix) {
  CountedTrack* mix = GiveMix();
  song->running = 1;

  // A double click that did not begin on play leaves the mix alone.
  EXPECT_EQ(ui().DoubleClickTest(0, 0), 26);
  EXPECT_EQ(song->mix.Track(), mix);

  Clear();
  EXPECT_EQ(PressMix(1), 26);
  EXPECT_EQ(Release(), 26);
  EXPECT_EQ(Drawn(), Names{});
  EXPECT_EQ(ui().pressedButton, 1);
  EXPECT_EQ(song->mix.Track(), mix);

  EXPECT_EQ(ui().DoubleClickTest(0, 0), 26);
  ExpectNoMix();
  EXPECT_EQ(CountedTrack::destroyed, 1);
  EXPECT_EQ(song->mix.flags & MixSlot::kPlayback, 0);
  EXPECT_EQ(ui().pressedButton, -1);
}

TEST_F(SongScreenTest, ADoubleClickOnPlayDropsAMixTheSongDoesNotOwnWithoutDeletingIt) {
  auto* demo = new CountedTrack;
  song->mix.Set(demo, false);
  song->mix.flags = MixSlot::kPlayback;
  EXPECT_EQ(PressMix(1), 13);
  EXPECT_EQ(Release(), 26);
  EXPECT_EQ(ui().DoubleClickTest(0, 0), 26);
  ExpectNoMix();
  EXPECT_EQ(CountedTrack::destroyed, 0);
  EXPECT_EQ(song->mix.flags, 0);
  delete demo;
}

TEST_F(SongScreenTest, PanelAndToggleButtonsActOnRelease) {
  EXPECT_EQ(PressMix(3), 26);
  EXPECT_EQ(ui().overlayShown, 0u);
  EXPECT_EQ(Release(), 26);
  EXPECT_EQ(ui().overlayShown, 1u);
  EXPECT_EQ(ui().origin, (CGraphic::Position{20, 15}));
  EXPECT_EQ(ui().pressedButton, -1);

  ui().ShowMain();
  EXPECT_EQ(PressMix(4), 26);
  EXPECT_EQ(ui().altShown, 0u);
  EXPECT_EQ(Release(), 26);
  EXPECT_EQ(ui().altShown, 1u);
  EXPECT_EQ(PressMix(4), 26);
  EXPECT_EQ(Release(), 26);
  EXPECT_EQ(ui().altShown, 0u);
}

// ---- The overlay panel ----

class OverlayTest : public SongScreenTest {
 protected:
  void SetUp() override {
    SongScreenTest::SetUp();
    ui().ShowOverlay();
    Clear();
  }
};

TEST_F(OverlayTest, TheExportEntryBelowTheCommandButtonsAnswersItsCommand) {
  // The command buttons moved up to leave the surface room for two lines below them: the
  // export entry's line starts 4 pixels below their foot (window row 27), the panel line's
  // after it.
  for (int k = 0; k < SongScreen::kCommandButtons; ++k)
    skin().commandButtonRect[k] = {10 * k, 0, 10 * k + 8, 8};
  const int x = ui().origin.x + 30, entryY = ui().origin.y + 8 + 4 + 5;
  struct Case {
    int y;
    bool mix;
    int pressed;
    int answer;
  };
  const int entry = SongScreen::kExportPressed;
  for (const Case& c : {Case{entryY, false, entry, Code(ScreenCommand::exportAudio)},
                        Case{entryY, true, entry, Code(ScreenCommand::exportAudio)},
                        Case{entryY + kTextLineHeight + 2, true, -1, 26}}) {
    SCOPED_TRACE(c.y);
    if (c.mix) {
      GiveMix();
    } else {
      song->mix.Set(nullptr, true);
    }
    boxes.shown.clear();
    EXPECT_EQ(ui().PressTest(x, c.y), 26);
    EXPECT_EQ(ui().pressedButton, c.pressed);
    EXPECT_EQ(Release(), c.answer);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(ui().overlayShown, 1u);
  }
}

// The commands answer at the release, with a mix or without one: the mix commands say when
// there is none.
TEST_F(OverlayTest, CommandsAnswerOnRelease) {
  for (auto [k, command] :
       {std::pair{0, Code(ScreenCommand::clearMix)}, std::pair{1, Code(ScreenCommand::openMix)},
        std::pair{2, Code(ScreenCommand::saveMix)}, std::pair{3, Code(ScreenCommand::saveMixAs)},
        std::pair{5, Code(ScreenCommand::tempoDialog)},
        std::pair{6, Code(ScreenCommand::effectsDialog)}}) {
    SCOPED_TRACE(k);
    Clear();
    EXPECT_EQ(PressCommand(k), 26);
    EXPECT_EQ(ui().pressedButton, k + 6);
    EXPECT_EQ(Release(), command);
    EXPECT_EQ(ui().pressedButton, -1);
    const std::string index = std::to_string(k);
    EXPECT_EQ(Drawn(), (Names{"commandDown[" + index + "]", "commandUp[" + index + "]"}));
    EXPECT_EQ(ui().overlayShown, 1u);
  }
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(Release(), 26);  // nothing pressed
}

TEST_F(OverlayTest, CloseButtonReturnsToTheMainFace) {
  EXPECT_EQ(PressCommand(7), 26);
  EXPECT_EQ(Release(), 26);
  EXPECT_EQ(ui().overlayShown, 0u);
  EXPECT_EQ(ui().origin, (CGraphic::Position{10, 10}));
  EXPECT_TRUE(ShowsBackground(SongScreen::kMainScreen, 10, 49));
}

// The demo mix acts at its press; the shell loads it and starts the song.
TEST_F(OverlayTest, TheDemoMixAnswersItsCommandAtThePress) {
  CountedTrack* mix = GiveMix();
  EXPECT_EQ(PressCommand(4), Code(ScreenCommand::demoMix));
  EXPECT_EQ(ui().pressedButton, -1);
  EXPECT_EQ(Drawn(), (Names{"commandDown[4]", "commandUp[4]"}));
  EXPECT_EQ(song->mix.Track(), mix);
  EXPECT_EQ(Release(), 26);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(OverlayTest, MixButtonsStayActiveOverThePanel) {
  // Play and record start the song from the main face.
  EXPECT_EQ(PressMix(2), 13);
  EXPECT_EQ(song->mix.flags, MixSlot::kRecording);
  EXPECT_EQ(ui().overlayShown, 0u);
  EXPECT_EQ(ui().pressedButton, -1);
  EXPECT_TRUE(Drawn().contains("mixDown[1]"));
  EXPECT_TRUE(Drawn().contains("mixDown[2]"));

  ui().ShowOverlay();
  EXPECT_EQ(PressMix(1), 13);
  EXPECT_EQ(ui().overlayShown, 0u);

  // Stop does nothing; panel and exit close the panel on release, toggle shows the alternate.
  ui().ShowOverlay();
  Clear();
  EXPECT_EQ(PressMix(0), 26);
  EXPECT_EQ(Drawn(), Names{});
  for (auto [j, alternate] : {std::pair{3, 0u}, std::pair{4, 1u}, std::pair{5, 0u}}) {
    SCOPED_TRACE(j);
    ui().ShowOverlay();
    Clear();
    EXPECT_EQ(PressMix(j), 26);
    EXPECT_EQ(ui().pressedButton, j);
    EXPECT_EQ(Drawn(), Names{"mixDown[" + std::to_string(j) + "]"});
    EXPECT_EQ(Release(), 26);
    EXPECT_EQ(ui().overlayShown, 0u);
    EXPECT_EQ(ui().altShown, alternate);
    EXPECT_EQ(ui().pressedButton, -1);
  }
}

}  // namespace
