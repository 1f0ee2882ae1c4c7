/*
 * Reads a one-track MIDI file into a new track and hands it to the song as its unmodified mix.
 */
#include "engine/MixFile.h"

#include "document/Song.h"
#include "midi/MidiFile.h"

MixOpen OpenMixFile(CSong& song, std::string_view path) {
  CMidiFile file;
  if (!file.Open(path, CFile::Mode::read)) return MixOpen::cannotOpen;
  const int header = file.ReadHeader();
  // Checked before the old mix is cleared, so these failures leave the song's mix as it was.
  if (file.GetNtrks() > 1) return MixOpen::tooManyTracks;

  song.SetMixTrack(nullptr, true);
  auto* track = new CTrack;
  if (!track) return MixOpen::unreadable;  // the pool has said why
  track->midiData.SetFormat(file.GetFormat());
  track->midiData.SetNtrks(file.GetNtrks());
  track->midiData.SetPpq(file.GetPpq());
  // Checked after the clear, so a bad header or track leaves no mix.
  if (header != CMidiFile::kOk || file.ReadTrackInto(track->midiData) != CMidiFile::kOk) {
    delete track;
    return MixOpen::unreadable;
  }
  track->AlignLoopToBar(file.GetEndTime());
  if (track->loopLength == 0) track->loops = 0;
  song.SetMixTrack(track, true);
  song.mixModified = 0;
  return MixOpen::ok;
}
