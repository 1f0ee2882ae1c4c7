#pragma once

#include <array>

#include "document/Graphic.h"
#include "document/SongShape.h"

// The song screen as the song file stores it: every picture and hit rectangle, placed in the
// layout of the main background. The pictures live on the heap and belong to the skin; the
// song screen draws them.
class CSongSkin {
 public:
  static constexpr int kMeterSegments = 20;
  static constexpr int kMixButtons = 6;
  static constexpr int kCommandButtons = 8;
  static constexpr int kPictureCount = 161;

  enum Screen { kMainScreen, kAlternateScreen, kOverlayScreen };

  CSongSkin() = default;
  ~CSongSkin();
  CSongSkin(const CSongSkin&) = delete;
  CSongSkin& operator=(const CSongSkin&) = delete;

  // Every picture slot in song file order; a null slot is a picture not read.
  std::array<CGraphic**, kPictureCount> PictureSlots();

  CGraphic* screens[3] = {};
  // Each loop's lamp: dark, lit while it sounds, and latched.
  CGraphic* loopDarkPicture[kLoops] = {};
  CGraphic* loopLitPicture[kLoops] = {};  // also the loops' click areas
  CGraphic* loopLatchedPicture[kLoops] = {};
  CGraphic* loopEffectOverlay[kLoops] = {};
  CGraphic* loopBreakOverlay[kLoops] = {};
  CGraphic* breakOnPicture = nullptr;  // also the break click area
  CGraphic* breakOffPicture = nullptr;
  CGraphic* bankOnPictureA = nullptr;
  CGraphic* bankOffPictureA = nullptr;
  CGraphic* bankOffPictureB = nullptr;
  CGraphic* bankOnPictureB = nullptr;
  CGraphic* effectOnPicture = nullptr;  // also the effect click area
  CGraphic* effectOffPicture = nullptr;
  CGraphic* latchOnPicture = nullptr;
  CGraphic* latchOffPicture = nullptr;
  // Lamp n (1 to 10) is segments 10 - n and 20 - n.
  CGraphic* meterLitPictures[kMeterSegments] = {};
  CGraphic* meterUnlitPictures[kMeterSegments] = {};
  CGraphic* mixButtonDown[kMixButtons] = {};
  CGraphic* mixButtonUp[kMixButtons] = {};
  Rect mixButtonRect[kMixButtons];
  CGraphic* commandButtonDown[kCommandButtons] = {};
  CGraphic* commandButtonUp[kCommandButtons] = {};
  Rect commandButtonRect[kCommandButtons];
};
