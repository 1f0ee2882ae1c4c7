#include "engine/Track.h"

#include "engine/BreakTrack.h"
#include "engine/DirectionTrack.h"

DRAVIK_IMPLEMENT_CLASS(CTrack, CObject, 9)
DRAVIK_IMPLEMENT_CLASS(CBreakTrack, CTrack, 9)
DRAVIK_IMPLEMENT_CLASS(CDirectionTrack, CTrack, 9)

void CTrack::Reset() {
  curTicks = 0;
  pending[0] = pending[1] = pending[2] = 0;
  beatsPerBar = 4;
  for (ActiveNote& slot : activeNotes) slot = {kFreeSlot, 0};
  activeCount = 0;
  baseTick = 0;
  loopLength = 0;
  chanOverride = 1;
  midiChan = 0;
  playState = kSilent;
  loops = 1;
  endOfData = 1;
  velocityOffset = 0;
  ringOnNoteOff = 0;
  ringOnStop = 0;
}

CDirectionTrack::CDirectionTrack() {
  for (CMemMidiFile& memory : noteMemory) {
    memory.SetNtrks(1);
    memory.SetPpq(480);
  }
}
