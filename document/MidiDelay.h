#pragma once

#include <cstdint>

#include "archive/Object.h"

// The song's effect settings: pitch shift, voice limit and the level meter.
class CMidiDelay : public CObject {
  DRAVIK_DECLARE_CLASS(CMidiDelay)

 public:
  void Persist(CArchive& archive) override;

  std::uint16_t pitchHeld = 0;          // cleared at every performance start
  std::uint32_t beatWindow = 10;        // level meter: ticks either side of a beat
  float meterDecay = 0.995f;            // level meter decay factor
  std::uint16_t reserved1 = 2;          // stored, no behaviour
  float voiceLimit = 32.0f;             // most samples sounding at once; below 1.0 means 32
  std::uint16_t reserved2[16] = {};     // stored, no behaviour
  std::uint32_t reserved3 = 0;          // stored as a WORD, no behaviour
  std::uint32_t pitchShiftEnabled = 0;  // stored as a WORD
  std::int16_t pitchShiftSteps = 0;     // signed half steps
};
