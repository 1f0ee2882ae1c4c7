#include <gtest/gtest.h>

#include "document/Sample.h"
#include "document/Song.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/Samples.h"
#include "tests/support/SongPoolFixture.h"

namespace {

using namespace testing_support;

class SampleTest : public SongPoolTest {
 protected:
  // Stores `samples` as an object array and reads it back into `loaded`.
  void RoundTrip(CObArray& samples) {
    bytes = Stored([&](CArchive& ar) { samples.Persist(ar); }, &SongClasses());
    Loader in(bytes, &SongClasses());
    loaded.PersistElements(in.ar, &CSample::Class());
    EXPECT_EQ(in.ar.RemainingBytes(), 0u);
  }
  CSample* At(std::size_t i) { return static_cast<CSample*>(loaded.GetAt(i)); }

  Bytes bytes;
  CObArray loaded;
};

TEST_F(SampleTest, LoadsItsBlockIntoThePoolAndPointsTheRecordAtItsData) {
  CObArray samples;
  samples.Add(MakeSample({.channel = 3, .lowKey = 40, .highKey = 50, .rootKey = 45}));
  samples.Add(MakeSample({.pcmBytes = 0, .dataLength = 64, .sharedSample = 0}));
  RoundTrip(samples);

  // The first sample is preceded by the new class, the second by a reference to it.
  const Bytes firstTag = Bytes{0x02, 0x00, 0xFF, 0xFF, 0x09, 0x00, 0x07, 0x00} + Text("CSample");
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 15), firstTag);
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
  EXPECT_EQ(own->GetDataPointer(), own->startRecord + 300);
  EXPECT_EQ(own->GetDataPointer()[0], 1);
  EXPECT_EQ(own->RecordField(CSample::kRecordPointer), 0u);
  EXPECT_EQ(own->startRecord[100], 100);

  // A record only, whose data is resolved through the array.
  CSample* shared = At(1);
  EXPECT_EQ(shared->blockSize, 300u);
  EXPECT_TRUE(shared->CheckPlayable(loaded));
  shared->SetDataPointer(own->GetDataPointer());
  EXPECT_EQ(shared->GetDataPointer(), own->startRecord + 300);

  // Stored again, the same bytes.
  EXPECT_EQ(Stored([&](CArchive& ar) { loaded.Persist(ar); }, &SongClasses()), bytes);
  for (std::size_t i = 0; i < samples.GetSize(); ++i) {
    delete samples.GetAt(i);
    delete loaded.GetAt(i);
  }
}

TEST_F(SampleTest, BlocksTheRecordCannotFitInOrThePoolCannotHoldAreRefused) {
  CObArray samples;
  samples.Add(MakeSample({}));
  Bytes good = Stored([&](CArchive& ar) { samples.Persist(ar); }, &SongClasses());
  delete samples.GetAt(0);

  Bytes small = good;
  small[15] = 44;  // blockSize 300 -> 44 (low byte of 300 is 44, high byte 1)
  small[16] = 0;
  Loader in(small, &SongClasses());
  CObArray array;
  try {
    array.PersistElements(in.ar, &CSample::Class());
    ADD_FAILURE() << "no exception";
  } catch (const CArchiveException& e) {
    EXPECT_EQ(e.cause(), CArchiveException::genericException);
  }

  Bytes huge = good;
  huge[17] = 0x10;  // blockSize beyond the pool
  Loader big(huge, &SongClasses());
  EXPECT_THROW(array.PersistElements(big.ar, &CSample::Class()), CMemoryException);
  ASSERT_FALSE(boxes.shown.empty());
  EXPECT_EQ(boxes.shown.back().text, "No more memory available.");
}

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
    sample->ComputeDuration(c.tempo, 480, c.formatA);
    EXPECT_EQ(sample->baseDuration, c.ticks);
    EXPECT_EQ(sample->duration, c.ticks);
  }
}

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
