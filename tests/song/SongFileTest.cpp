#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "document/Sample.h"
#include "song/Song.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/Bitmaps.h"
#include "tests/support/SongBuilder.h"
#include "tests/support/SongPoolFixture.h"

namespace {

using namespace testing_support;

constexpr std::size_t kLoaderBuffer = 16382;

class SongFileTest : public SongPoolTest {
 protected:
  std::uint32_t PoolSize() const override { return 4 << 20; }

  void SetUp() override {
    SongPoolTest::SetUp();
    source.reset(new CSong);
    ASSERT_NE(source, nullptr);
    BuildSong(*source);
    bytes = Store(*source);
  }
  void TearDown() override {
    source.reset();
    CGraphic::KeepBitmaps(false);
    SongPoolTest::TearDown();
  }

  static Bytes Store(CSong& song) {
    return Stored([&](CArchive& ar) { song.Persist(ar); }, &SongClasses(), kLoaderBuffer);
  }

  // Loads `file` into a new song; the archive exception's cause, or 0 when none was raised.
  int Load(const Bytes& file, std::unique_ptr<CSong>& song) {
    song.reset(new CSong);
    Loader in(file, &SongClasses(), kLoaderBuffer);
    try {
      song->Persist(in.ar);
    } catch (const CArchiveException& e) {
      return e.cause();
    }
    return 0;
  }

  // Where the sample array starts: after the version and the 35 tracks.
  std::size_t SampleArrayOffset() {
    return Stored([&](CArchive& ar) {
             ar << CSong::kVersion;
             source->songTrack.Persist(ar);
             source->breakTrack.Persist(ar);
             for (int i = 0; i < kLoops; ++i) {
               source->companionTracks[i].Persist(ar);
               source->directionTracks[i].Persist(ar);
             }
             source->demoMixTrack.Persist(ar);
           })
        .size();
  }

  std::unique_ptr<CSong> source;
  Bytes bytes;
};

TEST_F(SongFileTest, AWholeSongComesBackAndStoresToTheSameBytes) {
  std::unique_ptr<CSong> song;
  ASSERT_EQ(Load(bytes, song), 0);
  EXPECT_EQ(song->loadComplete, 1u);

  EXPECT_EQ(song->songTrack.loopLength, 3840u);
  EXPECT_EQ(song->breakTrack.stopLoops[2], 1);
  EXPECT_EQ(song->directionTracks[15].name, "loop 15");
  EXPECT_EQ(song->companionTracks[7].velocityOffset, 7);
  EXPECT_EQ(song->demoMixTrack.loopLength, 7680u);
  EXPECT_EQ(song->effectSettings.pitchShiftSteps, -2);
  EXPECT_EQ(song->label2, std::string(300, 'l'));
  EXPECT_EQ(song->tempo, 100.0f);
  EXPECT_EQ(song->baseTempo, 100.0f);
  EXPECT_EQ(song->songTrackDry, 1u);
  EXPECT_EQ(song->beatsPerBar, 3);
  EXPECT_EQ(song->loopBars, 2);
  EXPECT_EQ(song->gainStep, 0.05f);

  int pictures = 0;
  for (CGraphic** slot : song->skin.PictureSlots()) {
    ASSERT_NE(*slot, nullptr);
    EXPECT_TRUE((*slot)->loaded);
    EXPECT_EQ((*slot)->x, pictures);
    EXPECT_EQ((*slot)->destRect, (Rect{pictures, 2 * pictures, pictures + 4, 2 * pictures + 2}));
    ++pictures;
  }
  EXPECT_EQ(pictures, 161);
  EXPECT_EQ(song->skin.mixButtonRect[5], (Rect{5, 15, 25, 35}));
  EXPECT_EQ(song->skin.commandButtonRect[7], (Rect{107, 117, 65535, 137}));

  // Durations at 100 beats per minute; the shared sample plays the first one's data.
  ASSERT_EQ(song->samples.GetSize(), 3u);
  auto* first = static_cast<CSample*>(song->samples.GetAt(0));
  auto* shared = static_cast<CSample*>(song->samples.GetAt(2));
  EXPECT_EQ(first->duration, 1600u);  // two seconds
  EXPECT_EQ(shared->duration, 1600u);
  EXPECT_TRUE(shared->Playable());
  EXPECT_EQ(shared->GetDataPointer(), first->startRecord + CSample::kRecordSize);

  EXPECT_EQ(Store(*song), bytes);
}

TEST_F(SongFileTest, AnyOtherVersionIsRefusedFirst) {
  for (std::uint8_t version : {8, 10, 0}) {
    SCOPED_TRACE(version);
    Bytes file = bytes;
    file[0] = version;
    std::unique_ptr<CSong> song;
    EXPECT_EQ(Load(file, song), CArchiveException::badSchema);
    EXPECT_EQ(song->loadComplete, 0u);
    EXPECT_EQ(song->songTrack.midiData.Size(), 0u);
  }
}

TEST_F(SongFileTest, SamplesSitBehindTagsAndAnEmptyArrayIsJustItsCount) {
  const std::size_t at = SampleArrayOffset();
  const Bytes tag = Bytes{0x03, 0x00, 0xFF, 0xFF, 0x09, 0x00, 0x07, 0x00} + Text("CSample");
  EXPECT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + tag.size())),
            tag);

  for (std::size_t i = 0; i < source->samples.GetSize(); ++i) delete source->samples.GetAt(i);
  source->samples.RemoveAll();
  const Bytes none = Store(*source);
  EXPECT_EQ(none[at], 0x00);
  EXPECT_EQ(none[at + 1], 0x00);
  EXPECT_EQ(none[at + 2], 0x00) << "the effect settings follow at once";
  std::unique_ptr<CSong> song;
  ASSERT_EQ(Load(none, song), 0);
  EXPECT_EQ(song->loadComplete, 1u);
}

TEST_F(SongFileTest, ASampleSlotWithoutASampleOfItsOwnIsRefused) {
  // The third element stored as a reference to the first sample (one sample in two slots,
  // which the song would delete twice), or as no object at all (a slot every user of the
  // array would have to skip).
  const struct {
    bool reference;
    int cause;
  } cases[] = {{true, CArchiveException::badIndex}, {false, CArchiveException::badClass}};
  delete source->samples.GetAt(2);
  for (const auto& c : cases) {
    source->samples.SetAt(2, c.reference ? source->samples.GetAt(0) : nullptr);
    const Bytes file = Store(*source);
    source->samples.SetAt(2, nullptr);

    std::unique_ptr<CSong> song;
    EXPECT_EQ(Load(file, song), c.cause);
    EXPECT_EQ(song->loadComplete, 0u);
    ASSERT_EQ(song->samples.GetSize(), 3u);
    EXPECT_NE(song->samples.GetAt(0), song->samples.GetAt(2));
  }
}

TEST_F(SongFileTest, APictureThatCannotBeShownStopsTheLoad) {
  // Picture 100 becomes a 24-bit picture without a palette.
  CGraphic*& slot = *source->skin.PictureSlots()[100];
  slot->MakeFromBitmap(testbitmaps::PackedBitmap(2, 2, 24, {}));
  std::unique_ptr<CSong> song;
  ASSERT_EQ(Load(Store(*source), song), 0);
  EXPECT_EQ(song->loadComplete, 0u);
  auto slots = song->skin.PictureSlots();
  EXPECT_TRUE((*slots[99])->loaded);
  ASSERT_NE(*slots[100], nullptr);
  EXPECT_FALSE((*slots[100])->loaded);
  EXPECT_EQ(*slots[101], nullptr);
  EXPECT_EQ(song->label1, "unnamed");
}

TEST_F(SongFileTest, ASixteenBitPictureWithAPaletteLoadsWithTheSong) {
  CGraphic*& slot = *source->skin.PictureSlots()[100];
  ASSERT_TRUE(
      slot->MakeFromBitmap(testbitmaps::PackedBitmap(2, 2, 16, testbitmaps::DistinctColours(4))));
  std::unique_ptr<CSong> song;
  ASSERT_EQ(Load(Store(*source), song), 0);
  EXPECT_EQ(song->loadComplete, 1u);
  EXPECT_EQ((*song->skin.PictureSlots()[100])->bitsPerPixel, 16);
}

TEST_F(SongFileTest, ATrackThePoolCannotHoldStopsTheLoad) {
  // The first companion track claims more than the whole pool.
  CTrack& big = source->companionTracks[0];
  big.midiData.BeginWrite(0, 1, 480);
  std::vector<std::uint8_t> filler(PoolSize() + 1024, 0);
  big.midiData.Write(filler.data(), filler.size());
  big.midiData.EndWrite();
  std::unique_ptr<CSong> song;
  ASSERT_EQ(Load(Store(*source), song), 0);
  EXPECT_EQ(song->loadComplete, 0u);
  EXPECT_FALSE(song->companionTracks[0].TrackLoaded());
  EXPECT_EQ(song->directionTracks[0].midiData.Size(), 0u);
  EXPECT_EQ(boxes.shown.back().text, "No more memory available.");
}

TEST_F(SongFileTest, BytesAfterTheGainStepAreIgnored) {
  std::unique_ptr<CSong> song;
  ASSERT_EQ(Load(bytes + Bytes{1, 2, 3}, song), 0);
  EXPECT_EQ(song->loadComplete, 1u);
}

// A small song cut at every byte: each cut raises the end of the file, or leaves the song
// incomplete where a direct block was cut short. The sanitizers watch every read.
class SongTruncationTest : public SongPoolTest {
 protected:
  std::uint32_t PoolSize() const override { return 256 << 10; }
};

TEST_F(SongTruncationTest, EveryCutEndsTheLoadCleanly) {
  Bytes file;
  {
    std::unique_ptr<CSong> source(new CSong);
    BuildSong(*source, 64);
    file = Stored([&](CArchive& ar) { source->Persist(ar); }, &SongClasses(), kLoaderBuffer);
  }
  CGraphic::KeepBitmaps(false);
  // A class name cut short is a bad class, not the end of the file, unless the buffer of a track
  // before it already reaches past the cut.
  const Bytes name = Text("CSample");
  const auto nameAt = static_cast<std::size_t>(
      std::search(file.begin(), file.end(), name.begin(), name.end()) - file.begin());
  int exceptions = 0, incomplete = 0;
  for (std::size_t cut = 0; cut < file.size(); ++cut) {
    // Every load takes from the pool: start each one afresh.
    ASSERT_EQ(songPool.ReleaseMemoryPool(), 1);
    ASSERT_EQ(songPool.ReserveMemoryPool(PoolSize()), 1);
    std::unique_ptr<CSong> song(new CSong);
    CMemFile memory;
    memory.AttachFixed(file.data(), file.size(), cut);
    CArchive ar(memory, CArchive::load, kLoaderBuffer, &SongClasses());
    try {
      song->Persist(ar);
      ASSERT_EQ(song->loadComplete, 0u) << "cut at " << cut;
      ++incomplete;
    } catch (const CArchiveException& e) {
      const bool inName = cut >= nameAt && cut < nameAt + name.size();
      ASSERT_TRUE(e.cause() == CArchiveException::endOfFile ||
                  (inName && e.cause() == CArchiveException::badClass))
          << "cut at " << cut << ": cause " << e.cause();
      ++exceptions;
    }
  }
  EXPECT_GT(exceptions, 0);
  EXPECT_GT(incomplete, 0);
}
}  // namespace
