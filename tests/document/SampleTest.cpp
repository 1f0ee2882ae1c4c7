/*
 * Tests how CSample is stored and loaded inside an object array of a song, using the song pool
 * fixture. On loading, each sample's block is copied into songPool and its record is pointed at
 * its own data. A record-only (shared) sample gets its data through another sample in the array.
 * Damaged block sizes are refused by cause, without taking pool memory. Storing is refused unless
 * a whole 300-byte record is present. Further cases check duration in ticks and which samples
 * CheckPlayable accepts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/Sample.h"
#include "song/Song.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/Samples.h"
#include "tests/support/SongPoolFixture.h"

namespace {

using namespace testing_support;

// RoundTrip keeps the stored bytes in `bytes` for offset checks, and requires the load to consume
// every byte.
class SampleTest : public SongPoolTest {
 protected:
  // Stores `samples` as an object array and reads it back into `loaded`.
  void RoundTrip(CObArray& samples) {
    bytes = Stored([&](CArchive& ar) { samples.Persist(ar); }, &SongClasses());
    Loader in(bytes, &SongClasses());
    loaded.PersistElements(in.ar, &CSample::Class());
    EXPECT_EQ(in.ar.RemainingBytes(), 0u);
  }
  // Assumes element `i` is a CSample, which holds for arrays loaded with CSample::Class().
  CSample* At(std::size_t i) { return static_cast<CSample*>(loaded.GetAt(i)); }

  Bytes bytes;
  CObArray loaded;
};

TEST_F(SampleTest, LoadsItsBlockIntoThePoolAndPointsTheRecordAtItsData) {
  CObArray samples;
  samples.Add(MakeSample({.channel = 3, .lowKey = 40, .highKey = 50, .rootKey = 45}));
  // A record with no data bytes of its own, whose data comes from sample 0.
  samples.Add(MakeSample({.pcmBytes = 0, .dataLength = 64, .sharedSample = 0}));
  RoundTrip(samples);

  // The first sample is preceded by the new class, the second by a reference to it.
  const Bytes firstTag = Bytes{0x02, 0x00, 0xFF, 0xFF, 0x09, 0x00, 0x07, 0x00} + Text("CSample");
  // The tag is 15 bytes: 8 bytes followed by the 7 characters of "CSample".
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 15), firstTag);
  // The second sample's tag follows the first tag, 190 bytes before the record, the 300-byte
  // record and 64 data bytes.
  const std::size_t second = 15 + 190 + 300 + 64;
  EXPECT_EQ(bytes[second], 0x01);
  EXPECT_EQ(bytes[second + 1], 0x80);
  // In the file the record's pointers are 0; everything else is as made.
  EXPECT_EQ(bytes[15 + 190 + 0], 0);
  EXPECT_EQ(bytes[15 + 190 + 252], 0);
  EXPECT_EQ(bytes[15 + 190 + 253], 0);
  EXPECT_EQ(bytes[15 + 190 + 100], 100);

  ASSERT_EQ(loaded.GetSize(), 2u);
  CSample* own = At(0);
  EXPECT_EQ(own->channel, 3);
  EXPECT_EQ(own->lowKey, 40);
  EXPECT_EQ(own->highKey, 50);
  EXPECT_EQ(own->loaded, 1u);
  EXPECT_TRUE(songPool.Contains(own->startRecord));
  // The record sits in the pool, and its data starts right after its 300 bytes.
  EXPECT_EQ(own->GetDataPointer(), own->startRecord + 300);
  EXPECT_EQ(own->GetDataPointer()[0], 1);
  EXPECT_EQ(own->RecordField(CSample::kRecordPointer), 0u);
  EXPECT_EQ(own->startRecord[100], 100);

  // A record only, whose data is resolved through the array.
  CSample* shared = At(1);
  EXPECT_EQ(shared->blockSize, 300u);
  // Playability of a shared sample is checked through the array, since the record has no data of
  // its own.
  EXPECT_TRUE(shared->CheckPlayable(loaded));
  shared->SetDataPointer(own->GetDataPointer());
  EXPECT_EQ(shared->GetDataPointer(), own->startRecord + 300);

  // Stored again, the same bytes.
  EXPECT_EQ(Stored([&](CArchive& ar) { loaded.Persist(ar); }, &SongClasses()), bytes);
  // The arrays do not delete their elements, so the originals and the loaded samples are deleted
  // here.
  for (std::size_t i = 0; i < samples.GetSize(); ++i) {
    delete samples.GetAt(i);
    delete loaded.GetAt(i);
  }
}

TEST_F(SampleTest, BlocksTheRecordCannotFitInTheFileDoesNotHoldOrThePoolCannotHoldAreRefused) {
  // A stored array of one sample, and where its block size lies and its block begins.
  const auto stored = [](std::uint32_t pcmBytes) {
    CObArray samples;
    samples.Add(MakeSample({.pcmBytes = pcmBytes}));
    const Bytes bytes = Stored([&](CArchive& ar) { samples.Persist(ar); }, &SongClasses());
    delete samples.GetAt(0);
    return bytes;
  };
  // The block size sits right after the 15-byte class tag, and the block begins 190 bytes later.
  constexpr std::size_t kBlockSizeAt = 15, kBlockAt = 15 + 190;
  const Bytes small = stored(64);
  // A sample whose PCM bytes alone equal the pool size: the whole block is in the file but cannot
  // fit in the pool.
  const Bytes large = stored(PoolSize());  // all in the file, more than the pool holds
  const auto inFile = [](const Bytes& bytes) {
    // The bytes from the block's start to the end of the file, the largest block size the file can
    // supply.
    return static_cast<std::uint32_t>(bytes.size() - kBlockAt);
  };

  const struct {
    const char* what;
    const Bytes& file;
    std::uint32_t blockSize;
    // Set to -1 before each load, so a load that throws nothing fails the check.
    int cause;  // 0: the pool's lack of memory
  } cases[] = {
      {"shorter than the record", small, 299, CArchiveException::genericException},
      {"one byte beyond the file", small, inFile(small) + 1, CArchiveException::endOfFile},
      {"far beyond the file and the pool", small, 0xFFFFFFF0, CArchiveException::endOfFile},
      {"in the file, beyond the pool", large, inFile(large), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.shown.clear();
    Bytes bytes = c.file;
    // Overwrites the stored block size, lowest byte first.
    for (std::size_t i = 0; i < 4; ++i) {
      bytes[kBlockSizeAt + i] = static_cast<std::uint8_t>(c.blockSize >> (8 * i));
    }
    const std::size_t before = songPool.BytesLeft();
    Loader in(bytes, &SongClasses());
    CObArray array;
    int cause = -1;
    try {
      array.PersistElements(in.ar, &CSample::Class());
    } catch (const CArchiveException& e) {
      cause = e.cause();
    } catch (const CMemoryException&) {
      cause = 0;
    }
    EXPECT_EQ(cause, c.cause);
    // Only a failure of the pool shows the out-of-memory message box; a damaged block shows none
    // and takes less from the pool than one sample and its 64-byte data.
    if (c.cause == 0) {
      ASSERT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(boxes.shown[0].text, "No more memory available.");
    } else {
      EXPECT_TRUE(boxes.shown.empty());
      EXPECT_LT(before - songPool.BytesLeft(), sizeof(CSample) + 64)
          << "a damaged sample takes no block from the pool";
    }
  }
}

// Each case must throw CNotSupportedException naming the 300-byte record and write nothing.
TEST_F(SampleTest, ASampleWithoutAWholeRecordIsNotStored) {
  const auto recordOnly = [](std::size_t bytes) {
    auto* sample = new CSample;
    sample->AdoptBlock(std::vector<std::uint8_t>(bytes, 0x5A));
    return sample;
  };
  const struct {
    const char* what;
    CSample* sample;
  } cases[] = {
      {"no block", new CSample},
      {"no block, a size set",
       [] {
         auto* sample = new CSample;
         sample->blockSize = 400;
         return sample;
       }()},
      {"a block of 299 bytes", recordOnly(299)},
      {"a size beyond its block",
       [&] {
         CSample* sample = recordOnly(300);
         sample->blockSize = 4000;
         return sample;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CMemFile file;
    {
      // The archive is closed after each attempt, so a file size of 0 shows that nothing was
      // flushed before the throw.
      CArchive ar(file, CArchive::store, 4096, &SongClasses());
      try {
        c.sample->Persist(ar);
        ADD_FAILURE() << "stored";
      } catch (const CNotSupportedException& e) {
        EXPECT_NE(std::string(e.what()).find("300-byte start-sample record"), std::string::npos);
      }
      ar.Close();
    }
    EXPECT_EQ(file.Size(), 0u) << "nothing of the sample is written";
    delete c.sample;
  }
  // A record alone, as a shared sample has, is stored.
  std::unique_ptr<CSample> shared(recordOnly(300));
  // A record alone is stored as 190 bytes ahead of the 300-byte record.
  EXPECT_EQ(Stored([&](CArchive& ar) { shared->Persist(ar); }).size(), 190u + 300u);
}

// 88200 bytes at 22050 with formatA 1 last 2 s, 4 beats at 120 bpm, times 480 ticks per beat gives
// 1920; at 44100 and 90 bpm, 1 s is 1.5 beats, 720 ticks. A tempo of 0 or below gives 0, and an
// overflowing count stops at 0xFFFFFFFF.
TEST_F(SampleTest, DurationFollowsDataLengthRateAndFormat) {
  const struct {
    std::uint32_t length, rate;
    std::uint8_t formatA;
    float tempo;
    std::uint32_t ticks;
  } cases[] = {
      {88200, 22050, 1, 120.0f, 1920},  // two seconds of 16-bit data: four beats
      {88200, 22050, 0, 120.0f, 3840},  // 8-bit data lasts twice as long
      {88200, 44100, 1, 90.0f, 720},   {88200, 22050, 1, 0.0f, 0},
      {88200, 22050, 1, -120.0f, 0},   {0xFFFFFFFF, 1, 0, 1e30f, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticks);
    std::unique_ptr<CSample> sample(
        MakeSample({.pcmBytes = 4, .dataLength = c.length, .rate = c.rate}));
    // 480 is the ticks per beat used in every case.
    sample->ComputeDuration(c.tempo, 480, c.formatA);
    EXPECT_EQ(sample->baseDuration, c.ticks);
    EXPECT_EQ(sample->duration, c.ticks);
  }
}

// Only sample 1 is checked. Sample 2 shares sample 0's data, so pointing at index 2 names a shared
// sample, and index 5 lies beyond the three samples. Keys of 128 and up, channel 16 and rate 0 are
// refused, but a low key above the high key is accepted.
TEST_F(SampleTest, OnlySamplesWhoseDataCanBeReachedArePlayable) {
  const struct {
    const char* what;
    SampleSpec spec;
    bool playable;
  } cases[] = {
      {"own data", {}, true},
      {"shared data of the first sample", {.pcmBytes = 0, .sharedSample = 0}, true},
      {"channel 16", {.channel = 16}, false},
      {"low key 128", {.lowKey = 128}, false},
      {"high key 200", {.highKey = 200}, false},
      {"root key 128", {.rootKey = 128}, false},
      {"low key above high key", {.lowKey = 70, .highKey = 60}, true},
      {"rate 0", {.rate = 0}, false},
      {"length beyond its block", {.pcmBytes = 64, .dataLength = 65}, false},
      {"shared length beyond the owner's block",
       {.pcmBytes = 0, .dataLength = 65, .sharedSample = 0},
       false},
      {"shared index beyond the array", {.sharedSample = 5}, false},
      {"shared sample naming a shared sample", {.sharedSample = 2}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CObArray samples;
    samples.Add(MakeSample({}));                                  // 0: plain
    samples.Add(MakeSample(c.spec));                              // 1: the case
    samples.Add(MakeSample({.pcmBytes = 0, .sharedSample = 0}));  // 2: shared
    EXPECT_EQ(static_cast<CSample*>(samples.GetAt(1))->CheckPlayable(samples), c.playable);
    for (std::size_t i = 0; i < samples.GetSize(); ++i) delete samples.GetAt(i);
  }
}

}  // namespace
