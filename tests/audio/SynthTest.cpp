/*
 * Tests CSynth and CSample against FakeSoundSystem, which logs starts, stops and start-ups and can
 * be scripted to fail. Add builds each sample, registers the whole list with the synth, and then
 * notes are played. NoteOn picks the sample for a channel and key and starts a voice, and NoteOff
 * stops a tracked voice unless it has ended or was let ring. The cases trace the pitch tables,
 * routing, volume, the six-voice limit, pitch clamping and start-up errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "archive/ObArray.h"
#include "audio/Synth.h"
#include "document/Sample.h"
#include "tests/support/FakeSoundSystem.h"
#include "tests/support/Samples.h"
#include "tests/support/SongPoolFixture.h"

namespace {

using namespace testing_support;

// SongPoolTest supplies the memory pool. A fresh synth is made for each test and pointed at the
// fake sound system.
class SynthTest : public SongPoolTest {
 protected:
  void SetUp() override {
    SongPoolTest::SetUp();
    synth.reset(new CSynth);
    synth->UseSoundSystem(sound);
  }
  void TearDown() override {
    // The synth is destroyed before the samples are deleted, and the pool is torn down last.
    synth.reset();
    for (std::size_t i = 0; i < samples.GetSize(); ++i) delete samples.GetAt(i);
    SongPoolTest::TearDown();
  }
  // Adds a playable sample with a duration of `duration` ticks and registers all samples.
  CSample* Add(SampleSpec spec, std::uint32_t duration = 1000) {
    CSample* sample = MakeSample(spec);
    // Both are set so the duration starts at its unshifted value before any SetPitch.
    sample->baseDuration = sample->duration = duration;
    samples.Add(sample);
    EXPECT_TRUE(sample->CheckPlayable(samples));
    // The whole list is registered again after each Add, so the synth sees every sample.
    synth->RegisterSamples(samples);
    return sample;
  }

  FakeSoundSystem sound;
  std::unique_ptr<CSynth> synth;
  CObArray samples;
};

TEST_F(SynthTest, RatioTablesAreHalfStepsAndTheirInverses) {
  EXPECT_EQ(synth->pitchUpRatio[0], 1.0f);
  EXPECT_EQ(synth->pitchDownRatio[0], 1.0f);
  // Equal-tempered half steps: 12 steps double the ratio, and 2^(7/12) is about 1.4983071.
  EXPECT_NEAR(synth->pitchUpRatio[12], 2.0f, 1e-6f);
  EXPECT_NEAR(synth->pitchUpRatio[7], 1.4983071f, 1e-6f);
  for (int n = 0; n < 128; ++n) {
    // Each down ratio is the float of 1/up, computed in double.
    EXPECT_EQ(synth->pitchDownRatio[n],
              static_cast<float>(1.0 / static_cast<double>(synth->pitchUpRatio[n])));
  }
}

TEST_F(SynthTest, NotesReachTheSampleOfTheirChannelAndKey) {
  Add({.channel = 2, .lowKey = 60, .highKey = 64});
  CSample* later = Add({.channel = 2, .lowKey = 64, .highKey = 70});

  synth->NoteOn(2, 59, 100, 0);   // no sample there
  synth->NoteOn(3, 60, 100, 0);   // another channel
  synth->NoteOn(2, 200, 100, 0);  // beyond the keys
  EXPECT_TRUE(sound.starts.empty());
  synth->NoteOff(2, 59, 64, 0);
  EXPECT_TRUE(sound.stops.empty());

  // Both ranges include 64; the sample registered later is the one that plays.
  synth->NoteOn(2, 64, 127, 10);  // both cover 64: the later one plays
  ASSERT_EQ(sound.starts.size(), 1u);
  EXPECT_EQ(sound.starts[0].record, later->startRecord);
  // Velocity 127 at the default scale gives 127 * 0.0078740157 * 32767 ≈ 32766.99, truncated to
  // 32766 in each 16-bit half.
  EXPECT_EQ(sound.starts[0].volume, 32766u | 32766u << 16);
  synth->NoteOff(2, 64, 64, 20);
  ASSERT_EQ(sound.stops.size(), 1u);
  EXPECT_EQ(sound.stops[0], 0x05) << "the low byte of the handle names the voice";
  EXPECT_EQ(later->activeVoices, 0);
}

TEST_F(SynthTest, VolumeScalesTheVelocityAndVoicesAreCapped) {
  Add({});
  synth->volumeScale = 0.5f;
  synth->NoteOn(0, 60, 101, 0);
  const std::uint32_t fifty =
      static_cast<std::uint32_t>(50 * static_cast<double>(0.0078740157f) * 32767.0);
  EXPECT_EQ(sound.starts.back().volume, fifty | fifty << 16);
  synth->volumeScale = -1e30f;  // nonsense scales are silent, never undefined
  synth->NoteOn(0, 60, 101, 0);
  EXPECT_EQ(sound.starts.back().volume, 0u);

  // With 32 voices playing and a limit of 32, the third note is dropped.
  sound.playing = 32;
  synth->maxVoices = 32;
  synth->NoteOn(0, 60, 100, 0);
  EXPECT_EQ(sound.starts.size(), 2u) << "dropped at the voice limit";
}

TEST_F(SynthTest, EachSampleHasSixVoices) {
  CSample* sample = Add({.lowKey = 0, .highKey = 127});
  // Seven keys, but only six voices start.
  for (int key = 60; key < 67; ++key) synth->NoteOn(0, static_cast<std::uint8_t>(key), 100, 0);
  EXPECT_EQ(sound.starts.size(), 6u);
  EXPECT_EQ(sample->activeVoices, 6);
  synth->NoteOff(0, 66, 64, 5);  // the seventh was never tracked
  EXPECT_TRUE(sound.stops.empty());
  for (int key = 60; key < 66; ++key) synth->NoteOff(0, static_cast<std::uint8_t>(key), 64, 5);
  EXPECT_EQ(sound.stops.size(), 6u);
  EXPECT_EQ(sample->activeVoices, 0);
}

TEST_F(SynthTest, StopsAreSkippedForEndedRingingAndFailedVoices) {
  CSample* sample = Add({}, 480);
  const struct {
    const char* what;
    std::uint32_t offTime;
    std::uint8_t velocity;
    bool failStart;
    bool stopped;
  } cases[] = {
      {"stopped in time", 479, 64, false, true},
      {"ended by itself", 480, 64, false, false},
      {"ended long ago, time wrapped", 0xFFFFFFF0u, 64, false, false},
      {"let ring", 100, 128, false, false},
      {"never started", 100, 64, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sound.stops.clear();
    sound.failStarts = c.failStart;
    // StartVoice returns 0 when the start succeeds.
    EXPECT_EQ(sample->StartVoice(sound, 60, 1000) == 0, !c.failStart);
    if (c.failStart) {
      EXPECT_EQ(sample->voiceSlots[0].handle, 33);
    }
    // The voice started at 1000 with duration 480. An off time of 1479 stops it, while 1480 means
    // it ended. 1000 + 0xFFFFFFF0 wraps to 984, before the start, and counts as long ended.
    // Velocity 128 lets it ring.
    sample->StopVoice(sound, 60, c.velocity, 1000 + c.offTime);
    EXPECT_EQ(sound.stops.size(), c.stopped ? 1u : 0u);
    EXPECT_EQ(sample->activeVoices, 0) << "the slot is freed in every case";
  }
}

// Notes still sounding when a performance ends leave no voice behind: the next performance
// neither stops a voice by an old number nor finds the sample's six slots taken.
TEST_F(SynthTest, ShuttingTheSoundDownForgetsEveryVoice) {
  CSample* sample = Add({.lowKey = 0, .highKey = 127});
  ASSERT_TRUE(synth->InitSound(0, 1, 1, "drivers\\", 1));
  for (int key = 60; key < 66; ++key) synth->NoteOn(0, static_cast<std::uint8_t>(key), 100, 0);
  synth->ShutdownSound();
  EXPECT_EQ(sample->activeVoices, 0);
  ASSERT_TRUE(synth->InitSound(0, 1, 1, "drivers\\", 1));
  // The restart forgot the old voices, so this stops nothing and the new note is the seventh
  // start.
  synth->NoteOff(0, 60, 64, 5);
  EXPECT_TRUE(sound.stops.empty());
  synth->NoteOn(0, 70, 100, 10);
  EXPECT_EQ(sound.starts.size(), 7u);
}

TEST_F(SynthTest, PitchFollowsShiftAndTrackedKeys) {
  const float* up = synth->pitchUpRatio;
  const float* down = synth->pitchDownRatio;
  auto scaled = [](float ratio, std::uint32_t value) {
    // Multiplies in long double and truncates, as the expected values are built.
    return static_cast<std::uint32_t>(static_cast<long double>(ratio) * value);
  };
  const struct {
    const char* what;
    std::uint8_t keyTracking;
    std::uint8_t key;
    std::int16_t shift;
    int upSteps;  // > 0 up, < 0 down
  } cases[] = {
      {"no shift", 0, 60, 0, 0},
      {"shift up an octave", 0, 90, 12, 12},
      {"shift down a fifth", 0, 10, -7, -7},
      {"tracked key above the root", 1, 64, 0, 4},
      {"tracked key below the low key plays as the low key", 1, 20, 0, -12},
      {"tracked key above the high key plays as the high key", 1, 127, 0, 12},
      {"tracked and shifted", 1, 60, -2, -2},
      {"shifted below key 0 is clamped", 1, 48, -100, -60},
      {"tracked and shifted past key 127 keeps rising", 1, 72, 58, 70},
      {"tracked targets up to 255 are valid", 1, 72, 183, 127},
      {"tracked and shifted beyond 255 is clamped", 1, 72, 300, 127},
      {"distances beyond the tables are clamped", 0, 60, 300, 127},
  };
  // Root 60, keys 48 to 72. Key 20 plays as 48 (-12) and key 127 as 72 (+12). 48 - 100 clamps to
  // key 0 (-60). 72 + 183 = 255 gives +195, clamped to the last table index, 127.
  CSample* sample = Add({.lowKey = 48, .highKey = 72, .rootKey = 60, .rate = 22050}, 1920);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sample->keyTracking = c.keyTracking;
    sample->SetPitch(c.key, c.shift, up, down);
    const int n = std::abs(c.upSteps);
    const std::uint32_t rate = c.upSteps >= 0 ? scaled(up[n], 22050) : scaled(down[n], 22050);
    // The rate moves by the step ratio and the duration by its inverse.
    const std::uint32_t ticks = c.upSteps >= 0 ? scaled(down[n], 1920) : scaled(up[n], 1920);
    EXPECT_EQ(sample->RecordField(CSample::kRate), rate);
    EXPECT_EQ(sample->duration, ticks);
  }
}

TEST_F(SynthTest, VolumeLevelsFillBothHalves) {
  CSample* sample = Add({});
  const struct {
    std::uint8_t level;
    std::uint32_t half;
  } cases[] = {{0, 0}, {1, 258}, {64, 16512}, {127, 32766}, {255, 0xFFFF}};
  for (const auto& c : cases) {
    sample->SetVolume(c.level);
    EXPECT_EQ(sample->RecordField(CSample::kVolume), c.half | c.half << 16) << int(c.level);
  }
}

TEST_F(SynthTest, SoundStartsWithTheDriverOfTheChoiceAndReportsFailures) {
  // The driver choice goes through: 2 arrives as id 2 with window 7, and choice 0 arrives as id 1.
  EXPECT_TRUE(synth->InitSound(7, 1, 0, "drivers\\", 2));
  EXPECT_TRUE(synth->InitSound(7, 0, 1, "drivers\\", 0));
  ASSERT_EQ(sound.startUps.size(), 2u);
  EXPECT_EQ(sound.startUps[0].driverId, 2);
  EXPECT_EQ(sound.startUps[0].window, 7u);
  EXPECT_EQ(sound.startUps[1].driverId, 1);
  EXPECT_EQ(sound.startUps[1].formatB, 1);

  sound.failStartUp = "No sound device was found.";
  EXPECT_FALSE(synth->InitSound(7, 1, 0, "drivers\\", 2));
  char text[CSynth::kErrorTextSize];
  // The count includes the terminator: 26 characters give 27, and an empty text gives 1.
  EXPECT_EQ(synth->GetErrorText(text), 27);
  EXPECT_STREQ(text, "No sound device was found.");
  sound.failStartUp.clear();
  EXPECT_TRUE(synth->InitSound(7, 1, 0, "drivers\\", 2));
  EXPECT_EQ(synth->GetErrorText(text), 1) << "a start empties the text";
}

}  // namespace
