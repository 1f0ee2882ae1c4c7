/*
 * Finds where and why a song file stops loading. FindLoadStop opens the file, sets up a ToolPool
 * of the song pool budget and a CSong, then hands both to Walk. Walk reads the song's items in
 * file order through a CArchive. Before each item, Begin records the item's name and the byte
 * where it starts. A failed check, or an archive exception caught in Run, becomes a LoadStop
 * through Stop, with Why turning the exception into text. Run returns nothing when every item
 * reads.
 */
#include "tools/songtool/LoadStop.h"

#include <filesystem>
#include <memory>

#include "archive/Archive.h"
#include "document/Graphic.h"
#include "document/Sample.h"
#include "memory/Pools.h"
#include "song/Song.h"
#include "tools/songtool/ManifestLayout.h"
#include "tools/songtool/SongTool.h"
#include "tools/songtool/ToolPool.h"

namespace {

// The archive's exceptions in the words of a song file.
std::string Why(const CException& e) {
  if (const auto* archive = dynamic_cast<const CArchiveException*>(&e)) {
    switch (archive->cause()) {
      case CArchiveException::endOfFile:
        return "the file ends inside it, or a length in it runs past the file's end";
      case CArchiveException::badIndex:
        return "a reference to an object or class that is not there";
      case CArchiveException::badClass:
        return "a class name that does not belong there";
      case CArchiveException::badSchema:
        return "a class stored in another version";
      default:
        return "an object that cannot be used";
    }
  }
  // The bytes left are read from songPool when the exception is caught, so they show the pool as
  // the failed item left it.
  if (dynamic_cast<const CMemoryException*>(&e)) {
    return "the song pool has no room for it (" + std::to_string(songPool.BytesLeft()) +
           " bytes left)";
  }
  return e.what();
}

// Reads the song the way CSong::Persist does, one item after another, noting each item's
// name and first byte before it is read.
class Walk {
 public:
  Walk(CFile& file, std::uint64_t size, CSong& song)
      : archive_(file, CArchive::load, kArchiveBuffer, &SongClasses()), size_(size), song_(song) {}

  std::optional<LoadStop> Run() {
    try {
      Begin("the version number");
      // The version is checked before any track, so a file of another kind stops at offset 2
      // without touching the song.
      if (archive_.Load<std::uint16_t>() != CSong::kVersion) {
        return Stop("it is not " + std::to_string(CSong::kVersion) + ": not a song file");
      }
      // The tracks are read in the file's order: song, break, each loop's companion then direction
      // track, then the demo mix. The first whose TrackLoaded is false stops the walk.
      if (!Track("song_track", song_.songTrack) || !Track("break_track", song_.breakTrack)) {
        return Stop(kTrackData);
      }
      for (int i = 0; i < kLoops; ++i) {
        const std::string loop = "loops[" + std::to_string(i) + "]";
        if (!Track(loop + ".companion", song_.companionTracks[i]) ||
            !Track(loop + ".track", song_.directionTracks[i])) {
          return Stop(kTrackData);
        }
      }
      if (!Track("demo_mix", song_.demoMixTrack)) return Stop(kTrackData);

      Begin("samples (their count)");
      const std::uint32_t count = archive_.LoadCount();
      // This rejects a count before the loop runs. For example, with 100 bytes left, any count
      // above 50 stops here.
      if (count > archive_.RemainingBytes() / 2) {
        return Stop(std::to_string(count) + " samples cannot fit in the rest of the file");
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        Begin("samples[" + std::to_string(i) + "]");
        song_.samples.Add(archive_.LoadObject(&CSample::Class()));
      }
      Begin("effects");
      song_.effectSettings.Persist(archive_);

      // Slot n is named by PictureSlotPlaces()[n], so both lists must keep the same order. Each
      // old picture is deleted and replaced before its read, so a failed read leaves the new
      // CGraphic in the slot.
      auto slots = song_.skin.PictureSlots();
      for (std::size_t n = 0; n < slots.size(); ++n) {
        const std::string name = PictureSlotPlaces()[n].Name();
        Begin("pictures." + name);
        delete *slots[n];
        *slots[n] = new CGraphic;
        (*slots[n])->Persist(archive_);
        if (!(*slots[n])->loaded) {
          return Stop(
              "the picture cannot be shown (its sizes, colour table, rows or "
              "compression), or runs past the end of the file");
        }
        // Each button's hit rectangle follows its second picture.
        if (name.ends_with("].up")) {
          // For example, "mix_buttons[0].up" loses its last two characters and gives
          // "mix_buttons[0].rect". The four values are read only to move past them.
          Begin("pictures." + name.substr(0, name.size() - 2) + "rect");
          for (int i = 0; i < 4; ++i) archive_.Load<std::uint16_t>();
        }
      }
      Begin("song.label1");
      archive_.LoadText(song_.label1);
      Begin("song.label2");
      archive_.LoadText(song_.label2);
      // These values are read and dropped, only to keep the position in step with the file.
      Begin("song (tempo, then the song-wide values)");
      archive_.Load<float>();
      archive_.Load<std::uint8_t>();
      archive_.Load<std::uint8_t>();
      archive_.Load<std::uint8_t>();
      archive_.Load<std::uint8_t>();
      archive_.Load<std::uint16_t>();
      archive_.Load<std::uint16_t>();
      archive_.Load<float>();
    } catch (const CException& e) {
      return Stop(Why(e));
    }
    return std::nullopt;
  }

 private:
  static constexpr const char* kTrackData =
      "the track's data cannot be held (its buffer does not fit the song pool)";
  // The buffer size of the program's own reads: the same bytes are asked of the file.
  static constexpr std::size_t kArchiveBuffer = 16382;

  // This is the bytes consumed so far. For example, a 1000-byte file with 940 bytes left gives 60.
  std::uint64_t Position() const { return size_ - archive_.RemainingBytes(); }
  void Begin(std::string item) {
    item_ = std::move(item);
    itemOffset_ = Position();
  }
  bool Track(const std::string& name, CTrack& track) {
    Begin(name);
    track.Persist(archive_);
    return track.TrackLoaded();
  }
  // The offset is where reading stopped, which can lie past itemOffset_ when the item failed
  // partway.
  LoadStop Stop(std::string why) const { return {Position(), itemOffset_, item_, std::move(why)}; }

  CArchive archive_;
  std::uint64_t size_;
  CSong& song_;
  std::string item_;
  std::uint64_t itemOffset_ = 0;
};

}  // namespace

std::optional<LoadStop> FindLoadStop(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  CFile file;
  // A size that cannot be read and a file that cannot be opened both end in the same ToolError.
  if (ec || !file.Open(path, CFile::Mode::read)) throw ToolError(path + ": cannot open");
  ToolPool pool(kSongPoolBudget);
  std::unique_ptr<CSong> song(new CSong);
  // A null song is reported at offset 0, before any byte is read.
  if (!song) return LoadStop{0, 0, "the song", "the song pool has no room for the song object"};
  // The song is destroyed before the pool, since locals go in reverse order of construction.
  return Walk(file, size, *song).Run();
}
