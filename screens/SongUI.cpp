/*
 * Draws the song's skin onto an attached surface and turns mouse presses, releases and double
 * clicks into virtual-key codes or command values. Attach stores pointers to the song's mix, demo
 * mix, running flag, surface and owner window, and the drawing helpers draw nothing without a
 * surface. The Show functions set altShown and overlayShown, which Repaint, ToggleBackground and
 * the hit tests read to choose what to draw and which tests apply. ReadDisplayState moves each
 * shown value into its previous one so DrawChangedIndicators redraws only differences, and
 * meterLamp records which lamps are lit so DrawLamps draws only the lamps that change. A press
 * records pressedButton or lastLoopHit, and the following release consumes it.
 */
#include "screens/SongUI.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "engine/MixSlot.h"
#include "engine/PlayState.h"
#include "engine/SongEvents.h"
#include "engine/Track.h"
#include "platform/Framebuffer.h"
#include "platform/Services.h"
#include "screens/LoopKeys.h"
#include "screens/PixelText.h"

DRAVIK_IMPLEMENT_CLASS(CSongUI, CObject, 9)

namespace {

// Title of the message boxes the demo and save commands show.
constexpr std::string_view kCaption = "Dravik";

}  // namespace

// One default-constructed skin shared by every screen, so skin_ points at a skin even before
// UseSkin.
const CSongSkin& CSongUI::NoSkin() {
  static const CSongSkin none;
  return none;
}

// Only addresses are kept: the mix, demo mix, running flag and surface must stay alive while the
// screen uses them.
void CSongUI::Attach(const SongControls& song, platform::Framebuffer& surface,
                     const platform::Window* owner) {
  mix_ = &song.mix;
  demoMix_ = &song.demoMix;
  running_ = &song.running;
  surface_ = &surface;
  owner_ = owner;
}

// Drawing helpers. Absent pictures and an unattached screen draw nothing.

void CSongUI::Place(CGraphic* picture) {
  // Each picture carries its own layout position; shifting it by origin keeps the layout
  // independent of where the centred background landed.
  if (picture && surface_) picture->DrawShifted(*surface_, origin.x, origin.y);
}

void CSongUI::Centre(CGraphic* picture) {
  // The centred picture's position becomes the origin, which every later Place and every hit test
  // subtracts or adds.
  if (picture && surface_) origin = picture->DrawCentred(*surface_);
}

// The picture's palette is applied to the surface before it is drawn, so the Show functions call
// this before drawing their background.
void CSongUI::Realise(CGraphic* picture) {
  if (picture && surface_) picture->UsePalette(*surface_);
}

// False before Attach; any nonzero value of the flag counts as running.
bool CSongUI::Running() const {
  return running_ && *running_;
}

void CSongUI::ClearMix() {
  mix_->Clear();
}

// The screen's faces.

void CSongUI::ShowAll() {
  // The main background is centred first to set the origin, then every indicator, loop, overlay
  // and meter picture is placed once, and the final Centre draws the main background over them
  // all.
  Realise(skin_->screens[kMainScreen]);
  Centre(skin_->screens[kMainScreen]);
  for (CGraphic* indicator : {skin_->breakOnPicture, skin_->breakOffPicture, skin_->bankOnPictureA,
                              skin_->bankOffPictureA, skin_->bankOffPictureB, skin_->bankOnPictureB,
                              skin_->effectOnPicture, skin_->effectOffPicture,
                              skin_->latchOnPicture, skin_->latchOffPicture}) {
    Place(indicator);
  }
  for (int i = 0; i < kLoops; ++i) {
    Place(skin_->loopPictureState1[i]);
    Place(skin_->loopPictureState3[i]);
    Place(skin_->loopPictureState2[i]);
    Place(skin_->loopEffectOverlay[i]);
    Place(skin_->loopBreakOverlay[i]);
  }
  for (int s = 0; s < kMeterSegments; ++s) {
    Place(skin_->meterUnlitPictures[s]);
    Place(skin_->meterLitPictures[s]);
  }
  Centre(skin_->screens[kMainScreen]);
}

void CSongUI::ClearMeter() {
  // Marks every lamp dark without drawing, because the background just drawn shows dark lamps;
  // DrawLamps then relights only what it needs.
  for (std::uint32_t& lamp : meterLamp) lamp = 0;
  meterLevel = 0.0;
}

void CSongUI::ShowMain() {
  Centre(skin_->screens[kMainScreen]);
  ClearMeter();
  altShown = 0;
  overlayShown = 0;
  DrawAllIndicators();
}

void CSongUI::ShowAlt() {
  Realise(skin_->screens[kAlternateScreen]);
  // Placed, not centred: the origin left by the last centring stays in force.
  Place(skin_->screens[kAlternateScreen]);
  ClearMeter();
  altShown = 1;
  overlayShown = 0;
  DrawAllIndicators();
}

void CSongUI::ShowOverlay() {
  Realise(skin_->screens[kOverlayScreen]);
  // Centring the panel moves the origin to the panel, so hit tests over it use the panel's layout.
  Centre(skin_->screens[kOverlayScreen]);
  altShown = 0;
  overlayShown = 1;
  DrawPanelLine();
}

void CSongUI::Repaint() {
  if (overlayShown) {
    ShowOverlay();
    return;
  }
  // The backgrounds bring dark lamps: the lit ones are drawn again at the level they show.
  const double level = meterLevel;
  int lit = 0;
  while (lit < kMeterLamps && meterLamp[lit]) ++lit;
  if (altShown) {
    ShowAlt();
  } else {
    ShowMain();
  }
  meterLevel = level;
  DrawLamps(lit);
  // The backgrounds show the buttons up, so play and record are pressed again while they are on.
  if (Running()) DrawButtonDown(kPlayButton);
  if (mix_ && mix_->Recording()) DrawButtonDown(kRecordButton);
}

void CSongUI::ClosePanel() {
  if (overlayShown) ShowMain();
}

void CSongUI::ShowPanelLine(std::string text) {
  // Kept even while the panel is hidden, so ShowOverlay draws it the next time.
  panelLine = std::move(text);
  if (overlayShown) DrawPanelLine();
}

void CSongUI::DrawPanelLine() {
  if (!surface_ || panelLine.empty()) return;
  // As wide as the command buttons, a little below the lowest of them.
  Rect area{INT32_MAX, 0, INT32_MIN, 0};
  for (const Rect& button : skin_->commandButtonRect) {
    if (button.Width() <= 0) continue;
    area.left = std::min(area.left, button.left);
    area.right = std::max(area.right, button.right);
    area.top = std::max(area.top, button.bottom + 4);
  }
  // No button with a width leaves right below left, and nothing is drawn.
  if (area.right <= area.left) return;
  area.left += origin.x;
  area.right += origin.x;
  area.top += origin.y;
  area.bottom = area.top + kTextLineHeight;
  // The line must lie wholly on the surface, and left must be at least 1 because the pixel to its
  // left is read.
  if (area.left < 1 || area.right > surface_->Width() || area.bottom > surface_->Height()) return;
  // The panel's own colour beside the line is the paper.
  const std::uint32_t beside = surface_->Pixel(area.left - 1, area.top + kTextLineHeight / 2);
  const platform::Rgb paper{static_cast<std::uint8_t>(beside >> 16),
                            static_cast<std::uint8_t>(beside >> 8),
                            static_cast<std::uint8_t>(beside)};
  // The text is drawn light grey on that paper, as wide as the area, and blitted whole.
  const platform::MemoryImage line(
      TextLine(panelLine, area.Width(), platform::Rgb{200, 200, 200}, paper));
  surface_->Blit(line, {0, 0, line.Width(), line.Height()}, area);
}

int CSongUI::LearnTest(std::int32_t px, std::int32_t py) const {
  // Only over the panel; the point is made relative to the panel's origin.
  if (!overlayShown) return -1;
  px -= origin.x;
  py -= origin.y;
  // The panel's command buttons answer -1 first, then mix buttons, of which only stop has an
  // event; loop pads answer their index, then latch, break, pitch and bank in that order.
  for (int k = 0; k < kCommandButtons; ++k) {
    if (RectContains(skin_->commandButtonRect[k], px, py)) return -1;
  }
  for (int j = 0; j < kMixButtons; ++j) {
    if (RectContains(skin_->mixButtonRect[j], px, py)) return j == kStopButton ? kStop : -1;
  }
  for (int i = 0; i < kLoops; ++i) {
    if (skin_->loopPictureState1[i] && skin_->loopPictureState1[i]->Contains(px, py)) return i;
  }
  const struct {
    const CGraphic* picture;
    int code;
  } functions[] = {{skin_->latchOnPicture, kLatch},
                   {skin_->breakOnPicture, kBreak},
                   {skin_->effectOnPicture, kPitchShift},
                   {skin_->bankOnPictureA, kBank}};
  for (const auto& function : functions) {
    if (function.picture && function.picture->Contains(px, py)) return function.code;
  }
  return -1;
}

void CSongUI::ToggleBackground() {
  // The new background shows play and record up, so they are pressed again while on.
  if (altShown) {
    ShowMain();
  } else {
    ShowAlt();
  }
  if (Running()) DrawButtonDown(kPlayButton);
  if (mix_ && mix_->Recording()) DrawButtonDown(kRecordButton);
}

// Indicators.

void CSongUI::ResetIndicators() {
  // Shown and previous are equal, so a changed-only redraw draws nothing until values move, and a
  // full redraw draws every loop dark.
  for (int i = 0; i < kLoops; ++i) shownLoop[i] = previousLoop[i] = 3;
  shownEffect = shownBank = shownBreak = shownLatch = 0;
  previousEffect = previousBank = previousBreak = previousLatch = 0;
}

void CSongUI::ReadDisplayState(const std::int16_t (&state)[kDisplayValues]) {
  for (int i = 0; i < kLoops; ++i) {
    // The current lamp becomes the previous one before it is replaced, which is what
    // DrawChangedIndicators compares.
    previousLoop[i] = shownLoop[i];
    const std::int16_t value = state[i];
    // 3 and 5 are no play state; they show as their neighbours do.
    switch (value) {
      case kStartRequested:
      case kPlaying:
      case 5:
      case kLeadIn:
        shownLoop[i] = 1;
        break;
      case kLoopLatched:
      case 3:
        shownLoop[i] = 2;
        break;
      case kSilent:
      case kStopRequested:
        shownLoop[i] = 3;
        break;
      default:
        shownLoop[i] = value;  // draws nothing
        break;
    }
  }
  // The four indicator values come from their fixed slots, each keeping the old value as previous.
  previousEffect = shownEffect;
  shownEffect = state[kPitchSlot];
  previousBank = shownBank;
  shownBank = state[kBankSlot];
  previousBreak = shownBreak;
  shownBreak = state[kBreakSlot];
  previousLatch = shownLatch;
  shownLatch = state[kLatchSlot];
}

void CSongUI::DrawLoop(int loop, int code) {
  switch (code) {
    case 1:
      Place(skin_->loopPictureState1[loop]);
      break;
    case 2:
      Place(skin_->loopPictureState2[loop]);
      break;
    case 3:
      Place(skin_->loopPictureState3[loop]);
      break;
    default:
      break;
  }
}

void CSongUI::DrawIndicators(bool onlyChanged) {
  for (int i = 0; i < kLoops; ++i) {
    // Loops are drawn first so the marks placed below sit over them.
    if (!onlyChanged || shownLoop[i] != previousLoop[i]) DrawLoop(i, shownLoop[i]);
  }
  // A mark lies over every sounding loop (code 1 or 2) while its indicator is lit; drawing the
  // loop again removes it.
  auto marks = [this](bool lit, CGraphic* on, CGraphic* off, CGraphic* const(&overlay)[kLoops]) {
    // On a lit indicator each sounding loop gets its overlay; on a dark one the loop picture is
    // drawn again over the old mark.
    Place(lit ? on : off);
    for (int i = 0; i < kLoops; ++i) {
      if (shownLoop[i] != 1 && shownLoop[i] != 2) continue;
      if (lit) {
        Place(overlay[i]);
      } else {
        DrawLoop(i, shownLoop[i]);
      }
    }
  };
  // Effect and break count as lit only at value 1, while bank and latch below are lit at any
  // nonzero value.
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

void CSongUI::DrawAllIndicators() {
  DrawIndicators(false);
}

void CSongUI::DrawChangedIndicators() {
  DrawIndicators(true);
}

void CSongUI::DrawLevelMeter(std::uint32_t activity, std::uint32_t beatPosition, std::uint32_t ms) {
  // Unsigned subtraction keeps elapsed right when the millisecond count wraps.
  const std::uint32_t elapsed = ms - meterMs;
  meterMs = ms;
  // Only the low 16 bits of activity are counted.
  const auto sounding = static_cast<std::uint16_t>(activity);
  // For example, activity 8 gives level 7, 0 gives 0 and anything above 16 gives 10.
  int level = sounding == 0    ? 0
              : sounding <= 6  ? 6
              : sounding <= 10 ? 7
              : sounding <= 13 ? 8
              : sounding <= 16 ? 9
                               : 10;
  if (level == 0) {
    // Between notes the meter falls away, by the decay for every millisecond: the same speed
    // however often the passes come.
    meterLevel *= std::pow(meterDecay, static_cast<double>(elapsed));
    // The decay comes from the song file: one above 1, or not a number, must not carry the
    // level past what the lamps show.
    const double rounded = meterLevel + 0.5;
    // Rounded half up and clamped to 0 to kMeterLamps; a NaN level fails both tests and gives 0.
    // Level 7 with decay 0.99 over 20 ms falls to about 5.72, which shows 6 lamps.
    level = rounded >= kMeterLamps ? kMeterLamps : rounded > 0.0 ? static_cast<int>(rounded) : 0;
  } else {
    // Notes on the beat flash higher.
    const auto position = static_cast<std::int32_t>(beatPosition);
    // A note within beatWindow of either end of the beat counts as on the beat; level 7 there
    // becomes 9, never above 10.
    if (position > std::int32_t{beatLength} - std::int32_t{beatWindow} ||
        position < std::int32_t{beatWindow}) {
      level = std::min(level + 2, 10);
    }
    // The flashed level is where the next decay starts from.
    meterLevel = level;
  }
  DrawLamps(level);
}

std::int64_t CSongUI::MeterFallsInMs() const {
  int lit = 0;
  while (lit < kMeterLamps && meterLamp[lit]) ++lit;
  if (lit == 0) return -1;
  // Nothing lit, or a decay of 1 or more, or NaN, means no lamp will go out.
  if (!(meterDecay < 1.0)) return -1;  // holds (or is not a number): nothing falls
  if (!(meterDecay > 0.0) || !(meterLevel > 0.0)) return 1;  // out within a millisecond
  // The top lamp goes out when the level falls below lit - 0.5.
  const double ms = std::log((lit - 0.5) / meterLevel) / std::log(meterDecay);
  // At least 1 ms, and capped before conversion so a huge result stays within range.
  return ms <= 1.0 ? 1 : static_cast<std::int64_t>(std::ceil(std::min(ms, 1e9)));
}

void CSongUI::DrawLamps(int level) {
  // Lamp n is segment 10 - n of one column and 20 - n of the other; only lamps that change
  // are drawn.
  for (int n = 1; n <= kMeterLamps; ++n) {
    std::uint32_t& lit = meterLamp[n - 1];
    if (n <= level && !lit) {
      // Lamp 1 is segments 9 and 19, lamp 10 segments 0 and 10.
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

void CSongUI::DrawButtonDown(int button) {
  // Values outside the mix buttons draw nothing.
  if (button >= 0 && button < kMixButtons) Place(skin_->mixButtonDown[button]);
}

void CSongUI::DrawButtonUp(int button) {
  if (button >= 0 && button < kMixButtons) Place(skin_->mixButtonUp[button]);
}

// Hit tests.

int CSongUI::PressTest(std::int32_t px, std::int32_t py) {
  // Every press starts with no button held; over the panel its own tests apply.
  pressedButton = -1;
  if (overlayShown) return OverlayPress(px, py);
  px -= origin.x;
  py -= origin.y;
  const bool running = Running();
  for (int j = 0; j < kMixButtons; ++j) {
    if (!RectContains(skin_->mixButtonRect[j], px, py)) continue;
    switch (j) {
      case kStopButton:
        // When running, stop is drawn down but the loop does not return, so other buttons and the
        // break, effect and loop areas are still tested.
        if (!running) return kNothing;
        // The stop key follows on release; the click areas below still count.
        DrawButtonDown(kStopButton);
        pressedButton = kStopButton;
        break;
      case kPlayButton:
        // While the song runs, the press only prepares a double click that clears the mix.
        pressedButton = kPlayButton;
        if (!running) {
          DrawButtonDown(kPlayButton);
          return kReturnKey;
        }
        return kNothing;
      case kRecordButton:
        if (running) return kNothing;
        DrawButtonDown(kRecordButton);
        // Record arms the mix and sends the same return key as play to start the song.
        if (mix_) mix_->ArmRecording();
        pressedButton = kRecordButton;
        return kReturnKey;
      case kPanelButton:
        if (running) return kNothing;
        DrawButtonDown(kPanelButton);
        pressedButton = kPanelButton;
        return kNothing;
      default:  // toggle and exit act on release
        DrawButtonDown(j);
        pressedButton = static_cast<std::int16_t>(j);
        return kNothing;
    }
  }
  // Break is tested before effect and both before the loops; lastLoopHit remembers the area so the
  // release sends its key again.
  if (skin_->breakOnPicture && skin_->breakOnPicture->Contains(px, py)) {
    lastLoopHit = kBreakArea;
    return kBreakKey;
  }
  if (skin_->effectOnPicture && skin_->effectOnPicture->Contains(px, py)) {
    lastLoopHit = kEffectArea;
    return kEffectKey;
  }
  for (int i = 0; i < kLoops; ++i) {
    if (skin_->loopPictureState1[i] && skin_->loopPictureState1[i]->Contains(px, py)) {
      lastLoopHit = static_cast<std::uint16_t>(i);
      return kLoopKeys[i];
    }
  }
  return kNothing;
}

int CSongUI::ReleaseTest(std::int32_t /*px*/, std::int32_t /*py*/) {
  if (overlayShown) return OverlayRelease();
  switch (pressedButton) {
    case kStopButton:
      // Play and record are drawn up along with stop because escape stops them.
      DrawButtonUp(kPlayButton);
      DrawButtonUp(kRecordButton);
      DrawButtonUp(kStopButton);
      pressedButton = -1;
      return kEscapeKey;
    case kPlayButton:
      // pressedButton stays on play so DoubleClickTest can see it.
      return kNothing;  // stays pressed so that a double click can clear the mix
    case kRecordButton:
      pressedButton = -1;
      return kNothing;
    case kPanelButton:
      ShowOverlay();
      pressedButton = -1;
      return kNothing;
    case kToggleButton:
      ToggleBackground();
      pressedButton = -1;
      return kNothing;
    case kExitButton:
      pressedButton = -1;
      if (Running()) {
        // A running song is stopped first; the program does not exit.
        DrawButtonUp(kPlayButton);
        DrawButtonUp(kRecordButton);
        DrawButtonUp(kExitButton);
        return kEscapeKey;
      }
      return kExitButtonKey;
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
  return hit < kLoops ? kLoopKeys[hit] : kNothing;
}

int CSongUI::DoubleClickTest(std::int32_t /*px*/, std::int32_t /*py*/) {
  // Play stays held after its press and release, so a double click on it clears the mix and stops
  // playback.
  if (pressedButton == kPlayButton && mix_) {
    ClearMix();
    mix_->StopPlayback();
    pressedButton = -1;
  }
  return kNothing;
}

int CSongUI::OverlayPress(std::int32_t px, std::int32_t py) {
  px -= origin.x;
  py -= origin.y;
  // The mix buttons stay active over the panel.
  for (int j = 0; j < kMixButtons; ++j) {
    if (!RectContains(skin_->mixButtonRect[j], px, py)) continue;
    switch (j) {
      case kStopButton:
        break;
      case kPlayButton:
        ShowMain();
        DrawButtonDown(kPlayButton);
        pressedButton = -1;
        return kReturnKey;
      case kRecordButton:
        ShowMain();
        DrawButtonDown(kRecordButton);
        DrawButtonDown(kPlayButton);
        pressedButton = -1;
        if (mix_) mix_->ArmRecording();
        return kReturnKey;
      default:  // panel, toggle and exit act on release
        DrawButtonDown(j);
        pressedButton = static_cast<std::int16_t>(j);
        return kNothing;
    }
  }
  // pressedButton names a command button as its index plus kMixButtons, as OverlayRelease expects.
  for (int k = 0; k < kCommandButtons; ++k) {
    if (!RectContains(skin_->commandButtonRect[k], px, py)) continue;
    Place(skin_->commandButtonDown[k]);
    pressedButton = static_cast<std::int16_t>(k + kMixButtons);
    // The demo command acts on press: it draws itself up again at once and holds no button.
    if (k != kDemoMixCommand) return kNothing;  // the others act on release
    Place(skin_->commandButtonUp[kDemoMixCommand]);
    pressedButton = -1;
    if (!mix_) return kNothing;
    // A demo mix whose loop length is zero counts as absent.
    if (demoMix_->loopLength == 0) {
      platform::ShowBox("This song has no Demo mix!", kCaption, platform::BoxButtons::Ok, owner_);
      return kNothing;
    }
    platform::ShowBox("Demo mix loaded.", kCaption, platform::BoxButtons::Ok, owner_);
    // The previous mix track is left as it is, not deleted.
    mix_->UseDemo(*demoMix_);
    ShowMain();
    DrawButtonDown(kPlayButton);
    return kReturnKey;  // starts the song with the demo mix playing
  }
  return kNothing;
}

int CSongUI::OverlayRelease() {
  // The held button is cleared before acting, so every release ends the press.
  const int pressed = pressedButton;
  pressedButton = -1;
  auto commandUp = [this](int k) { Place(skin_->commandButtonUp[k]); };
  switch (pressed) {
    case kPanelButton:
    case kExitButton:  // closes the panel; the program does not exit
      ShowMain();
      return kNothing;
    case kToggleButton:
      ShowAlt();
      return kNothing;
    case kMixButtons + kClearMixCommand:
      commandUp(kClearMixCommand);
      if (!mix_) return kNothing;
      // Only an existing track asks for confirmation and No cancels; the cleared message shows in
      // both other cases.
      if (mix_->Track()) {
        if (platform::ShowBox("Erase your current mix?", "", platform::BoxButtons::YesNo,
                              nullptr) == platform::BoxAnswer::No) {
          return kNothing;
        }
        ClearMix();
        mix_->modified = 0;
      }
      platform::ShowBox("Your mix track has been cleared.", "", platform::BoxButtons::Ok, nullptr);
      return kNothing;
    case kMixButtons + kOpenMixCommand:
      commandUp(kOpenMixCommand);
      return kOpenMix;
    case kMixButtons + kSaveMixCommand:
    // Save and save-as share the empty-track check and differ only in the command returned.
    case kMixButtons + kSaveMixAsCommand: {
      const int k = pressed - kMixButtons;
      commandUp(k);
      if (!mix_ || !mix_->Track()) {
        platform::ShowBox("Your mix track is empty!", kCaption, platform::BoxButtons::Ok, nullptr);
        return kNothing;
      }
      return k == kSaveMixCommand ? kSaveMix : kSaveMixAs;
    }
    case kMixButtons + kTempoCommand:
      commandUp(kTempoCommand);
      return kTempoDialog;
    case kMixButtons + kEffectsCommand:
      commandUp(kEffectsCommand);
      return kEffectsDialog;
    case kMixButtons + kClosePanelCommand:
      ShowMain();
      return kNothing;
    default:
      return kNothing;
  }
}

// The performance's reports.

void CSongUI::TakeDisplayState(const std::int16_t (&state)[kDisplayValues]) {
  // Reads the state first so the changed-only redraw compares against the values just replaced.
  ReadDisplayState(state);
  DrawChangedIndicators();
}

void CSongUI::ShowBeat(std::uint32_t samplesPlaying, std::uint32_t beatTick, std::uint32_t ms) {
  DrawLevelMeter(samplesPlaying, beatTick, ms);
}

void CSongUI::LightPlay() {
  DrawButtonDown(kPlayButton);
}

void CSongUI::LightRecord() {
  DrawButtonDown(kRecordButton);
}

// After the reset ShowMain draws every loop and indicator dark.
void CSongUI::ForgetIndicators() {
  ResetIndicators();
  ShowMain();
}
