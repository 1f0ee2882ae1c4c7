// The C functions of libsos9503.so: the order of calls, the records, the offline renderer
// and the real output device under SDL's dummy driver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "soundlib/sos.h"
#include "tests/soundlib/SosRecords.h"

namespace {

using sostest::Driver;
using sostest::Sample;

// The capability word the offline driver's detection record reports, read as two little-endian
// bytes; a format error carries the same word in its low bits.
constexpr uint16_t kAllFormats = 0x6B;

// Every test starts and ends with the library fully closed.
class SosApi : public testing::Test {
 protected:
  // The final 0 keeps any audio driver already chosen in the environment. Otherwise SDL's dummy
  // driver lets the device test run without sound hardware.
  void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 0); }
  // The results are ignored: a test that already closed everything gets SOS_ERR_NOT_INITIALIZED
  // from each call, and the next test still starts with all three closed.
  void TearDown() override {
    sosDIGIUnInitSystem();  // closes a driver left open
    sosTIMERUnInitSystem();
    sosDIGIDetectUnInit();
  }

  // This uses EXPECT rather than ASSERT because gtest's ASSERT cannot return a value. If opening
  // fails, the handle stays 0 and the calling test's own checks then fail.
  SosHandle OpenOffline(uint16_t format = SOS_FORMAT_16BIT | SOS_FORMAT_STEREO) {
    EXPECT_EQ(sosDIGIInitSystem(0, "."), SOS_OK);
    auto record = Driver(SOS_DRIVER_OFFLINE, format);
    SosHandle handle = 0;
    EXPECT_EQ(sosDIGIInitDriver(record.data(), &handle), SOS_OK);
    return handle;
  }
};

// The program's whole sequence, with the offline driver: the ramp comes out exactly.
TEST_F(SosApi, OfflineSessionPlaysSampleFromRecord) {
  // Detection fills this zeroed record. The same bytes are then passed, with the format patched,
  // to open the driver.
  sostest::DriverRecord record{};
  ASSERT_EQ(sosDIGIDetectInit(SOS_DRIVER_OFFLINE, "drivers"), SOS_OK);
  ASSERT_EQ(sosDIGIDetectFindFirst(record.data()), SOS_OK);
  EXPECT_EQ(record[SOS_DR_ID], SOS_DRIVER_OFFLINE);
  // `<<` binds tighter than `|`, so this reads low | high << 8, a little-endian 16-bit word.
  EXPECT_EQ(record[SOS_DR_CAPABILITIES] | record[SOS_DR_CAPABILITIES + 1] << 8, kAllFormats);
  ASSERT_EQ(sosDIGIDetectUnInit(), SOS_OK);

  ASSERT_EQ(sosDIGIInitSystem(0, "drivers"), SOS_OK);
  ASSERT_EQ(sosTIMERInitSystem(0), SOS_OK);
  // The format goes into the detected record before InitDriver, which reads it from there.
  sostest::Put16(&record[SOS_DR_FORMAT], SOS_FORMAT_16BIT | SOS_FORMAT_STEREO);
  SosHandle driver = 0;
  ASSERT_EQ(sosDIGIInitDriver(record.data(), &driver), SOS_OK);
  // InitDriver writes the rate it chose back into the caller's record.
  EXPECT_EQ(sostest::Get32(&record[SOS_DR_RATE]), 44100u);
  EXPECT_EQ(sosDIGISetActiveWindow(driver, 0x1234), SOS_OK);

  std::vector<int16_t> ramp(50);
  for (int i = 0; i < 50; ++i) ramp[i] = static_cast<int16_t>(i + 1);
  // 100 bytes are 50 mono 16-bit frames. At this volume the output equals the input, so frame i
  // carries i + 1 in both channels.
  const auto block = Sample(ramp.data(), 100, 44100, 0x7FFF7FFF);
  // Seeded with a nonzero value, so the following check proves StartSample wrote the handle.
  SosHandle sample = 0xFFFF;
  ASSERT_EQ(sosDIGIStartSample(driver, block.record(), &sample), SOS_OK);
  // The first free voice is 0, and the low byte of a sample handle names the voice.
  EXPECT_EQ(sample & 0xFF, 0);
  EXPECT_EQ(sosDIGISamplesPlaying(driver), 1u);

  // Filled with -1, so frames 50 to 59 pass only if the renderer writes silence there rather than
  // leaving them untouched.
  std::vector<int16_t> out(2 * 60, -1);
  ASSERT_EQ(sosDIGIRender(driver, out.data(), 60), SOS_OK);
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(out[2 * i], i < 50 ? i + 1 : 0) << "frame " << i;
    ASSERT_EQ(out[2 * i + 1], i < 50 ? i + 1 : 0) << "frame " << i;
  }
  // A sample that ran to its end frees its voice during the render.
  EXPECT_EQ(sosDIGISamplesPlaying(driver), 0u);

  // Closing runs in the reverse order of opening: driver, then timer, then system.
  ASSERT_EQ(sosDIGIUnInitDriver(driver), SOS_OK);
  ASSERT_EQ(sosTIMERUnInitSystem(), SOS_OK);
  ASSERT_EQ(sosDIGIUnInitSystem(), SOS_OK);
}

// The data offset is signed: PCM may lie before the record. The record's own rate field
// chooses the offline rate.
TEST_F(SosApi, DataBeforeRecordAndOfflineRateFromRecord) {
  ASSERT_EQ(sosDIGIInitSystem(0, "."), SOS_OK);
  auto record = Driver(SOS_DRIVER_OFFLINE, SOS_FORMAT_8BIT | SOS_FORMAT_MONO);
  sostest::Put32(&record[SOS_DR_RATE], 22050);
  SosHandle driver = 0;
  ASSERT_EQ(sosDIGIInitDriver(record.data(), &driver), SOS_OK);
  EXPECT_EQ(sostest::Get32(&record[SOS_DR_RATE]), 22050u);

  // Eight PCM bytes come first and the record follows them, so the data sits at a negative offset
  // from the record.
  std::vector<uint8_t> bytes(8 + SOS_SAMPLE_RECORD_SIZE, 0);
  // 8-bit PCM is unsigned around 128 and scaled by 256. For example, 129 gives (129 - 128) * 256 =
  // 256, which is the expected value for frame 0.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(129 + i);
  uint8_t* rec = &bytes[8];
  // -8 stored as its 32-bit two's complement; read signed, it points back to bytes[0].
  sostest::Put32(rec + SOS_SR_DATA, static_cast<uint32_t>(-8));
  sostest::Put32(rec + SOS_SR_LENGTH, 8);
  sostest::Put32(rec + SOS_SR_VOLUME, 0x7FFF7FFF);
  sostest::Put32(rec + SOS_SR_RATE, 22050);
  // A null handle pointer is accepted; the caller then just gets no handle.
  ASSERT_EQ(sosDIGIStartSample(driver, rec, nullptr), SOS_OK);
  // Mono output, so 10 frames are 10 values. The last two must be 0 once the 8-byte sample ends.
  int16_t out[10];
  ASSERT_EQ(sosDIGIRender(driver, out, 10), SOS_OK);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], i < 8 ? (i + 1) * 256 : 0) << "frame " << i;
}

// The offline driver renders short blocks on its caller's time line, as the song tool does
// after its engine passes. A start and a stop due at known times land on their frames plus
// the constant latency (1.5 ms), the same whether their calls come at once or up to the
// latency late; calls due at no time sound from the next block.
TEST_F(SosApi, OfflineDueTimesLandOnTheirFramesHoweverLateTheCall) {
  const SosHandle driver = OpenOffline(SOS_FORMAT_16BIT | SOS_FORMAT_MONO);
  const uint32_t latency = sosDIGIGetLatency(driver);
  // 1.5 ms at 44100 Hz is 66.15 frames, reported as 66.
  EXPECT_EQ(latency, 66u);
  std::vector<int16_t> dc(44100, 1000);
  // 2 * 44100 bytes is one second of mono 16-bit DC, much longer than the span between start and
  // stop.
  const auto sample = Sample(dc.data(), static_cast<uint32_t>(2 * dc.size()), 44100, 0x7FFF7FFF);
  const int64_t startDue = 10'333'333;  // frame 455.7
  const int64_t stopDue = 20'500'000;   // frame 904.05

  // Blocks of 11 frames; each call comes in the first block that starts `lateNs` after its
  // due time.
  auto render = [&](int64_t lateNs) {
    std::vector<int16_t> out;
    SosHandle handle = 0;
    bool started = false, stopped = false;
    // 44 * 41 = 1804 frames in 164 blocks of 11. Each block's start time in ns goes to RenderAt.
    for (uint64_t done = 0; done < 44 * 41; done += 11) {
      const auto time = static_cast<int64_t>(done * 1'000'000'000 / 44100);
      // With lateNs 0 the call still comes after its due time: the first block at or past 10.333
      // ms starts at frame 462.
      if (!started && time >= startDue + lateNs) {
        EXPECT_EQ(sosDIGISetTime(driver, startDue), SOS_OK);
        EXPECT_EQ(sosDIGIStartSample(driver, sample.record(), &handle), SOS_OK);
        started = true;
      }
      if (!stopped && time >= stopDue + lateNs) {
        EXPECT_EQ(sosDIGISetTime(driver, stopDue), SOS_OK);
        EXPECT_EQ(sosDIGIStopSample(driver, handle), SOS_OK);
        stopped = true;
      }
      int16_t block[11];
      EXPECT_EQ(sosDIGIRenderAt(driver, block, 11, time), SOS_OK);
      out.insert(out.end(), block, block + 11);
    }
    EXPECT_EQ(sosDIGISamplesPlaying(driver), 0u);
    return out;
  };
  // Frames are counted from the start of the output: due frame 455.7 sounds at 456 + 66 = 522, and
  // the stop due at 904.05 starts its fade at 904 + 66 = 970.
  const std::vector<int16_t> onTime = render(0);
  size_t first = 0;
  while (onTime[first] == 0) ++first;
  EXPECT_EQ(first, 456 + latency);
  size_t fade = first;
  while (onTime[fade] == 1000) ++fade;
  EXPECT_EQ(fade, 904 + latency);
  // 1.2 ms late puts the start call in the block at frame 517 and the stop call at frame 957. Both
  // are still before 522 and 970, so the output must be identical.
  EXPECT_EQ(render(1'200'000), onTime);

  // Due at no time: from the first frame of the next block.
  EXPECT_EQ(sosDIGISetTime(driver, SOS_TIME_NOW), SOS_OK);
  ASSERT_EQ(sosDIGIStartSample(driver, sample.record(), nullptr), SOS_OK);
  int16_t block[4];
  // Time 0 lies before the earlier renders' times, yet the sample still sounds from this block's
  // first frame.
  ASSERT_EQ(sosDIGIRenderAt(driver, block, 4, 0), SOS_OK);
  EXPECT_EQ(block[0], 1000);
  // SetTime checks the handle like the other calls do.
  EXPECT_EQ(sosDIGISetTime(driver + 1, 0), SOS_ERR_BAD_HANDLE);
}

// Calls out of order or with bad arguments answer an error and change nothing.
TEST_F(SosApi, CallsOutOfOrderAnswerErrors) {
  auto record = Driver(SOS_DRIVER_OFFLINE, SOS_FORMAT_16BIT | SOS_FORMAT_STEREO);
  int16_t pcm[4] = {1, 2, 3, 4};
  const auto sample = Sample(pcm, sizeof pcm, 44100);
  SosHandle h = 0;
  int16_t out[8];
  struct Case {
    const char* what;
    std::function<SosError()> call;
    SosError expected;
  };
  // Each call is made with nothing open, and each must fail without opening anything; the later,
  // unguarded opens in this test depend on that.
  const Case closed[] = {
      {"find first before detect", [&] { return sosDIGIDetectFindFirst(record.data()); },
       SOS_ERR_NOT_INITIALIZED},
      {"detect uninit before init", [] { return sosDIGIDetectUnInit(); }, SOS_ERR_NOT_INITIALIZED},
      {"detect unknown driver", [] { return sosDIGIDetectInit(9, "."); }, SOS_ERR_NO_DRIVER},
      {"driver before system", [&] { return sosDIGIInitDriver(record.data(), &h); },
       SOS_ERR_NOT_INITIALIZED},
      {"system uninit before init", [] { return sosDIGIUnInitSystem(); }, SOS_ERR_NOT_INITIALIZED},
      {"timer uninit before init", [] { return sosTIMERUnInitSystem(); }, SOS_ERR_NOT_INITIALIZED},
      {"start without driver", [&] { return sosDIGIStartSample(1, sample.record(), &h); },
       SOS_ERR_NOT_INITIALIZED},
      {"stop without driver", [] { return sosDIGIStopSample(1, 0); }, SOS_ERR_NOT_INITIALIZED},
      {"stop all without driver", [] { return sosDIGIStopAllSamples(1); }, SOS_ERR_NOT_INITIALIZED},
      {"window without driver", [] { return sosDIGISetActiveWindow(1, 0); },
       SOS_ERR_NOT_INITIALIZED},
      {"render without driver", [&] { return sosDIGIRender(1, out, 4); }, SOS_ERR_NOT_INITIALIZED},
      {"driver uninit without driver", [] { return sosDIGIUnInitDriver(1); },
       SOS_ERR_NOT_INITIALIZED},
  };
  for (const Case& c : closed) EXPECT_EQ(c.call(), c.expected) << c.what;
  // SamplesPlaying answers a count, not an error code, so with no driver open it reads 0.
  EXPECT_EQ(sosDIGISamplesPlaying(1), 0u);

  ASSERT_EQ(sosDIGIInitSystem(0, "."), SOS_OK);
  // Each record is a temporary: its data() stays valid until the end of the InitDriver call that
  // uses it.
  auto bad = [](uint16_t id, uint16_t format) { return Driver(id, format); };
  // The system is now open but no driver is. A format the driver lacks returns the format error
  // with the driver's capability word in its low bits.
  const Case openingDriver[] = {
      {"system twice", [] { return sosDIGIInitSystem(0, "."); }, SOS_ERR_ALREADY_INITIALIZED},
      {"null driver record", [&] { return sosDIGIInitDriver(nullptr, &h); }, SOS_ERR_BAD_RECORD},
      {"null handle", [&] { return sosDIGIInitDriver(record.data(), nullptr); },
       SOS_ERR_BAD_RECORD},
      {"unknown driver id", [&] { return sosDIGIInitDriver(bad(3, SOS_FORMAT_16BIT).data(), &h); },
       SOS_ERR_NO_DRIVER},
      {"format the driver lacks",
       [&] { return sosDIGIInitDriver(bad(1, SOS_FORMAT_16BIT | 0x80).data(), &h); },
       SOS_ERR_FORMAT | kAllFormats},
      {"8 and 16 bits at once",
       [&] { return sosDIGIInitDriver(bad(1, SOS_FORMAT_8BIT | SOS_FORMAT_16BIT).data(), &h); },
       SOS_ERR_BAD_RECORD},
      {"mono and stereo at once",
       [&] { return sosDIGIInitDriver(bad(1, SOS_FORMAT_MONO | SOS_FORMAT_STEREO).data(), &h); },
       SOS_ERR_BAD_RECORD},
  };
  for (const Case& c : openingDriver) EXPECT_EQ(c.call(), c.expected) << c.what;

  SosHandle driver = 0;
  ASSERT_EQ(sosDIGIInitDriver(record.data(), &driver), SOS_OK);
  // A handle one off from the real one, for checks that compare handles exactly.
  const SosHandle wrong = static_cast<SosHandle>(driver + 1);
  const Case withDriver[] = {
      {"second driver", [&] { return sosDIGIInitDriver(record.data(), &h); },
       SOS_ERR_ALREADY_INITIALIZED},
      {"start with wrong handle", [&] { return sosDIGIStartSample(wrong, sample.record(), &h); },
       SOS_ERR_BAD_HANDLE},
      {"render with wrong handle", [&] { return sosDIGIRender(wrong, out, 4); },
       SOS_ERR_BAD_HANDLE},
      {"uninit wrong handle", [&] { return sosDIGIUnInitDriver(wrong); }, SOS_ERR_BAD_HANDLE},
      {"null sample record", [&] { return sosDIGIStartSample(driver, nullptr, &h); },
       SOS_ERR_BAD_RECORD},
      {"stop voice 32", [&] { return sosDIGIStopSample(driver, 32); }, SOS_ERR_BAD_HANDLE},
      {"stop a silent voice", [&] { return sosDIGIStopSample(driver, 5); }, SOS_OK},
      {"render into null", [&] { return sosDIGIRender(driver, nullptr, 4); }, SOS_ERR_BAD_RECORD},
  };
  for (const Case& c : withDriver) EXPECT_EQ(c.call(), c.expected) << c.what;
  // A wrong handle also reads as zero playing rather than failing.
  EXPECT_EQ(sosDIGISamplesPlaying(wrong), 0u);
  EXPECT_EQ(sosDIGISamplesPlaying(driver), 0u);

  // Stale handles stay refused once the driver is closed and opened again.
  ASSERT_EQ(sosDIGIUnInitDriver(driver), SOS_OK);
  // Reopening must hand out a different handle, or the old one would pass the check in the next
  // lines.
  SosHandle again = 0;
  ASSERT_EQ(sosDIGIInitDriver(record.data(), &again), SOS_OK);
  EXPECT_NE(again, driver);
  EXPECT_EQ(sosDIGIStopAllSamples(driver), SOS_ERR_BAD_HANDLE);
  // The timer and detection open independently of the open driver, and a second open of each is
  // refused. TearDown closes both.
  EXPECT_EQ(sosTIMERInitSystem(60), SOS_OK);
  EXPECT_EQ(sosTIMERInitSystem(60), SOS_ERR_ALREADY_INITIALIZED);
  EXPECT_EQ(sosDIGIDetectInit(SOS_DRIVER_DEVICE, "."), SOS_OK);
  EXPECT_EQ(sosDIGIDetectInit(SOS_DRIVER_DEVICE, "."), SOS_ERR_ALREADY_INITIALIZED);
}

TEST_F(SosApi, SampleRecordsTheMixerCannotUseAreRefused) {
  const SosHandle driver = OpenOffline();
  int16_t pcm[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    uint32_t length;
    uint32_t rate;
  } cases[] = {{"zero rate", 8, 0}, {"zero length", 0, 44100}, {"odd 16-bit length", 7, 44100}};
  for (const Case& c : cases) {
    // A valid block is built first, then only the length field is overwritten, so each case
    // differs in a single field.
    auto block = Sample(pcm, sizeof pcm, c.rate);
    sostest::Put32(&block.bytes[SOS_SR_LENGTH], c.length);
    SosHandle h = 0;
    EXPECT_EQ(sosDIGIStartSample(driver, block.record(), &h), SOS_ERR_BAD_RECORD) << c.what;
  }
  EXPECT_EQ(sosDIGISamplesPlaying(driver), 0u);
}

TEST_F(SosApi, ThirtyThirdSampleFindsNoVoice) {
  const SosHandle driver = OpenOffline();
  std::vector<int16_t> pcm(1000, 100);
  const auto block = Sample(pcm.data(), 2000, 44100);
  std::set<int> voices;
  for (int i = 0; i < 32; ++i) {
    SosHandle h = 0;
    ASSERT_EQ(sosDIGIStartSample(driver, block.record(), &h), SOS_OK);
    // Only the low byte is collected; 32 distinct values with the highest being 31 means voices 0
    // to 31.
    voices.insert(h & 0xFF);
  }
  EXPECT_EQ(voices.size(), 32u);
  EXPECT_EQ(*voices.rbegin(), 31);
  SosHandle h = 0;
  EXPECT_EQ(sosDIGIStartSample(driver, block.record(), &h), SOS_ERR_NO_VOICE);
  // Only the low byte 0x03 counts, so this stops voice 3.
  EXPECT_EQ(sosDIGIStopSample(driver, 0x1203), SOS_OK);  // the low byte names the voice
  EXPECT_EQ(sosDIGISamplesPlaying(driver), 31u);
  EXPECT_EQ(sosDIGIStopAllSamples(driver), SOS_OK);
  EXPECT_EQ(sosDIGISamplesPlaying(driver), 0u);
}

TEST_F(SosApi, EveryCodeHasItsOwnText) {
  const SosError codes[] = {SOS_OK,
                            SOS_ERR_NOT_INITIALIZED,
                            SOS_ERR_ALREADY_INITIALIZED,
                            SOS_ERR_NO_DRIVER,
                            SOS_ERR_DEVICE_BUSY,
                            SOS_ERR_BAD_RECORD,
                            SOS_ERR_BAD_HANDLE,
                            SOS_ERR_NO_VOICE,
                            SOS_ERR_QUEUE_FULL,
                            SOS_ERR_NO_SERVER,
                            SOS_ERR_FORMAT | kAllFormats,
                            SOS_ERR_LOAD_LIBRARY};
  // The text for an undefined code; every defined code must differ from it.
  const std::string unknown = sosGetErrorString(0x123456);
  std::set<std::string> texts;
  for (SosError code : codes) {
    const char* text = sosGetErrorString(code);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text, unknown) << std::hex << code;
    texts.insert(text);
  }
  // Every code's text is distinct from all the others.
  EXPECT_EQ(texts.size(), std::size(codes));
  // The format error prints its low 16 bits as four hex digits, so 0x42 appears as "0x0042".
  EXPECT_NE(std::string(sosGetErrorString(SOS_ERR_FORMAT | 0x42)).find("0x0042"),
            std::string::npos);
  // Low bits added to the no-voice code do not change its text.
  EXPECT_EQ(std::string(sosGetErrorString(SOS_ERR_NO_VOICE | 7)),
            sosGetErrorString(SOS_ERR_NO_VOICE));
  EXPECT_EQ(std::string(sosGetErrorString(7)), unknown);
}

// The real output through SDL (its dummy driver here): opens at one of the two rates, plays,
// and reports a sample that ran to its end.
TEST_F(SosApi, DeviceOpensPlaysAndReportsTheEnd) {
  // Both layouts must open on the real device, each in a fresh system open and close.
  for (uint16_t layout : {SOS_FORMAT_STEREO, SOS_FORMAT_MONO}) {
    ASSERT_EQ(sosDIGIInitSystem(0, "."), SOS_OK);
    auto record = Driver(SOS_DRIVER_DEVICE, SOS_FORMAT_16BIT | layout);
    SosHandle driver = 0;
    ASSERT_EQ(sosDIGIInitDriver(record.data(), &driver), SOS_OK);
    const uint32_t rate = sostest::Get32(&record[SOS_DR_RATE]);
    EXPECT_TRUE(rate == 44100 || rate == 48000) << rate;
    int16_t out[4];
    // Rendering into a buffer works only with the offline driver; the device driver refuses it.
    EXPECT_EQ(sosDIGIRender(driver, out, 2), SOS_ERR_NO_DRIVER);  // offline only

    // 4410 frames at 44100 Hz are 0.1 s, which is 8820 bytes.
    std::vector<int16_t> pcm(4410, 1000);  // 0.1 s
    const auto block = Sample(pcm.data(), 2 * 4410, 44100);
    SosHandle h = 0;
    ASSERT_EQ(sosDIGIStartSample(driver, block.record(), &h), SOS_OK);
    EXPECT_EQ(sosDIGISamplesPlaying(driver), 1u);
    // The test polls every 5 ms for up to 20 s and fails rather than hangs if the sample never
    // finishes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sosDIGISamplesPlaying(driver) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(sosDIGISamplesPlaying(driver), 0u) << "the sample never ran to its end";
    EXPECT_EQ(sosDIGIUnInitDriver(driver), SOS_OK);
    EXPECT_EQ(sosDIGIUnInitSystem(), SOS_OK);
  }
}

}  // namespace
