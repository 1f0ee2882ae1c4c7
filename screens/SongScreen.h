#pragma once

#include <cstdint>
#include <string>

#include "archive/Object.h"
#include "document/Graphic.h"
#include "document/SongSkin.h"
#include "engine/SongEvents.h"
#include "engine/SongView.h"
#include "memory/Pools.h"
#include "platform/Keys.h"
#include "screens/LevelMeter.h"
#include "screens/ScreenCommands.h"

class MixSlot;

namespace platform {
class Framebuffer;
}  // namespace platform

// The song screen: it draws the song's skin (the pictures and hit rectangles that the song file
// supplies) and keeps the little state it needs to redraw only what changed. It draws onto the
// surface it is attached to and turns mouse clicks into the virtual-key codes of the keyboard
// or into command values.
class SongScreen : public CObject, public InSongPool, public SongView {
  DRAVIK_DECLARE_CLASS(SongScreen)

 public:
  static constexpr int kMeterSegments = CSongSkin::kMeterSegments;
  static constexpr int kMixButtons = CSongSkin::kMixButtons;
  static constexpr int kCommandButtons = CSongSkin::kCommandButtons;

  // Mix buttons, in the order of the skin's pictures and rectangles.
  enum class MixButton { stop, play, record, panel, toggle, exit };
  // Command buttons on the overlay panel, likewise.
  enum class CommandButton {
    clearMix,
    openMix,
    saveMix,
    saveMixAs,
    demoMix,
    tempo,
    effects,
    closePanel
  };
  // The picture a loop's lamp shows, as shownLoop keeps it; any other value draws nothing.
  enum class Lamp : std::int16_t { lit = 1, latched = 2, dark = 3 };

  // What the hit tests answer: virtual-key codes, and the command values of ScreenCommand.
  static constexpr int kNothing = SongEvent::kTick;
  static constexpr int kReturnKey = platform::kVkReturn;
  static constexpr int kEscapeKey = platform::kVkEscape;
  static constexpr int kBreakKey = platform::kVkSubtract;
  static constexpr int kEffectKey = platform::kVkMultiply;

  // Click areas that lastLoopHit names besides the loops 0 to 15.
  static constexpr std::uint16_t kBreakArea = kLoops;
  static constexpr std::uint16_t kEffectArea = kLoops + 1;
  static constexpr std::uint16_t kNoArea = 99;

  SongScreen() { ResetIndicators(); }
  ~SongScreen() override = default;
  SongScreen(const SongScreen&) = delete;
  SongScreen& operator=(const SongScreen&) = delete;

  // What of the song the hit tests read and change: its mix and whether it plays.
  struct SongControls {
    MixSlot& mix;
    const std::uint32_t& running;
  };
  // The song's controls and the surface drawn on. Until then nothing is drawn.
  void Attach(const SongControls& song, platform::Framebuffer& surface);

  // The pictures and rectangles drawn from now on; by default none.
  void UseSkin(const CSongSkin& skin) { skin_ = &skin; }

  // The whole screen after a song is loaded: every picture once, the main background last.
  void ShowAll();
  // The main background with every indicator; the meter is dark.
  void ShowMain();
  // The alternate background at the origin with every indicator.
  void ShowAlt();
  // The overlay panel, centred; it sets the origin. No indicators.
  void ShowOverlay();
  // The face that is up drawn again whole, as it is now: the panel, or the main or alternate
  // background with every indicator, the lit meter lamps and the lamps of play and record.
  void Repaint();
  // Back to the main background when the panel is up.
  void ClosePanel();
  // Switches between the main and the alternate background, and lights play and record again
  // while they are on.
  void ToggleBackground() override;
  // Every loop's lamp back to dark, all four indicators dark, as drawn by the next full redraw.
  void ResetIndicators();
  // Takes the loops' lamps and the indicator values from the song's display state, keeping the
  // ones drawn now as the previous ones.
  void ReadDisplayState(const std::int16_t (&state)[kDisplayValues]);
  void DrawAllIndicators();
  // Only the loops and indicators whose value differs from the previous one.
  void DrawChangedIndicators();
  // Once per engine pass: the meter takes the pass (LevelMeter::Take) and its lamps are drawn.
  void DrawLevelMeter(std::uint32_t activity, std::uint32_t beatPosition, std::uint32_t ms);
  void DrawButtonDown(MixButton button);
  void DrawButtonUp(MixButton button);

  // The panel's text entry below its command buttons: a click on it answers the export
  // command (ScreenCommand::exportAudio) when there is a mix.
  static constexpr const char* kExportEntry = "Export Audio...";
  // How pressedButton names the export entry: after the mix and command buttons.
  static constexpr int kExportPressed = kMixButtons + kCommandButtons;

  // A line at the foot of the overlay panel, below its command buttons and the export entry
  // (the MIDI port, MIDI learn): drawn now when the panel is up, and each time it is shown.
  void ShowPanelLine(std::string text);
  // While the panel is up: the song event of the loop pad, the latch, break, pitch or bank
  // indicator, or the stop button at a window point, which a controller's pad can be bound to;
  // -1 elsewhere, and on the panel's own buttons.
  int LearnTest(std::int32_t px, std::int32_t py) const;

  // Mouse hit tests at a window point; each answers a virtual-key code or a command value.
  int PressTest(std::int32_t px, std::int32_t py);
  // What the press began decides; the release point is not used.
  int ReleaseTest(std::int32_t px, std::int32_t py);
  // A double click on play clears the mix.
  int DoubleClickTest(std::int32_t px, std::int32_t py);
  int OverlayPress(std::int32_t px, std::int32_t py);
  int OverlayRelease();

  // SongView: what the performance reports.
  void TakeDisplayState(const std::int16_t (&state)[kDisplayValues]) override;
  void ShowBeat(std::uint32_t samplesPlaying, std::uint32_t beatTick, std::uint32_t ms) override;
  void LightPlay() override;
  void LightRecord() override;
  void ForgetIndicators() override;

  // Run-time state.
  Lamp shownLoop[kLoops];
  std::int16_t shownEffect = 0, shownBank = 0, shownBreak = 0, shownLatch = 0;
  Lamp previousLoop[kLoops];
  std::int16_t previousEffect = 0, previousBank = 0, previousBreak = 0, previousLatch = 0;
  // Surface position of the layout's (0, 0): where the last centred background was drawn.
  CGraphic::Position origin;
  LevelMeter meter;
  // The click area of the last press: loops 0 to 15, kBreakArea, kEffectArea or kNoArea.
  std::uint16_t lastLoopHit = kNoArea;

  // The screens the layout draws: the main and alternate backgrounds and the overlay panel.
  using Screen = CSongSkin::Screen;
  static constexpr Screen kMainScreen = CSongSkin::kMainScreen;
  static constexpr Screen kAlternateScreen = CSongSkin::kAlternateScreen;
  static constexpr Screen kOverlayScreen = CSongSkin::kOverlayScreen;

  std::uint32_t altShown = 0;
  std::uint32_t overlayShown = 0;
  std::string panelLine;
  // The button the mouse holds: mix buttons 0 to 5, command buttons 6 to 13, -1 none.
  std::int16_t pressedButton = -1;

 private:
  // Draws a picture at its place in the layout (shifted by the origin).
  void Place(CGraphic* picture);
  // Draws a full-screen picture centred and makes its position the origin.
  void Centre(CGraphic* picture);
  void Realise(CGraphic* picture);
  void DrawLoop(int loop, Lamp lamp);
  // The loops, then the effect, break, bank and latch indicators; all or only what changed.
  void DrawIndicators(bool onlyChanged);
  void DrawLamps(int level);
  // The export entry and the panel line.
  void DrawPanelLine();
  // Where the panel's text line `line` (0 the export entry, 1 the panel line) lies in the
  // window: as wide as the command buttons, below the lowest of them; empty where it does not
  // fit.
  Rect PanelTextArea(int line) const;
  bool Running() const;
  MixSlot* mix_ = nullptr;
  const std::uint32_t* running_ = nullptr;
  platform::Framebuffer* surface_ = nullptr;
  const CSongSkin* skin_ = &NoSkin();

  static const CSongSkin& NoSkin();
};
