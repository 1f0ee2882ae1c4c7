// The stored forms of the tracks: the MIDI data, then the play settings, then what the break
// and direction tracks add. Settings are read only when the data could be held.

#include "archive/Archive.h"
#include "engine/BreakTrack.h"
#include "engine/DirectionTrack.h"

void CTrack::Persist(CArchive& archive) {
  midiData.Persist(archive);
  if (archive.IsLoading()) {
    trackLoaded = false;
    if (!midiData.DataLoaded()) return;
    trackLoaded = true;
  }
  Transfer(archive, midiChan);
  TransferAs<std::uint8_t>(archive, loops);
  Transfer(archive, loopLength);
  TransferAs<std::uint8_t>(archive, chanOverride);
  Transfer(archive, velocityOffset);
  TransferAs<std::uint8_t>(archive, ringOnNoteOff);
  TransferAs<std::uint8_t>(archive, ringOnStop);
}

void CBreakTrack::Persist(CArchive& archive) {
  CTrack::Persist(archive);
  if (archive.IsLoading() && !trackLoaded) return;
  TransferAs<std::uint8_t>(archive, stopSongTrack);
  TransferAs<std::uint8_t>(archive, reserved1);
  Transfer(archive, reserved2);
  for (std::uint8_t& stop : stopLoops) Transfer(archive, stop);
}

void CDirectionTrack::Persist(CArchive& archive) {
  CTrack::Persist(archive);
  if (archive.IsLoading()) {
    if (!trackLoaded) return;
    archive.LoadText(name);
  } else {
    archive.StoreText(name);
  }
  Transfer(archive, loopIndex);
  TransferAs<std::uint16_t>(archive, trackType);
  Transfer(archive, reserved1);
  Transfer(archive, reserved2);
  TransferAs<std::uint16_t>(archive, companionMode);
  Transfer(archive, skipWindow);
  Transfer(archive, quantum);
  Transfer(archive, chordWindow);
  Transfer(archive, phraseGap);
  for (std::uint16_t& word : stopGroup) Transfer(archive, word);
}
