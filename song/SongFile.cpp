// The song file: every member in place, in a fixed order; only the samples sit behind object
// tags, as the elements of an object array.

#include "archive/Archive.h"
#include "document/Graphic.h"
#include "document/Sample.h"
#include "song/Song.h"

namespace {

void PersistRect(CArchive& archive, Rect& rect) {
  TransferAs<std::uint16_t>(archive, rect.left);
  TransferAs<std::uint16_t>(archive, rect.top);
  TransferAs<std::uint16_t>(archive, rect.right);
  TransferAs<std::uint16_t>(archive, rect.bottom);
}

// One picture in its slot: created empty and stored at once when loading, so that a picture
// that fails to load still belongs to the song. False when it could not be made ready.
bool PersistPicture(CArchive& archive, CGraphic*& slot) {
  if (archive.IsStoring()) {
    if (!slot) throw CNotSupportedException();
    slot->Persist(archive);
    return true;
  }
  delete slot;
  slot = nullptr;
  try {
    slot = new CGraphic;
  } catch (const std::bad_alloc&) {
    throw CMemoryException();
  }
  slot->Persist(archive);
  return slot->loaded;
}

}  // namespace

void CSong::Persist(CArchive& archive) {
  const bool loading = archive.IsLoading();
  if (loading) {
    loadComplete = 0;
    if (archive.Load<std::uint16_t>() != kVersion) {
      throw CArchiveException(CArchiveException::badSchema);
    }
  } else {
    archive << kVersion;
  }

  auto track = [&](CTrack& t) {
    t.Persist(archive);
    return !loading || t.TrackLoaded();
  };
  if (!track(songTrack) || !track(breakTrack)) return;
  for (int i = 0; i < kLoops; ++i) {
    if (!track(companionTracks[i]) || !track(directionTracks[i])) return;
  }
  if (!track(demoMixTrack)) return;

  // The song deletes its samples: each element must be a sample of its own.
  samples.PersistElements(archive, &CSample::Class(), CArchive::References::refused);
  // The song shows, plays, shares and lists every sample of its array: a slot without one (a
  // null tag) is no sample, as a tag of another class is none.
  for (std::size_t i = 0; loading && i < samples.GetSize(); ++i) {
    if (!samples.GetAt(i)) throw CArchiveException(CArchiveException::badClass);
  }
  effectSettings.Persist(archive);

  bool complete = true;
  PersistPictures(archive, complete);
  if (!complete) return;

  if (loading) {
    archive.LoadText(label1);
    archive.LoadText(label2);
  } else {
    archive.StoreText(label1);
    archive.StoreText(label2);
  }
  Transfer(archive, tempo);
  baseTempo = tempo;
  Transfer(archive, reservedByte);
  TransferAs<std::uint8_t>(archive, songTrackDry);
  Transfer(archive, sampleFormatA);
  Transfer(archive, sampleFormatB);
  Transfer(archive, beatsPerBar);
  Transfer(archive, loopBars);
  Transfer(archive, gainStep);

  if (loading) {
    PrepareSamples();
    RegisterSamples();
    loadComplete = 1;
  }
}

void CSong::PersistPictures(CArchive& archive, bool& complete) {
  auto slots = skin.PictureSlots();
  // Screens, loop pictures, indicators and meter segments, then the buttons, each pair of
  // pictures followed by its hit rectangle.
  constexpr std::size_t kPlainPictures = 3 + 5 * kLoops + 10 + 2 * SongScreen::kMeterSegments;
  std::size_t n = 0;
  auto picture = [&]() { return complete = PersistPicture(archive, *slots[n++]); };
  while (n < kPlainPictures) {
    if (!picture()) return;
  }
  for (Rect& rect : skin.mixButtonRect) {
    if (!picture() || !picture()) return;
    PersistRect(archive, rect);
  }
  for (Rect& rect : skin.commandButtonRect) {
    if (!picture() || !picture()) return;
    PersistRect(archive, rect);
  }
}

void CSong::PrepareSamples() {
  for (std::size_t i = 0; i < samples.GetSize(); ++i) {
    auto* sample = static_cast<CSample*>(samples.GetAt(i));
    if (!sample || !sample->CheckPlayable(samples)) continue;
    sample->ComputeDuration(tempo, division, sampleFormatA);
    if (sample->sharedSample != CSample::kOwnData) {
      auto* owner = static_cast<CSample*>(samples.GetAt(sample->sharedSample));
      sample->SetDataPointer(owner->GetDataPointer());
    }
  }
}

void CSong::RegisterSamples() {
  synth.RegisterSamples(samples);
}
