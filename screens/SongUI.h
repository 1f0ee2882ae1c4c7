#pragma once

#include <array>
#include <cstdint>

#include "document/Graphic.h"
#include "document/archive/Object.h"
#include "memory/Pools.h"

// The song screen: its layout, the pictures and hit rectangles that the song file supplies.
// The pictures live on the heap and belong to the screen.
class CSongUI : public CObject, public InSongPool {
  DRAVIK_DECLARE_CLASS(CSongUI)

 public:
  static constexpr int kLoops = 16;
  static constexpr int kMeterSegments = 20;
  static constexpr int kMixButtons = 6;
  static constexpr int kCommandButtons = 8;
  static constexpr int kPictureCount = 161;

  CSongUI() = default;
  ~CSongUI() override;
  CSongUI(const CSongUI&) = delete;
  CSongUI& operator=(const CSongUI&) = delete;

  // Every picture slot in song file order; a null slot is a picture not read.
  std::array<CGraphic**, kPictureCount> PictureSlots();

  enum Screen { kMainScreen, kAlternateScreen, kOverlayScreen };
  CGraphic* screens[3] = {};
  CGraphic* loopPictureState3[kLoops] = {};
  CGraphic* loopPictureState1[kLoops] = {};
  CGraphic* loopPictureState2[kLoops] = {};
  CGraphic* loopEffectOverlay[kLoops] = {};
  CGraphic* loopBreakOverlay[kLoops] = {};
  CGraphic* breakOnPicture = nullptr;
  CGraphic* breakOffPicture = nullptr;
  CGraphic* bankOnPictureA = nullptr;
  CGraphic* bankOffPictureA = nullptr;
  CGraphic* bankOffPictureB = nullptr;
  CGraphic* bankOnPictureB = nullptr;
  CGraphic* effectOnPicture = nullptr;
  CGraphic* effectOffPicture = nullptr;
  CGraphic* latchOnPicture = nullptr;
  CGraphic* latchOffPicture = nullptr;
  CGraphic* meterLitPictures[kMeterSegments] = {};
  CGraphic* meterUnlitPictures[kMeterSegments] = {};
  CGraphic* mixButtonDown[kMixButtons] = {};
  CGraphic* mixButtonUp[kMixButtons] = {};
  Rect mixButtonRect[kMixButtons];
  CGraphic* commandButtonDown[kCommandButtons] = {};
  CGraphic* commandButtonUp[kCommandButtons] = {};
  Rect commandButtonRect[kCommandButtons];
};
