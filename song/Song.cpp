/*
 * Builds a song whose screen is tied to its skin, and tears it down with the sound off before its
 * samples go. Song files are read and written through an archive that may only name the classes in
 * one shared registry.
 */
#include "song/Song.h"

#include "archive/Archive.h"
#include "archive/ClassRegistry.h"
#include "document/Graphic.h"
#include "document/Sample.h"
#include "midi/MemMidiFile.h"
#include "midi/MidiEvent.h"
#include "midi/MidiEventList.h"
#include "midi/MidiFile.h"

DRAVIK_IMPLEMENT_CLASS(CSong, CObject, 9)

CSong::CSong() {
  // skin is declared before screen, so it is already built when the screen takes it.
  screen.UseSkin(skin);
}

CSong::~CSong() {
  // The sound library's voices read the samples' data: they stop, and the output closes,
  // before the samples and the pool they live in go.
  if (running) ShutdownSound();
  // The song owns each element of samples and deletes it here.
  for (std::size_t i = 0; i < samples.GetSize(); ++i) delete samples.GetAt(i);
}

const ClassRegistry& SongClasses() {
  static const ClassRegistry registry{
      &CSong::Class(),       &SongScreen::Class(),      &CTrack::Class(),
      &CBreakTrack::Class(), &CDirectionTrack::Class(), &CMemMidiFile::Class(),
      &CMidiDelay::Class(),  &CSample::Class(),         &CGraphic::Class(),
      &CMidiEvent::Class(),  &CMidiEventList::Class(),  &CGraphicRaw::Class(),
      &CObArray::Class(),    &CSynth::Class(),          &CMidiFile::Class(),
  };
  return registry;
}

namespace {
constexpr std::size_t kArchiveBuffer = 16382;
}  // namespace

void ReadSong(CFile& file, CSong& song) {
  CArchive archive(file, CArchive::load, kArchiveBuffer, &SongClasses());
  song.loadComplete = 0;
  song.Persist(archive);
}

void WriteSong(CFile& file, CSong& song) {
  CArchive archive(file, CArchive::store, kArchiveBuffer, &SongClasses());
  song.Persist(archive);
  // Only the storing side closes its archive before returning.
  archive.Close();
}
