/*
 * Reads or writes the effect settings through the same Transfer calls in one fixed order, so the
 * sequence itself defines the file layout.
 */
#include "document/MidiDelay.h"

#include "archive/Archive.h"

DRAVIK_IMPLEMENT_CLASS(CMidiDelay, CObject, 9)

void CMidiDelay::Persist(CArchive& archive) {
  Transfer(archive, pitchHeld);
  Transfer(archive, beatWindow);
  Transfer(archive, meterDecay);
  Transfer(archive, reserved1);
  Transfer(archive, voiceLimit);
  for (std::uint16_t& word : reserved2) Transfer(archive, word);
  TransferAs<std::uint16_t>(archive, reserved3);
  TransferAs<std::uint16_t>(archive, pitchShiftEnabled);
  Transfer(archive, pitchShiftSteps);
}
