// The mixer core, driven directly: rendered audio for known inputs, voice bookkeeping, and
// the placement of stamped commands through an injected clock.
#include "soundlib/Mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "tests/soundlib/Signal.h"

namespace {

using sos::Interpolation;
using sos::Mixer;
using sos::MixerConfig;
using sos::SampleDesc;

constexpr uint32_t kUnity = 0x7FFF7FFF;

class FakeClock : public sos::Clock {
 public:
  int64_t NowNs() override { return now; }
  int64_t now = 1'000'000'000;
};

MixerConfig Config(uint32_t rate = 48000, int channels = 2, bool eightBit = false,
                   Interpolation interpolation = Interpolation::kCubic) {
  MixerConfig c;
  c.outputRate = rate;
  c.channels = channels;
  c.eightBit = eightBit;
  c.interpolation = interpolation;
  return c;
}

template <typename T>
SampleDesc Sample(const std::vector<T>& pcm, uint32_t rate, uint32_t volume = kUnity) {
  SampleDesc d;
  d.data = pcm.data();
  d.bytes = static_cast<uint32_t>(pcm.size() * sizeof(T));
  d.rate = rate;
  d.volume = volume;
  return d;
}

std::vector<int16_t> Render(Mixer& mixer, uint32_t frames) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * mixer.config().channels, -1);
  mixer.Render(out.data(), frames);
  return out;
}

int StartOk(Mixer& mixer, const SampleDesc& sample) {
  int voice = -1;
  EXPECT_EQ(mixer.Start(sample, &voice), SOS_OK);
  return voice;
}

// A sample played at the output rate comes out frame for frame, scaled by its volume: a
// 1..N ramp shows a wrong offset, a lost frame or a swapped channel as a wrong number.
struct RampCase {
  const char* name;
  bool eightBit;
  int channels;
  uint32_t volume;
};

class RampTest : public testing::TestWithParam<RampCase> {};

TEST_P(RampTest, ComesOutFrameForFrameAtItsVolume) {
  const RampCase& p = GetParam();
  constexpr int kFrames = 100;
  std::vector<int16_t> pcm16(kFrames);
  std::vector<uint8_t> pcm8(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    pcm16[i] = static_cast<int16_t>((i + 1) * 300);
    pcm8[i] = static_cast<uint8_t>(128 + i + 1);  // (x - 128) * 256 on the 16-bit scale
  }
  Mixer mixer(Config(44100, p.channels, p.eightBit));
  StartOk(mixer, p.eightBit ? Sample(pcm8, 44100, p.volume) : Sample(pcm16, 44100, p.volume));
  const std::vector<int16_t> out = Render(mixer, kFrames + 20);

  const double left = (p.volume & 0xFFFF) / 32767.0, right = (p.volume >> 16) / 32767.0;
  for (int i = 0; i < kFrames + 20; ++i) {
    const double x = i < kFrames ? (p.eightBit ? (i + 1) * 256.0 : (i + 1) * 300.0) : 0.0;
    if (p.channels == 2) {
      ASSERT_NEAR(out[2 * i], x * left, 0.51) << "left frame " << i;
      ASSERT_NEAR(out[2 * i + 1], x * right, 0.51) << "right frame " << i;
    } else {
      ASSERT_NEAR(out[i], x * (left + right) / 2, 0.51) << "frame " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RampTest,
                         testing::Values(RampCase{"Pcm16Stereo", false, 2, kUnity},
                                         RampCase{"Pcm16Mono", false, 1, kUnity},
                                         RampCase{"Pcm8Stereo", true, 2, kUnity},
                                         RampCase{"Pcm8Mono", true, 1, kUnity},
                                         RampCase{"Pcm16LeftHalfRightFull", false, 2, 0x7FFF4000},
                                         RampCase{"Pcm16RightSilent", false, 2, 0x00007FFF},
                                         RampCase{"Pcm8HalfBoth", true, 2, 0x40004000},
                                         RampCase{"Pcm16MonoAveragesLevels", false, 1, 0x00007FFF}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 1 kHz sine played 7 half steps up comes out at 1 kHz x 2^(7/12) and clean.
struct PitchCase {
  uint32_t sampleRate;
  uint32_t outputRate;
};

class PitchTest : public testing::TestWithParam<PitchCase> {};

TEST_P(PitchTest, FifthUpHasRightFrequencyAndLowDistortion) {
  const PitchCase p = GetParam();
  const std::vector<int16_t> pcm = sostest::Sine(1000.0, p.sampleRate, p.sampleRate * 2);
  const uint32_t playRate = static_cast<uint32_t>(std::lrint(p.sampleRate * std::pow(2, 7 / 12.)));
  Mixer mixer(Config(p.outputRate));
  StartOk(mixer, Sample(pcm, playRate));
  const std::vector<int16_t> out = Render(mixer, p.outputRate / 2);

  const double expected = 1000.0 * playRate / p.sampleRate;
  for (int channel = 0; channel < 2; ++channel) {
    const auto x = sostest::Channel(out, 2, channel, 100, p.outputRate / 2 - 200);
    const double f = sostest::Frequency(x, p.outputRate);
    EXPECT_NEAR(f, expected, expected * 0.001) << "channel " << channel;
    EXPECT_LT(sostest::ThdPlusNoiseDb(x, f, p.outputRate), -60.0) << "channel " << channel;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, PitchTest,
                         testing::Values(PitchCase{44100, 48000}, PitchCase{44100, 44100},
                                         PitchCase{22050, 48000}, PitchCase{48000, 44100}));

// A voice ends by itself after its last frame and no longer counts as playing.
struct EndCase {
  uint32_t rate;       // the output rate is 44100
  int soundingFrames;  // frames of output before silence
};

class EndTest : public testing::TestWithParam<EndCase> {};

TEST_P(EndTest, VoiceEndsAtEndOfDataAndStopsCounting) {
  std::vector<int16_t> pcm(100);
  for (int i = 0; i < 100; ++i) pcm[i] = static_cast<int16_t>(1000 + i);
  Mixer mixer(Config(44100));
  EXPECT_EQ(StartOk(mixer, Sample(pcm, GetParam().rate)), 0);
  EXPECT_EQ(mixer.Playing(), 1u);
  const std::vector<int16_t> out = Render(mixer, 400);
  int sounding = 0;
  while (sounding < 400 && out[2 * sounding] != 0) ++sounding;
  EXPECT_EQ(sounding, GetParam().soundingFrames);
  EXPECT_TRUE(std::all_of(out.begin() + 2 * sounding, out.end(), [](int16_t v) { return v == 0; }));
  EXPECT_EQ(mixer.Playing(), 0u);
  EXPECT_EQ(StartOk(mixer, Sample(pcm, 44100)), 0);  // the slot is free again
}

INSTANTIATE_TEST_SUITE_P(Steps, EndTest,
                         testing::Values(EndCase{44100, 100}, EndCase{88200, 50},
                                         EndCase{22050, 200}));

// A stop fades the voice out over about 1 ms: no step between output frames is larger than
// the sine's own largest step, and the voice is silent afterwards.
TEST(MixerStop, FadesOutWithoutClick) {
  const std::vector<int16_t> pcm = sostest::Sine(1000.0, 44100, 44100, 30000.0);
  Mixer mixer(Config(44100));
  const int voice = StartOk(mixer, Sample(pcm, 44100));
  std::vector<int16_t> out = Render(mixer, 1000);  // ends near a trough of the sine
  int signalStep = 0;
  for (size_t i = 2; i < out.size(); i += 2)
    signalStep = std::max(signalStep, std::abs(out[i] - out[i - 2]));
  ASSERT_LT(std::abs(out[out.size() - 2]), 30001);
  ASSERT_GT(std::abs(out[out.size() - 2]), 20000);

  ASSERT_EQ(mixer.Stop(voice), SOS_OK);
  EXPECT_EQ(mixer.Playing(), 0u);
  const std::vector<int16_t> tail = Render(mixer, 200);
  out.insert(out.end(), tail.begin(), tail.end());
  for (size_t i = 2; i < out.size(); ++i) {
    ASSERT_LE(std::abs(out[i] - out[i - 2]), signalStep + 1) << "frame " << i / 2;
  }
  const size_t silentFrom = 1000 + mixer.fadeFrames() + 1;
  EXPECT_GE(mixer.fadeFrames(), 40u);  // about 1 ms
  for (size_t i = silentFrom * 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "frame " << i / 2;
  EXPECT_NE(out[2 * (silentFrom - 2)], 0);  // still fading just before
}

TEST(MixerStop, StopAllFadesEveryVoice) {
  std::vector<int16_t> pcm(10000, 1000);
  Mixer mixer(Config(44100));
  for (int i = 0; i < 5; ++i) StartOk(mixer, Sample(pcm, 44100));
  Render(mixer, 10);
  ASSERT_EQ(mixer.StopAll(), SOS_OK);
  EXPECT_EQ(mixer.Playing(), 0u);
  const std::vector<int16_t> out = Render(mixer, 100);
  EXPECT_LT(out[0], 5000);
  EXPECT_GT(out[0], 4800);  // the fade starts at full level
  EXPECT_EQ(out[2 * (mixer.fadeFrames() + 1)], 0);
}

// Voices are counted from start to stop or end; a stopped slot comes back only once the
// audio side has finished its fade.
TEST(MixerVoices, ThirtyThirdVoiceIsRefusedAndSlotsComeBackAfterFade) {
  std::vector<int16_t> pcm(100000, 100);
  Mixer mixer(Config());
  for (int i = 0; i < 32; ++i) EXPECT_EQ(StartOk(mixer, Sample(pcm, 48000)), i);
  int voice = -1;
  EXPECT_EQ(mixer.Start(Sample(pcm, 48000), &voice), SOS_ERR_NO_VOICE);
  EXPECT_EQ(mixer.Playing(), 32u);

  ASSERT_EQ(mixer.Stop(7), SOS_OK);
  EXPECT_EQ(mixer.Playing(), 31u);
  EXPECT_EQ(mixer.Stop(7), SOS_OK);  // stopping again is harmless
  EXPECT_EQ(mixer.Start(Sample(pcm, 48000), &voice), SOS_ERR_NO_VOICE);  // still fading
  Render(mixer, 256);
  EXPECT_EQ(StartOk(mixer, Sample(pcm, 48000)), 7);
  EXPECT_EQ(mixer.Playing(), 32u);
  EXPECT_EQ(mixer.Stop(32), SOS_ERR_BAD_HANDLE);
  EXPECT_EQ(mixer.Stop(-1), SOS_ERR_BAD_HANDLE);
}

TEST(MixerVoices, RefusesUnusableSamples) {
  std::vector<int16_t> pcm(16, 1);
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  struct Case {
    const char* what;
    bool eightBit;
    SampleDesc sample;
    SosError expected;
  } cases[] = {
      {"null data", false, {nullptr, 32, 44100, kUnity}, SOS_ERR_BAD_RECORD},
      {"zero rate", false, {bytes, 32, 0, kUnity}, SOS_ERR_BAD_RECORD},
      {"zero length", false, {bytes, 0, 44100, kUnity}, SOS_ERR_BAD_RECORD},
      {"odd 16-bit length", false, {bytes, 31, 44100, kUnity}, SOS_ERR_BAD_RECORD},
      {"odd 8-bit length", true, {bytes, 31, 44100, kUnity}, SOS_OK},
  };
  for (const Case& c : cases) {
    Mixer mixer(Config(44100, 2, c.eightBit));
    int voice = -1;
    EXPECT_EQ(mixer.Start(c.sample, &voice), c.expected) << c.what;
    EXPECT_EQ(mixer.Playing(), c.expected == SOS_OK ? 1u : 0u) << c.what;
  }
}

// Voices add in float and only the sum is clipped to 16 bits.
TEST(MixerOutput, SumIsClippedNotWrapped) {
  std::vector<int16_t> up(64, 30000), down(64, -30000), small(64, -20000);
  Mixer mixer(Config(44100));
  StartOk(mixer, Sample(up, 44100, 0x7FFF7FFF));
  StartOk(mixer, Sample(up, 44100, 0x00007FFF));     // left only
  StartOk(mixer, Sample(small, 44100, 0x7FFF0000));  // right only
  StartOk(mixer, Sample(down, 44100, 0x7FFF0000));   // right only
  const std::vector<int16_t> out = Render(mixer, 32);
  EXPECT_EQ(out[10], 32767);   // 60000
  EXPECT_EQ(out[11], -20000);  // 30000 - 20000 - 30000: the sum, not a clipped part
  Mixer lower(Config(44100));
  StartOk(lower, Sample(down, 44100));
  StartOk(lower, Sample(down, 44100));
  EXPECT_EQ(Render(lower, 8)[4], -32768);
}

// A device's callbacks, rendered through the mixer: every 256 frames at 48 kHz, each at its
// nominal time plus the jitter the test gives it.
class Device {
 public:
  static constexpr uint32_t kBlock = 256;
  static constexpr uint32_t kRate = 48000;
  static constexpr int64_t kStart = 1'000'000'000;
  static constexpr uint32_t kLatency = kBlock + 72;  // one block and 1.5 ms
  static constexpr int64_t kLocked = 1875 * kBlock;  // ten seconds

  Device() : mixer_(DeviceConfig(), &clock_) {}

  static MixerConfig DeviceConfig() {
    MixerConfig config = Config(kRate);
    config.blockFrames = kBlock;
    config.lateMicroseconds = 1500;
    return config;
  }
  // The nominal time of frame `frame`.
  static int64_t TimeOf(int64_t frame) { return kStart + frame * 1'000'000'000 / kRate; }

  Mixer& mixer() { return mixer_; }
  FakeClock& clock() { return clock_; }
  // Ten seconds of steady callbacks: the frame clock has locked and narrowed.
  void Lock() {
    while (rendered_ < kLocked) Callback();
  }
  // The next callback, `jitterUs` off its time; its output joins the recording.
  void Callback(int64_t jitterUs = 0) {
    clock_.now = TimeOf(rendered_) + jitterUs * 1000;
    const std::vector<int16_t> out = Render(mixer_, kBlock);
    recording_.insert(recording_.end(), out.begin(), out.end());
    rendered_ += kBlock;
  }
  int64_t rendered() const { return rendered_; }
  int16_t Left(int64_t frame) const { return recording_[2 * frame]; }
  // The first frame, from `from` on, whose left channel is not silent; -1 for none.
  int64_t FirstSound(int64_t from) const {
    for (int64_t f = from; f < rendered_; ++f) {
      if (recording_[2 * f] != 0) return f;
    }
    return -1;
  }

 private:
  FakeClock clock_;
  Mixer mixer_;
  int64_t rendered_ = 0;
  std::vector<int16_t> recording_;
};

// A start due at a time sounds on that time's frame plus the latency, whether the callbacks
// come early or late and whether the call comes at once or late by up to 1.5 ms.
struct PlacementCase {
  const char* name;
  int64_t jitterUs[4];  // of the four callbacks around the start
  int64_t lateUs;       // the call after the due time
};

class PlacementTest : public testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, AStartSoundsOnItsDueFramePlusTheLatency) {
  const PlacementCase& p = GetParam();
  for (const int64_t dueFrame : {Device::kLocked + 2 * 256 + 3, Device::kLocked + 2 * 256 + 128,
                                 Device::kLocked + 2 * 256 + 255}) {
    SCOPED_TRACE(dueFrame);
    Device device;
    std::vector<int16_t> dc(48000, 10000);
    device.Lock();
    for (int i = 0; i < 4; ++i) {
      const int64_t due = Device::TimeOf(dueFrame);
      const int64_t blockStart = Device::TimeOf(device.rendered());
      const int64_t blockEnd = Device::TimeOf(device.rendered() + 256);
      const int64_t call = due + p.lateUs * 1000;
      // The call lands between the callbacks it falls between.
      if (call >= blockStart && call < blockEnd) {
        device.clock().now = call;
        device.mixer().SetStamp(due);
        StartOk(device.mixer(), Sample(dc, 48000));
      }
      device.Callback(p.jitterUs[i]);
    }
    for (int i = 0; i < 4; ++i) device.Callback();
    EXPECT_NEAR(device.FirstSound(0), dueFrame + Device::kLatency, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, PlacementTest,
    testing::Values(PlacementCase{"OnTime", {0, 0, 0, 0}, 0},
                    PlacementCase{"CalledLate", {0, 0, 0, 0}, 1400},
                    PlacementCase{"EarlyCallbacks", {-1000, -1000, -500, -1000}, 0},
                    PlacementCase{"LateCallbacks", {1000, 1000, 500, 1000}, 0},
                    PlacementCase{"EarlyAndLateCalledLate", {1000, -1000, 1000, -500}, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// A call later than the latency allows still sounds, at the first frame it can: nothing is lost.
TEST(MixerPlacement, ACallTooLateSoundsAtOnce) {
  Device device;
  std::vector<int16_t> dc(48000, 10000);
  device.Lock();
  const int64_t now = device.rendered();
  device.clock().now = Device::TimeOf(now) + 1000;
  device.mixer().SetStamp(Device::TimeOf(now - 5 * 256));  // due long ago
  StartOk(device.mixer(), Sample(dc, 48000));
  device.Callback();
  EXPECT_EQ(device.FirstSound(0), now);
}

// Without a stamp a command is due at its call, as a key pressed now: never late, it sounds
// one block after the call, without the allowance for lateness.
TEST(MixerPlacement, AnUnstampedCommandSoundsOneBlockAfterItsCall) {
  Device device;
  std::vector<int16_t> dc(48000, 10000);
  device.Lock();
  const int64_t call = device.rendered() - 100;  // just before the next callback
  device.clock().now = Device::TimeOf(call);
  device.mixer().SetStamp(Mixer::kNoStamp);
  StartOk(device.mixer(), Sample(dc, 48000));
  for (int i = 0; i < 4; ++i) device.Callback();
  EXPECT_EQ(device.FirstSound(0), call + Device::kBlock);
}

TEST(MixerPlacement, AStopFadesFromItsDueFrame) {
  Device device;
  std::vector<int16_t> dc(11 * 48000, 10000);  // sounds past the lock
  const int voice = StartOk(device.mixer(), Sample(dc, 48000));
  device.Lock();
  const int64_t dueFrame = device.rendered() + 96;
  device.clock().now = Device::TimeOf(dueFrame) + 500'000;
  device.mixer().SetStamp(Device::TimeOf(dueFrame));
  ASSERT_EQ(device.mixer().Stop(voice), SOS_OK);
  for (int i = 0; i < 4; ++i) device.Callback(i % 2 ? 700 : -700);
  int64_t fade = dueFrame - 96;
  while (device.Left(fade) == 10000) ++fade;
  EXPECT_NEAR(fade, dueFrame + Device::kLatency, 1);
  EXPECT_EQ(device.mixer().Playing(), 0u);
}

// Without a block size (offline rendering) a command takes effect at the first frame of the
// next render, whatever the clock says.
TEST(MixerPlacement, OfflineCommandsStartAtFirstFrame) {
  FakeClock clock;
  Mixer mixer(Config(44100), &clock);
  std::vector<int16_t> dc(1000, 500);
  Render(mixer, 64);
  clock.now += 50'000'000;
  StartOk(mixer, Sample(dc, 44100));
  EXPECT_EQ(Render(mixer, 4)[0], 500);
}

// A device that tells each cycle's time (JACK) takes float blocks, full scale 1.0, one buffer
// a channel; a key lands keyFrames after its call, or at the next cycle's first frame when
// that is later.
TEST(MixerCycles, FloatBlocksWithKeysAtTheNextCycle) {
  constexpr uint32_t kRate = 48000, kPeriod = 256, kKey = 208;  // the period less 1 ms
  const auto timeOf = [](int64_t frame) { return 1'000'000'000 + frame * 1'000'000'000 / kRate; };
  for (const int64_t call : {10, 47, 48, 100, 255}) {
    SCOPED_TRACE(call);
    FakeClock clock;
    MixerConfig config = Config(kRate);
    config.blockFrames = kPeriod;
    config.keyFrames = kKey;
    Mixer mixer(config, &clock);
    std::vector<int16_t> dc(4800, 16384);
    std::vector<float> left(kPeriod), right(kPeriod), recording;
    mixer.RenderFloatAt(left.data(), right.data(), kPeriod, timeOf(0));
    clock.now = timeOf(call);
    StartOk(mixer, Sample(dc, kRate, 0x7FFF4000));
    for (int cycle = 1; cycle <= 3; ++cycle) {
      mixer.RenderFloatAt(left.data(), right.data(), kPeriod, timeOf(cycle * kPeriod));
      if (cycle == 3) {
        EXPECT_NEAR(left[0], 0.25f, 1e-4f);  // half scale at half level
        EXPECT_NEAR(right[0], 0.5f, 1e-4f);  // half scale at full level
      }
      recording.insert(recording.end(), left.begin(), left.end());
    }
    const auto first =
        std::find_if(recording.begin(), recording.end(), [](float x) { return x != 0; });
    EXPECT_EQ(kPeriod + (first - recording.begin()), std::max<int64_t>(call + kKey, kPeriod));
  }
}

}  // namespace
