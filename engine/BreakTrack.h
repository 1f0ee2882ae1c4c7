#pragma once

#include "document/SongShape.h"
#include "engine/Track.h"

// The break's data and the list of what the break silences.
class CBreakTrack : public CTrack {
  DRAVIK_DECLARE_CLASS(CBreakTrack)

 public:
  // The track's form, then, when it loaded, the break settings.
  void Persist(CArchive& archive) override;

  std::uint32_t stopSongTrack = 0;      // 1: the song track is silenced while the break is on
  std::uint32_t reserved1 = 0;          // stored, no behaviour
  std::uint8_t reserved2 = 0;           // stored, no behaviour
  std::uint8_t stopLoops[kLoops] = {};  // 1: loop i is silenced while the break is on
};
