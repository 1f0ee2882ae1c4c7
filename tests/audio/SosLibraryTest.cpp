/*
 * Checks the SosLibrary binding against the fake sound library loaded by path. Fake opens the same
 * file with dlopen, which hands back the copy already loaded, so its hooks read and set the same
 * call log, driver record and scripted answers that the binding's calls touch. Each test builds a
 * Fake first, which resets that shared state, then drives a SosLibrary and compares the logged
 * call text and the little-endian fields of the record it sent. The cases cover a library that
 * cannot load, the start and stop order, start-up failures with their text, the partial build, and
 * the latency sum.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/SosLibrary.h"

namespace {

using Calls = std::vector<std::string>;

// The fake library's own hooks, reached through the same loaded copy the binding uses.
struct Fake {
  // Clears the log and restores the default answers (capabilities 0x6B, timer 0, detect 0),
  // because the module state outlives each test.
  explicit Fake(const char* path) : handle(dlopen(path, RTLD_NOW)) {
    calls = reinterpret_cast<Calls* (*)()>(dlsym(handle, "fakeSosCalls"))();
    record = reinterpret_cast<const std::uint8_t* (*)()>(dlsym(handle, "fakeSosDriverRecord"))();
    answer = reinterpret_cast<void (*)(std::uint16_t, std::uint32_t, std::uint32_t)>(
        dlsym(handle, "fakeSosAnswer"));
    calls->clear();
    answer(0x6B, 0, 0);
  }
  // Little-endian read: bytes 0x34 then 0x12 give 0x1234.
  std::uint16_t Field16(std::size_t at) const {
    return static_cast<std::uint16_t>(record[at] | record[at + 1] << 8);
  }
  std::uint32_t Field32(std::size_t at) const {
    // Two 16-bit halves, low half first.
    return Field16(at) | static_cast<std::uint32_t>(Field16(at + 2)) << 16;
  }
  void* handle;
  Calls* calls;
  const std::uint8_t* record;
  void (*answer)(std::uint16_t, std::uint32_t, std::uint32_t);
};

TEST(SosLibrary, ALibraryThatCannotBeLoadedFailsWithoutACall) {
  // No such file: StartUp fails with the load text, and later calls return an error or zero
  // without reaching any library.
  SosLibrary library("libdravik-no-such-library.so");
  std::string text;
  EXPECT_FALSE(library.StartUp(2, 1, 0, 0, text));
  EXPECT_FALSE(library.Bound());
  EXPECT_EQ(text, "The sound library (libdravik-no-such-library.so) could not be loaded.");
  std::uint16_t handle = 0;
  std::uint8_t record[300] = {};
  EXPECT_NE(library.StartSample(record, handle), 0u);
  EXPECT_EQ(library.SamplesPlaying(), 0u);
  EXPECT_TRUE(library.ShutDown());
}

TEST(SosLibrary, StartsAndStopsInOrderWithTheDriverRecord) {
  Fake fake(FAKE_SOS_LIBRARY);
  SosLibrary library(FAKE_SOS_LIBRARY);
  std::string text = "old";
  ASSERT_TRUE(library.StartUp(2, 1, 1, 0x1234, text));
  // Start order: detect, init the system and timer, init the driver, set the window. "3" is the
  // handle the fake's InitDriver gives, and 4660 is the 0x1234 window.
  EXPECT_EQ(*fake.calls, (Calls{"DetectInit 2 drivers\\", "DetectFindFirst", "DetectUnInit",
                                "InitSystem 0 drivers\\", "TimerInit 0", "InitDriver",
                                "SetActiveWindow 3 4660"}));
  EXPECT_EQ(fake.Field16(SOS_DR_ID), 2);
  EXPECT_EQ(fake.Field16(SOS_DR_FORMAT), 0x08 | 0x02 | 0x40);
  EXPECT_EQ(fake.Field32(SOS_DR_WINDOW), 0x1234u);
  EXPECT_EQ(fake.Field32(SOS_DR_WINDOW2), 0x1234u);
  EXPECT_EQ(fake.Field16(SOS_DR_LATENCY_MS), 250);
  EXPECT_EQ(fake.Field16(SOS_DR_BITS), 16);
  EXPECT_EQ(fake.Field16(SOS_DR_VOICE_BITS), 12);
  EXPECT_EQ(fake.Field16(SOS_DR_BUFFER_BYTES), 1024);
  EXPECT_EQ(fake.Field16(SOS_DR_FLAGS), 1);
  EXPECT_EQ(fake.Field16(SOS_DR_OUTPUT), SOS_OUTPUT_AUTO);
  // Read back from the rate the fake writes into the record in InitDriver.
  EXPECT_EQ(library.OutputRate(), 44100u);

  fake.calls->clear();
  // A running library returns true on a second StartUp without calling anything.
  EXPECT_TRUE(library.StartUp(2, 1, 1, 0x1234, text)) << "a second start does nothing";
  EXPECT_TRUE(fake.calls->empty());
  EXPECT_EQ(library.SamplesPlaying(), 5u);
  std::uint16_t handle = 0;
  std::uint8_t sample[300] = {};
  EXPECT_EQ(library.StartSample(sample, handle), 0u);
  EXPECT_EQ(handle, 9);
  EXPECT_TRUE(library.ShutDown());
  // Shut-down undoes the start in reverse: samples, window, driver, timer, system.
  EXPECT_EQ(*fake.calls, (Calls{"StartSample", "StopAllSamples 3", "SetActiveWindow 3 0",
                                "UnInitDriver 3", "TimerUnInit", "UnInitSystem"}));
  fake.calls->clear();
  EXPECT_TRUE(library.ShutDown());
  EXPECT_TRUE(fake.calls->empty()) << "only a running library shuts down";

  // The output chosen by hand goes into the next start's record.
  library.ChooseOutput(SOS_OUTPUT_JACK);
  // The hand-chosen output outlives the ShutDown above.
  ASSERT_TRUE(library.StartUp(2, 1, 1, 0x1234, text));
  EXPECT_EQ(fake.Field16(SOS_DR_OUTPUT), SOS_OUTPUT_JACK);
  EXPECT_TRUE(library.ShutDown());
}

TEST(SosLibrary, StartUpFailuresCarryTheLibrarysText) {
  Fake fake(FAKE_SOS_LIBRARY);
  const struct {
    const char* what;
    std::uint16_t capabilities;
    std::uint32_t timer, detect;
    std::uint8_t formatA, formatB;
    bool started;
    std::string text;
  } cases[] = {
      {"detection fails", 0x6B, 0, 0x30000, 1, 0, false, "fake error 196608"},
      {"no 8-bit output", 0x6A, 0, 0, 0, 0, false, "fake error " + std::to_string(0x1C006A)},
      {"no stereo output", 0x2B, 0, 0, 1, 1, false, "fake error " + std::to_string(0x1C002B)},
      {"timer answers 1 in its upper half", 0x6B, 0x10005, 0, 1, 0, true, ""},
      {"timer fails", 0x6B, 0x20000, 0, 1, 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.answer(c.capabilities, c.timer, c.detect);
    SosLibrary library(FAKE_SOS_LIBRARY);
    std::string text = "old";
    EXPECT_EQ(library.StartUp(2, c.formatA, c.formatB, 0, text), c.started);
    if (!c.started) {
      EXPECT_EQ(text, c.text);
    }
    // Called after every case, including failed starts.
    library.ShutDown();
  }
}

// The partial build lacks StartSample and sosGetErrorString. The call returns kUnbound and leaves
// the handle at 77, and ErrorText falls back to fixed text.
TEST(SosLibrary, MissingFunctionsStayUnboundAndAreNeverCalled) {
  Fake fake(FAKE_SOS_PARTIAL_LIBRARY);
  SosLibrary library(FAKE_SOS_PARTIAL_LIBRARY);
  std::string text;
  ASSERT_TRUE(library.StartUp(1, 1, 0, 0, text));
  std::uint16_t handle = 77;
  std::uint8_t sample[300] = {};
  EXPECT_EQ(library.StartSample(sample, handle), SosLibrary::kUnbound);
  EXPECT_EQ(handle, 77);
  EXPECT_EQ(library.ErrorText(0x30000), "The sound library lacks a function the program needs.");
  EXPECT_TRUE(library.ShutDown());
}

// Frames over the 48000 rate: (322 + 1000) * 1e9 / 48000 = 27541666 ns. Without the output-latency
// function one 256-frame period is added: 578 frames give 12041666 ns.
TEST(SosLibrary, TheSoundIsHeardAfterTheFrameLatencyAndTheOutputsOwn) {
  // The output's own latency as the library tells it; a library that cannot tell adds a block.
  const struct {
    const char* path;
    std::int64_t frames;
  } cases[] = {{FAKE_SOS_LIBRARY, 322 + 1000}, {FAKE_SOS_PARTIAL_LIBRARY, 322 + 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Fake fake(c.path);
    SosLibrary library(c.path);
    EXPECT_EQ(library.HeardAfterNs(), 0) << "not running";
    std::string text;
    ASSERT_TRUE(library.StartUp(2, 1, 1, 0, text));
    EXPECT_EQ(library.HeardAfterNs(), c.frames * 1000000000 / 48000);
    EXPECT_TRUE(library.ShutDown());
  }
}

}  // namespace
