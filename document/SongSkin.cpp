/*
 * Lists the address of every picture pointer in song file order, so one walk fills the slots and
 * the destructor frees the same ones.
 */
#include "document/SongSkin.h"

CSongSkin::~CSongSkin() {
  // Deleting a null slot does nothing, so pictures never read need no check.
  for (CGraphic** slot : PictureSlots()) delete *slot;
}

std::array<CGraphic**, CSongSkin::kPictureCount> CSongSkin::PictureSlots() {
  // 3 screens + 16 loops × 5 + 10 indicators + 20 × 2 meter + 6 × 2 mix + 8 × 2 command = 161 =
  // kPictureCount.
  std::array<CGraphic**, kPictureCount> slots{};
  std::size_t n = 0;
  for (CGraphic*& screen : screens) slots[n++] = &screen;
  for (int i = 0; i < kLoops; ++i) {
    slots[n++] = &loopDarkPicture[i];
    slots[n++] = &loopLitPicture[i];
    slots[n++] = &loopLatchedPicture[i];
    slots[n++] = &loopEffectOverlay[i];
    slots[n++] = &loopBreakOverlay[i];
  }
  for (CGraphic** indicator :
       {&breakOnPicture, &breakOffPicture, &bankOnPictureA, &bankOffPictureA, &bankOffPictureB,
        &bankOnPictureB, &effectOnPicture, &effectOffPicture, &latchOnPicture, &latchOffPicture}) {
    slots[n++] = indicator;
  }
  for (int k = 0; k < kMeterSegments; ++k) {
    slots[n++] = &meterLitPictures[k];
    slots[n++] = &meterUnlitPictures[k];
  }
  for (int j = 0; j < kMixButtons; ++j) {
    slots[n++] = &mixButtonDown[j];
    slots[n++] = &mixButtonUp[j];
  }
  for (int j = 0; j < kCommandButtons; ++j) {
    slots[n++] = &commandButtonDown[j];
    slots[n++] = &commandButtonUp[j];
  }
  return slots;
}
