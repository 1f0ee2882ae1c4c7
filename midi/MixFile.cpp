/*
 * Loads a one-track Standard MIDI File into the mix slot, and turns each refusal into the text and
 * caption of a message box.
 */
#include "midi/MixFile.h"

#include "engine/MixSlot.h"
#include "engine/Track.h"
#include "midi/MidiFile.h"

MixOpen OpenMixFile(MixSlot& mix, std::string_view path) {
  CMidiFile file;
  if (!file.Open(path, CFile::Mode::read)) return MixOpen::cannotOpen;
  const int header = file.ReadHeader();
  if (file.GetNtrks() > 1) return MixOpen::tooManyTracks;

  // From here the old mix is dropped and the new name is set early; the failure branch below
  // clears the name again.
  mix.Set(nullptr, true);
  mix.NameFile(std::string(path));
  auto* track = new CTrack;
  if (track) {
    track->midiData.SetFormat(file.GetFormat());
    track->midiData.SetNtrks(file.GetNtrks());
    track->midiData.SetPpq(file.GetPpq());
  }
  // The reader answers every failure, a full pool or heap included, with -3.
  if (!track || header != CMidiFile::kOk || file.ReadTrackInto(track->midiData) != CMidiFile::kOk) {
    delete track;  // its buffer goes with it
    mix.fileName.clear();
    return MixOpen::unreadable;
  }
  track->AlignLoopToBar(file.GetEndTime());
  // A track whose loop comes out 0 ticks long is set not to loop.
  if (track->loopLength == 0) track->loops = 0;
  mix.Set(track, true);
  return MixOpen::ok;
}

MixMessage MixOpenMessage(MixOpen result, std::string_view path) {
  constexpr const char* kCaption = "Dravik95 Demo Version 2.10";
  switch (result) {
    // ok has no message: it leaves the switch for the empty one at the end.
    case MixOpen::ok:
      break;
    case MixOpen::cannotOpen:
      return {std::string(path), "Can't Open File"};
    case MixOpen::tooManyTracks:
      return {"More than 1 track in MIDI file.", kCaption};
    case MixOpen::unreadable:
      return {"Error parsing Midi File", kCaption};
  }
  return {};
}
