#pragma once

#include <string>

#include "engine/Track.h"

// A loop's track: its type decides how the loop joins the music when its key is pressed and
// how it stops; its companion track plays beside it, instead of it or ahead of it.
class CDirectionTrack : public CTrack {
  DRAVIK_DECLARE_CLASS(CDirectionTrack)

 public:
  static constexpr int kLoops = 16;

  CDirectionTrack();

  // The track's form, then, when it loaded, the loop settings.
  void Persist(CArchive& archive) override;

  CMemMidiFile noteMemory[2];  // remembered note-ons, and their note-offs
  std::uint8_t memoryPlaying = 0;
  std::uint32_t lastMemoryReset = 0;
  std::uint32_t startTick = 0;
  std::uint32_t phraseLast = 0;
  std::uint32_t phraseStart = 0;
  CMidiEvent scratchEvent;
  std::uint32_t savedDistance = 0;
  std::string name = "unnamed";
  std::uint16_t loopIndex = 0;
  std::uint16_t trackType = 0;
  std::uint16_t reserved1 = 0;  // stored, no behaviour
  std::uint16_t reserved2 = 0;  // stored, no behaviour
  std::uint16_t companionMode = 0;
  std::uint32_t skipWindow = 240;
  std::uint32_t quantum = 240;
  std::uint32_t chordWindow = 120;
  std::uint32_t phraseGap = 960;
  std::uint16_t stopGroup[kLoops] = {};
  std::uint32_t latched = 0;
  std::uint32_t firstCapture = 1;
  std::uint32_t waiting = 0;
};
