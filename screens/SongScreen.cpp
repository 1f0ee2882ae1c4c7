/*
 * Draws the song screen's skin pictures on an attached framebuffer and turns mouse presses and
 * releases into virtual-key codes or screen commands. Three faces share the surface: the main
 * background, the alternate one and the overlay panel, chosen by altShown and overlayShown;
 * Repaint redraws whichever is up. The performance's reports go through TakeDisplayState and
 * ShowBeat, which redraw only the indicators and lamps that changed. A press records what it hit
 * in pressedButton or lastLoopHit, and the following release or double click acts on that record.
 * Until Attach is called, nothing is drawn and the song counts as not running.
 */
#include "screens/SongScreen.h"

#include <algorithm>
#include <iterator>

#include "engine/MixSlot.h"
#include "engine/PlayState.h"
#include "engine/SongEvents.h"
#include "platform/Framebuffer.h"
#include "screens/LoopKeys.h"
#include "screens/PixelText.h"

// Song files name the screen's class record "CSongUI".
DRAVIK_IMPLEMENT_CLASS_STORED_AS(SongScreen, "CSongUI", CObject, 9)

namespace {

using MixButton = SongScreen::MixButton;
using CommandButton = SongScreen::CommandButton;
using Lamp = SongScreen::Lamp;

// A button's place in the skin's pictures and rectangles.
constexpr int Slot(MixButton button) {
  return static_cast<int>(button);
}
constexpr int Slot(CommandButton button) {
  return static_cast<int>(button);
}
// How pressedButton names a command button: after the mix buttons.
constexpr int Pressed(CommandButton button) {
  // pressedButton holds a mix button as its slot (0 to kMixButtons - 1), command button k as
  // kMixButtons + k, and the panel's export line as kExportPressed.
  return SongScreen::kMixButtons + Slot(button);
}

// The lamp each value of a loop's slot in the indicator block shows, for the values 0 to 7: the
// play states and kLoopLatched, and the two values between them that no state takes, which
// show as their neighbours do. Any other value draws nothing.
constexpr Lamp kLampOfSlot[] = {
    Lamp::lit,      // PlayState::startRequested
    Lamp::lit,      // PlayState::playing
    Lamp::latched,  // kLoopLatched
    Lamp::latched,  // (no state)
    Lamp::dark,     // PlayState::silent
    Lamp::lit,      // (no state)
    Lamp::lit,      // PlayState::leadIn
    Lamp::dark,     // PlayState::stopRequested
};
// Ties the table's order to the state values: if a value moves, the build fails rather than a loop
// showing the wrong lamp.
static_assert(StateValue(PlayState::startRequested) == 0 && StateValue(PlayState::playing) == 1 &&
              SongView::kLoopLatched == 2 && StateValue(PlayState::silent) == 4 &&
              StateValue(PlayState::leadIn) == 6 && StateValue(PlayState::stopRequested) == 7);

// For example, 4 (silent) gives Lamp::dark and 6 (leadIn) gives Lamp::lit; outside 0 to 7, the
// value is cast as it stands.
Lamp LampOfSlot(std::int16_t value) {
  constexpr auto kValues = static_cast<std::int16_t>(std::size(kLampOfSlot));
  return value >= 0 && value < kValues ? kLampOfSlot[value] : static_cast<Lamp>(value);
}

}  // namespace

// One empty skin, built on first use and shared by every caller.
const CSongSkin& SongScreen::NoSkin() {
  static const CSongSkin none;
  return none;
}

// Only addresses are kept, so the song's controls and the surface must outlive the screen or be
// attached again.
void SongScreen::Attach(const SongControls& song, platform::Framebuffer& surface) {
  mix_ = &song.mix;
  running_ = &song.running;
  surface_ = &surface;
}

// Drawing helpers. Absent pictures and an unattached screen draw nothing.

void SongScreen::Place(CGraphic* picture) {
  // Each picture is drawn at its stored rectangle shifted by origin, which is where the last
  // centred background landed.
  if (picture && surface_) picture->DrawShifted(*surface_, origin.x, origin.y);
}

void SongScreen::Centre(CGraphic* picture) {
  // origin is set here, so every later Place lines up with this background.
  if (picture && surface_) origin = picture->DrawCentred(*surface_);
}

void SongScreen::Realise(CGraphic* picture) {
  // Selects the picture's palette on the surface before it is drawn.
  if (picture && surface_) picture->UsePalette(*surface_);
}

bool SongScreen::Running() const {
  return running_ && *running_;
}

// The screen's faces.

void SongScreen::ShowAll() {
  // Draws the main background, then every indicator, loop and meter picture over it, and then the
  // main background once more over all of them.
  Realise(skin_->screens[kMainScreen]);
  Centre(skin_->screens[kMainScreen]);
  for (CGraphic* indicator : {skin_->breakOnPicture, skin_->breakOffPicture, skin_->bankOnPictureA,
                              skin_->bankOffPictureA, skin_->bankOffPictureB, skin_->bankOnPictureB,
                              skin_->effectOnPicture, skin_->effectOffPicture,
                              skin_->latchOnPicture, skin_->latchOffPicture}) {
    Place(indicator);
  }
  for (int i = 0; i < kLoops; ++i) {
    Place(skin_->loopLitPicture[i]);
    Place(skin_->loopDarkPicture[i]);
    Place(skin_->loopLatchedPicture[i]);
    Place(skin_->loopEffectOverlay[i]);
    Place(skin_->loopBreakOverlay[i]);
  }
  for (int s = 0; s < kMeterSegments; ++s) {
    Place(skin_->meterUnlitPictures[s]);
    Place(skin_->meterLitPictures[s]);
  }
  Centre(skin_->screens[kMainScreen]);
}

void SongScreen::ShowMain() {
  // The background covers the lamps, so the meter's record is cleared to match before the
  // indicators are drawn again from their shown state.
  Centre(skin_->screens[kMainScreen]);
  meter.Clear();
  altShown = 0;
  overlayShown = 0;
  DrawAllIndicators();
}

void SongScreen::ShowAlt() {
  Realise(skin_->screens[kAlternateScreen]);
  // Placed at the origin the main background set, not centred, so origin does not move.
  Place(skin_->screens[kAlternateScreen]);
  meter.Clear();
  altShown = 1;
  overlayShown = 0;
  DrawAllIndicators();
}

void SongScreen::ShowOverlay() {
  Realise(skin_->screens[kOverlayScreen]);
  // Centring moves origin to the overlay, and the panel's text and hit tests follow it; indicators
  // and meter are not drawn over the panel.
  Centre(skin_->screens[kOverlayScreen]);
  altShown = 0;
  overlayShown = 1;
  DrawPanelLine();
}

void SongScreen::Repaint() {
  if (overlayShown) {
    ShowOverlay();
    return;
  }
  // The backgrounds bring dark lamps: the lit ones are drawn again at the level they show.
  const double level = meter.level;
  const int lit = meter.Lit();
  if (altShown) {
    ShowAlt();
  } else {
    ShowMain();
  }
  meter.level = level;
  // The lamp record was cleared, so every lamp up to lit is drawn again.
  DrawLamps(lit);
  if (Running()) DrawButtonDown(MixButton::play);
  if (mix_ && mix_->Recording()) DrawButtonDown(MixButton::record);
}

void SongScreen::ClosePanel() {
  // Does nothing unless the panel is up.
  if (overlayShown) ShowMain();
}

void SongScreen::ShowPanelLine(std::string text) {
  panelLine = std::move(text);
  // The text is kept while the panel is hidden, and ShowOverlay draws it when the panel next
  // opens.
  if (overlayShown) DrawPanelLine();
}

void SongScreen::DrawPanelLine() {
  if (!surface_) return;
  const auto draw = [this](int line, const std::string& text) {
    const Rect area = PanelTextArea(line);
    if (area.Width() <= 0 || text.empty()) return;
    // The panel's own colour beside the line is the paper.
    const std::uint32_t beside = surface_->Pixel(area.left - 1, area.top + kTextLineHeight / 2);
    // The pixel is read as 0xRRGGBB: red from bits 16 to 23, green from 8 to 15, blue from the low
    // byte.
    const platform::Rgb paper{static_cast<std::uint8_t>(beside >> 16),
                              static_cast<std::uint8_t>(beside >> 8),
                              static_cast<std::uint8_t>(beside)};
    const platform::MemoryImage image(
        TextLine(text, area.Width(), platform::Rgb{200, 200, 200}, paper));
    surface_->Blit(image, {0, 0, image.Width(), image.Height()}, area);
  };
  draw(0, kExportEntry);
  draw(1, panelLine);
}

Rect SongScreen::PanelTextArea(int line) const {
  if (!surface_ || !skin_) return {};
  Rect area{INT32_MAX, 0, INT32_MIN, 0};
  for (const Rect& button : skin_->commandButtonRect) {
    // Buttons of no width are skipped.
    if (button.Width() <= 0) continue;
    area.left = std::min(area.left, button.left);
    area.right = std::max(area.right, button.right);
    area.top = std::max(area.top, button.bottom + 4);
  }
  if (area.right <= area.left) return {};
  area.left += origin.x;
  area.right += origin.x;
  area.top += origin.y + line * (kTextLineHeight + 2);
  area.bottom = area.top + kTextLineHeight;
  // An empty rectangle makes both the drawing and the export hit test skip the line.
  if (area.left < 1 || area.right > surface_->Width() || area.bottom > surface_->Height()) {
    return {};
  }
  return area;
}

// Over the panel only, answers the loop index or the song event code that a click names, and -1
// otherwise.
int SongScreen::LearnTest(std::int32_t px, std::int32_t py) const {
  if (!overlayShown) return -1;
  px -= origin.x;
  py -= origin.y;
  for (int k = 0; k < kCommandButtons; ++k) {
    // Command buttons answer -1 before any picture is tested, so a picture under one is never
    // named.
    if (RectContains(skin_->commandButtonRect[k], px, py)) return -1;
  }
  for (int j = 0; j < kMixButtons; ++j) {
    // Stop is the only mix button that names an event here.
    if (RectContains(skin_->mixButtonRect[j], px, py))
      return j == Slot(MixButton::stop) ? SongEvent::kStop : -1;
  }
  for (int i = 0; i < kLoops; ++i) {
    if (skin_->loopLitPicture[i] && skin_->loopLitPicture[i]->Contains(px, py)) return i;
  }
  const struct {
    const CGraphic* picture;
    int code;
  } functions[] = {{skin_->latchOnPicture, SongEvent::kLatch},
                   {skin_->breakOnPicture, SongEvent::kBreak},
                   {skin_->effectOnPicture, SongEvent::kPitchShift},
                   {skin_->bankOnPictureA, SongEvent::kBank}};
  for (const auto& function : functions) {
    if (function.picture && function.picture->Contains(px, py)) return function.code;
  }
  return -1;
}

// Each face clears the buttons, so play and record are drawn down again while they are active.
void SongScreen::ToggleBackground() {
  if (altShown) {
    ShowMain();
  } else {
    ShowAlt();
  }
  if (Running()) DrawButtonDown(MixButton::play);
  if (mix_ && mix_->Recording()) DrawButtonDown(MixButton::record);
}

// Indicators.

void SongScreen::ResetIndicators() {
  // Shown and previous both go dark, so DrawChangedIndicators sees no change afterwards; only a
  // full draw repaints.
  for (int i = 0; i < kLoops; ++i) shownLoop[i] = previousLoop[i] = Lamp::dark;
  shownEffect = shownBank = shownBreak = shownLatch = 0;
  previousEffect = previousBank = previousBreak = previousLatch = 0;
}

// The values shown move to previous before the new ones are read, and DrawChangedIndicators
// compares the two. Two reads without a draw lose the first change.
void SongScreen::ReadDisplayState(const std::int16_t (&state)[kDisplayValues]) {
  for (int i = 0; i < kLoops; ++i) {
    previousLoop[i] = shownLoop[i];
    shownLoop[i] = LampOfSlot(state[i]);
  }
  previousEffect = shownEffect;
  shownEffect = state[kPitchSlot];
  previousBank = shownBank;
  shownBank = state[kBankSlot];
  previousBreak = shownBreak;
  shownBreak = state[kBreakSlot];
  previousLatch = shownLatch;
  shownLatch = state[kLatchSlot];
}

void SongScreen::DrawLoop(int loop, Lamp lamp) {
  switch (lamp) {
    case Lamp::lit:
      Place(skin_->loopLitPicture[loop]);
      break;
    case Lamp::latched:
      Place(skin_->loopLatchedPicture[loop]);
      break;
    case Lamp::dark:
      Place(skin_->loopDarkPicture[loop]);
      break;
    // A lamp value outside the three draws nothing.
    default:
      break;
  }
}

void SongScreen::DrawIndicators(bool onlyChanged) {
  for (int i = 0; i < kLoops; ++i) {
    if (!onlyChanged || shownLoop[i] != previousLoop[i]) DrawLoop(i, shownLoop[i]);
  }
  // A mark lies over every sounding loop (lit or latched) while its indicator is lit; drawing
  // the loop again removes it.
  auto marks = [this](bool lit, CGraphic* on, CGraphic* off, CGraphic* const(&overlay)[kLoops]) {
    Place(lit ? on : off);
    for (int i = 0; i < kLoops; ++i) {
      if (shownLoop[i] != Lamp::lit && shownLoop[i] != Lamp::latched) continue;
      if (lit) {
        Place(overlay[i]);
      } else {
        DrawLoop(i, shownLoop[i]);
      }
    }
  };
  // Effect and break count as lit only at exactly 1; bank and latch at any value but 0.
  if (!onlyChanged || shownEffect != previousEffect) {
    marks(shownEffect == 1, skin_->effectOnPicture, skin_->effectOffPicture,
          skin_->loopEffectOverlay);
  }
  if (!onlyChanged || shownBreak != previousBreak) {
    marks(shownBreak == 1, skin_->breakOnPicture, skin_->breakOffPicture, skin_->loopBreakOverlay);
  }
  if (!onlyChanged || shownBank != previousBank) {
    if (shownBank != 0) {
      Place(skin_->bankOnPictureB);
      Place(skin_->bankOnPictureA);
    } else {
      Place(skin_->bankOffPictureB);
      Place(skin_->bankOffPictureA);
    }
  }
  if (!onlyChanged || shownLatch != previousLatch) {
    Place(shownLatch != 0 ? skin_->latchOnPicture : skin_->latchOffPicture);
  }
}

void SongScreen::DrawAllIndicators() {
  DrawIndicators(false);
}

void SongScreen::DrawChangedIndicators() {
  DrawIndicators(true);
}

void SongScreen::DrawLevelMeter(std::uint32_t activity, std::uint32_t beatPosition,
                                std::uint32_t ms) {
  DrawLamps(meter.Take(activity, beatPosition, ms));
}

// meter.lamp records what is drawn. Going from level 5 to 3 puts out lamp 4 (segments 6 and 16)
// and lamp 5 (segments 5 and 15), and touches nothing else.
void SongScreen::DrawLamps(int level) {
  // Lamp n is segment 10 - n of one column and 20 - n of the other; only lamps that change
  // are drawn.
  for (int n = 1; n <= LevelMeter::kLamps; ++n) {
    std::uint32_t& lit = meter.lamp[n - 1];
    if (n <= level && !lit) {
      Place(skin_->meterLitPictures[10 - n]);
      Place(skin_->meterLitPictures[20 - n]);
      lit = 1;
    } else if (n > level && lit) {
      Place(skin_->meterUnlitPictures[10 - n]);
      Place(skin_->meterUnlitPictures[20 - n]);
      lit = 0;
    }
  }
}

void SongScreen::DrawButtonDown(MixButton button) {
  Place(skin_->mixButtonDown[Slot(button)]);
}

void SongScreen::DrawButtonUp(MixButton button) {
  Place(skin_->mixButtonUp[Slot(button)]);
}

// Hit tests.

int SongScreen::PressTest(std::int32_t px, std::int32_t py) {
  // Cleared on every press, so a release acts only on what this press hit.
  pressedButton = -1;
  if (overlayShown) return OverlayPress(px, py);
  px -= origin.x;
  py -= origin.y;
  const bool running = Running();
  for (int j = 0; j < kMixButtons; ++j) {
    if (!RectContains(skin_->mixButtonRect[j], px, py)) continue;
    switch (static_cast<MixButton>(j)) {
      case MixButton::stop:
        // After break the loop goes on to the remaining mix buttons, then to the click areas.
        if (!running) return kNothing;
        // The stop key follows on release; the click areas below still count.
        DrawButtonDown(MixButton::stop);
        pressedButton = Slot(MixButton::stop);
        break;
      case MixButton::play:
        // While the song runs, the press only prepares a double click that clears the mix.
        pressedButton = Slot(MixButton::play);
        if (!running) {
          DrawButtonDown(MixButton::play);
          return kReturnKey;
        }
        return kNothing;
      case MixButton::record:
        if (running) return kNothing;
        DrawButtonDown(MixButton::record);
        // Recording is armed before the return key is answered.
        if (mix_) mix_->ArmRecording();
        pressedButton = Slot(MixButton::record);
        return kReturnKey;
      case MixButton::panel:
        if (running) return kNothing;
        DrawButtonDown(MixButton::panel);
        pressedButton = Slot(MixButton::panel);
        return kNothing;
      default:  // toggle and exit act on release
        DrawButtonDown(static_cast<MixButton>(j));
        pressedButton = static_cast<std::int16_t>(j);
        return kNothing;
    }
  }
  // Break and effect are tested before the loops, so they win where they overlap a loop.
  if (skin_->breakOnPicture && skin_->breakOnPicture->Contains(px, py)) {
    lastLoopHit = kBreakArea;
    return kBreakKey;
  }
  if (skin_->effectOnPicture && skin_->effectOnPicture->Contains(px, py)) {
    lastLoopHit = kEffectArea;
    return kEffectKey;
  }
  for (int i = 0; i < kLoops; ++i) {
    if (skin_->loopLitPicture[i] && skin_->loopLitPicture[i]->Contains(px, py)) {
      lastLoopHit = static_cast<std::uint16_t>(i);
      return kLoopKeys[i];
    }
  }
  return kNothing;
}

// The position is ignored: the release acts on what the press recorded.
int SongScreen::ReleaseTest(std::int32_t /*px*/, std::int32_t /*py*/) {
  if (overlayShown) return OverlayRelease();
  switch (pressedButton) {
    case Slot(MixButton::stop):
      DrawButtonUp(MixButton::play);
      DrawButtonUp(MixButton::record);
      DrawButtonUp(MixButton::stop);
      pressedButton = -1;
      return kEscapeKey;
    case Slot(MixButton::play):
      // pressedButton is left at play so that DoubleClickTest can still find it.
      return kNothing;  // stays pressed so that a double click can clear the mix
    case Slot(MixButton::record):
      pressedButton = -1;
      return kNothing;
    case Slot(MixButton::panel):
      ShowOverlay();
      pressedButton = -1;
      return kNothing;
    case Slot(MixButton::toggle):
      ToggleBackground();
      pressedButton = -1;
      return kNothing;
    case Slot(MixButton::exit):
      pressedButton = -1;
      if (Running()) {
        // A running song is stopped first; the program does not exit.
        DrawButtonUp(MixButton::play);
        DrawButtonUp(MixButton::record);
        DrawButtonUp(MixButton::exit);
        return kEscapeKey;
      }
      // The shell posts this command as a key.
      return Code(ScreenCommand::exitButton);
    default:
      pressedButton = -1;
      break;
  }
  // The area the press hit is released wherever the button comes up.
  if (lastLoopHit == kNoArea) return kNothing;
  const std::uint16_t hit = lastLoopHit;
  lastLoopHit = kNoArea;
  if (hit == kBreakArea) return kBreakKey;
  if (hit == kEffectArea) return kEffectKey;
  // Any other stored value answers nothing.
  return hit < kLoops ? kLoopKeys[hit] : kNothing;
}

int SongScreen::DoubleClickTest(std::int32_t /*px*/, std::int32_t /*py*/) {
  // Acts only while play is the button last pressed. The mix is cleared and playback stopped; the
  // key codes answer nothing.
  if (pressedButton == Slot(MixButton::play) && mix_) {
    mix_->Clear();
    mix_->StopPlayback();
    pressedButton = -1;
  }
  return kNothing;
}

// Over the panel, stop is ignored, while play and record close the panel at once and act on the
// press.
int SongScreen::OverlayPress(std::int32_t px, std::int32_t py) {
  px -= origin.x;
  py -= origin.y;
  // The mix buttons stay active over the panel.
  for (int j = 0; j < kMixButtons; ++j) {
    if (!RectContains(skin_->mixButtonRect[j], px, py)) continue;
    switch (static_cast<MixButton>(j)) {
      case MixButton::stop:
        break;
      case MixButton::play:
        ShowMain();
        DrawButtonDown(MixButton::play);
        pressedButton = -1;
        return kReturnKey;
      case MixButton::record:
        ShowMain();
        DrawButtonDown(MixButton::record);
        DrawButtonDown(MixButton::play);
        pressedButton = -1;
        if (mix_) mix_->ArmRecording();
        return kReturnKey;
      default:  // panel, toggle and exit act on release
        DrawButtonDown(static_cast<MixButton>(j));
        pressedButton = static_cast<std::int16_t>(j);
        return kNothing;
    }
  }
  for (int k = 0; k < kCommandButtons; ++k) {
    if (!RectContains(skin_->commandButtonRect[k], px, py)) continue;
    Place(skin_->commandButtonDown[k]);
    pressedButton = static_cast<std::int16_t>(k + kMixButtons);
    // Demo mix acts on the press: it is drawn down, then up at once, and no release is awaited.
    if (k != Slot(CommandButton::demoMix)) return kNothing;  // the others act on release
    Place(skin_->commandButtonUp[k]);
    pressedButton = -1;
    return mix_ ? Code(ScreenCommand::demoMix) : kNothing;
  }
  // PanelTextArea is in surface coordinates, so origin is added back to the point.
  if (RectContains(PanelTextArea(0), px + origin.x, py + origin.y)) pressedButton = kExportPressed;
  return kNothing;
}

int SongScreen::OverlayRelease() {
  // Cleared before acting, so each press yields at most one command.
  const int pressed = pressedButton;
  pressedButton = -1;
  auto commandUp = [this](CommandButton k) { Place(skin_->commandButtonUp[Slot(k)]); };
  switch (pressed) {
    case Slot(MixButton::panel):
    case Slot(MixButton::exit):  // closes the panel; the program does not exit
      ShowMain();
      return kNothing;
    case Slot(MixButton::toggle):
      ShowAlt();
      return kNothing;
    case Pressed(CommandButton::clearMix):
      commandUp(CommandButton::clearMix);
      return mix_ ? Code(ScreenCommand::clearMix) : kNothing;
    case Pressed(CommandButton::openMix):
      commandUp(CommandButton::openMix);
      return Code(ScreenCommand::openMix);
    case Pressed(CommandButton::saveMix):
    case Pressed(CommandButton::saveMixAs): {
      // Save and save-as share the case, and the button is recovered from the stored value.
      const auto k = static_cast<CommandButton>(pressed - kMixButtons);
      commandUp(k);
      if (!mix_) return kNothing;
      return k == CommandButton::saveMix ? Code(ScreenCommand::saveMix)
                                         : Code(ScreenCommand::saveMixAs);
    }
    case Pressed(CommandButton::tempo):
      commandUp(CommandButton::tempo);
      return Code(ScreenCommand::tempoDialog);
    case Pressed(CommandButton::effects):
      commandUp(CommandButton::effects);
      return Code(ScreenCommand::effectsDialog);
    case Pressed(CommandButton::closePanel):
      ShowMain();
      return kNothing;
    case kExportPressed:
      return mix_ ? Code(ScreenCommand::exportAudio) : kNothing;
    default:
      return kNothing;
  }
}

// The performance's reports.

void SongScreen::TakeDisplayState(const std::int16_t (&state)[kDisplayValues]) {
  // Reads the new state, then redraws what differs from the state before.
  ReadDisplayState(state);
  DrawChangedIndicators();
}

void SongScreen::ShowBeat(std::uint32_t samplesPlaying, std::uint32_t beatTick, std::uint32_t ms) {
  DrawLevelMeter(samplesPlaying, beatTick, ms);
}

void SongScreen::LightPlay() {
  DrawButtonDown(MixButton::play);
}

void SongScreen::LightRecord() {
  DrawButtonDown(MixButton::record);
}

void SongScreen::ForgetIndicators() {
  // After the reset, ShowMain redraws every indicator dark.
  ResetIndicators();
  ShowMain();
}
