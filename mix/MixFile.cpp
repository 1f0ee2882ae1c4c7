#include "mix/MixFile.h"

#include "engine/MixSlot.h"
#include "engine/Track.h"
#include "midi/MidiFile.h"
#include "song/ProgramCaption.h"

MixOpen OpenMixFile(MixSlot& mix, std::string_view path) {
  CMidiFile file;
  if (!file.Open(path, CFile::Mode::read)) return MixOpen::cannotOpen;
  const int header = file.ReadHeader();
  // A count of more than one track is refused even when the header is cut after it.
  if (file.GetNtrks() > 1) return MixOpen::tooManyTracks;
  if (header != CMidiFile::kOk) return MixOpen::unreadable;

  // The file is read into a track of its own first: the mix there is stays until the new one
  // is whole.
  auto* track = new CTrack;
  if (!track) return MixOpen::unreadable;
  track->midiData.SetFormat(file.GetFormat());
  track->midiData.SetNtrks(file.GetNtrks());
  track->midiData.SetPpq(file.GetPpq());
  // The reader answers every failure, a full pool or heap included, with -3.
  if (file.ReadTrackInto(track->midiData) != CMidiFile::kOk) {
    delete track;  // its buffer goes with it
    return MixOpen::unreadable;
  }
  track->AlignLoopToBar(file.GetEndTime());
  if (track->loopLength == 0) track->loops = 0;
  mix.Set(track, true);
  mix.NameFile(std::string(path));
  return MixOpen::ok;
}

MixMessage MixOpenMessage(MixOpen result, std::string_view path) {
  switch (result) {
    case MixOpen::ok:
      break;
    case MixOpen::cannotOpen:
      return {std::string(path), "Can't Open File"};
    case MixOpen::tooManyTracks:
      return {"More than 1 track in MIDI file.", kProgramCaption};
    case MixOpen::unreadable:
      return {"Error parsing Midi File", kProgramCaption};
  }
  return {};
}
