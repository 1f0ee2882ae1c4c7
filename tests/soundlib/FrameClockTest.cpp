// The map from the system clock to output frames, fed with callback times as a device would
// give them: a burst at the start, a rate off the nominal one, jitter, a stall.
#include "soundlib/FrameClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 256;
constexpr int64_t kStart = 5'000'000'000;
// After the first blocks, in which the loop locks onto the device's burst, the first half
// second's notes stay this close to their frames (about 20 off at most, as measured).
constexpr int kLockingBlocks = 10;
constexpr double kFirstHalfSecondFrames = 32;

// Where the device really is: frame `frame` sounds at this time, `ppm` off the nominal rate.
int64_t TrueTime(int64_t frame, double ppm = 0) {
  return kStart + std::llround(frame * 1e9 / (kRate * (1 + ppm * 1e-6)));
}

// Feeds `blocks` callbacks from `frame` on, each `jitter(i)` ns off the true time.
template <class Jitter>
int64_t Feed(sos::FrameClock& clock, int64_t frame, int blocks, double ppm, Jitter jitter) {
  for (int i = 0; i < blocks; ++i, frame += kBlock) {
    clock.Update(TrueTime(frame, ppm) + jitter(i), frame, kBlock);
  }
  return frame;
}

TEST(FrameClock, LocksOntoADeviceThatStartsWithABurstAndRunsOffItsRate) {
  struct Case {
    const char* name;
    double ppm;
  };
  for (const Case& c : {Case{"nominal", 0}, Case{"fast", 300}, Case{"slow", -300}}) {
    SCOPED_TRACE(c.name);
    sos::FrameClock clock(kRate);
    // The device fills its buffer first: three callbacks at once, then one every block.
    int64_t frame = 0;
    for (int i = 0; i < 3; ++i, frame += kBlock) clock.Update(kStart, frame, kBlock);
    // Wake-ups up to 0.2 ms late: a callback never comes before the device has room for it.
    frame = Feed(clock, frame, 5 * kRate / kBlock, c.ppm,
                 [](int i) { return static_cast<int64_t>((i * 7919) % 201) * 1000; });
    for (int64_t ahead : {0, 128, 1000}) {
      EXPECT_NEAR(clock.FrameAt(TrueTime(frame + ahead, c.ppm)), frame + ahead, 1.0) << ahead;
    }
  }
}

// Before the lower edge holds the map (its first half second), the locking loop places the
// notes: once it has locked onto the device's burst, they stay within a few frames.
TEST(FrameClock, PlacesTheFirstHalfSecondNearlyAsWell) {
  for (double ppm : {0.0, 300.0, -300.0}) {
    SCOPED_TRACE(ppm);
    sos::FrameClock clock(kRate);
    int64_t frame = 0;
    for (int i = 0; i < 3; ++i, frame += kBlock) clock.Update(kStart, frame, kBlock);
    double worst = 0;
    for (int i = 0; frame < kRate / 2; ++i, frame += kBlock) {
      const int64_t late = (i * 7919) % 201 * 1000;  // up to 0.2 ms
      clock.Update(TrueTime(frame, ppm) + late, frame, kBlock);
      const int64_t next = frame + kBlock;
      if (i >= kLockingBlocks) {
        worst = std::max(worst, std::abs(clock.FrameAt(TrueTime(next, ppm)) - next));
      }
    }
    EXPECT_LT(worst, kFirstHalfSecondFrames);
  }
}

TEST(FrameClock, KeepsACallbackThatComesEarlyOrLateOutOfTheMap) {
  sos::FrameClock clock(kRate);
  int64_t frame = Feed(clock, 0, 2 * kRate / kBlock, 0, [](int) { return 0; });
  // One callback 1 ms late, the next 1 ms early: the frames of the blocks around them hold.
  const int64_t late = frame;
  frame = Feed(clock, frame, 1, 0, [](int) { return 1'000'000; });
  EXPECT_NEAR(clock.FrameAt(TrueTime(late + 100)), late + 100, 0.5);
  frame = Feed(clock, frame, 1, 0, [](int) { return -1'000'000; });
  frame = Feed(clock, frame, 1, 0, [](int) { return 0; });
  EXPECT_NEAR(clock.FrameAt(TrueTime(frame + 100)), frame + 100, 1.0);
}

// A callback whose thread ran late moves nothing; callbacks that all come later (the device
// inserted silence after an underrun) move the map by as much within 16 blocks; a device that
// restarted far away is locked onto afresh.
TEST(FrameClock, FollowsTheDeviceNotTheCallbacksThread) {
  sos::FrameClock clock(kRate);
  int64_t frame = Feed(clock, 0, 10 * kRate / kBlock, 0, [](int) { return 0; });
  frame = Feed(clock, frame, 1, 0, [](int) { return 8'000'000; });
  frame = Feed(clock, frame, 1, 0, [](int) { return 200'000; });  // the next, soon after
  for (int i = 0; i < 20; ++i) {
    frame = Feed(clock, frame, 1, 0, [](int) { return 0; });
    EXPECT_NEAR(clock.FrameAt(TrueTime(frame + 100)), frame + 100, 1.0) << i;
  }
  EXPECT_EQ(clock.shifts(), 0u);

  constexpr int64_t kMoved = 2'500'000;
  frame = Feed(clock, frame, 16, 0, [](int) { return kMoved; });
  EXPECT_EQ(clock.shifts(), 1u);
  frame = Feed(clock, frame, 4, 0, [](int) { return kMoved; });
  EXPECT_NEAR(clock.FrameAt(TrueTime(frame + 100) + kMoved), frame + 100, 1.0);

  const uint32_t locks = clock.locks();
  frame = Feed(clock, frame, 1, 0, [](int) { return 1'000'000'000; });
  EXPECT_EQ(clock.locks(), locks + 1);
  EXPECT_NEAR(clock.FrameAt(TrueTime(frame - kBlock) + 1'000'000'000), frame - kBlock, 1.0);
}

// Where the device's clock stands against the system's after a stretch of callbacks: late
// stretches and small later steps leave the notes even (the map holds), steps that add up to
// over half a millisecond and an earlier device are followed, and a burst of early callbacks is
// not.
TEST(FrameClock, KeepsTheNotesEvenUnlessTheDeviceTrulyMoved) {
  struct Case {
    const char* name;
    // The device's clock against the first one, from second 10 on, at each second.
    int64_t stepUs[3];  // at seconds 10, 15 and 20
    int64_t lateUs;     // every callback from second 10 to 12, beyond its own lateness
    int earlyBlocks;    // callbacks 1 ms early at second 10
    int64_t mapUs;      // where the map stands at second 30 against the first clock
  };
  for (const Case& c : {Case{"late stretch", {0, 0, 0}, 150, 0, 0},
                        Case{"a small step later", {220, 0, 0}, 0, 0, 0},
                        Case{"steps that add up", {220, 220, 220}, 0, 0, 660},
                        Case{"an earlier device", {-400, 0, 0}, 0, 0, -400},
                        Case{"a burst of early callbacks", {0, 0, 0}, 0, 4, 0}}) {
    SCOPED_TRACE(c.name);
    sos::FrameClock clock(kRate);
    int64_t frame = 0;
    int early = c.earlyBlocks;
    for (int i = 0; frame < 30 * int64_t{kRate}; ++i, frame += kBlock) {
      const double second = static_cast<double>(frame) / kRate;
      int64_t offset = (i * 7919) % 101 * 1000;  // up to 0.1 ms late
      for (int s = 0; s < 3; ++s) offset += second >= 10 + 5 * s ? c.stepUs[s] * 1000 : 0;
      if (second >= 10 && second < 12) offset += c.lateUs * 1000;
      if (second >= 10 && early > 0) {
        offset -= 1'000'000;
        --early;
      }
      clock.Update(TrueTime(frame) + offset, frame, kBlock);
    }
    EXPECT_NEAR(clock.FrameAt(TrueTime(frame) + c.mapUs * 1000), frame, 1.0);
  }
}

// In its first seconds the map has a few per-second lows only; a stretch of late callbacks
// then (a program still starting up) must not tilt it: one second's low that rose says nothing
// of the device's rate.
TEST(FrameClock, AStretchOfLateCallbacksEarlyOnDoesNotTiltTheMap) {
  sos::FrameClock clock(kRate);
  int64_t frame = 0;
  for (int i = 0; frame < 10 * int64_t{kRate}; ++i, frame += kBlock) {
    const double second = static_cast<double>(frame) / kRate;
    int64_t late = (i * 7919) % 101 * 1000;  // up to 0.1 ms
    if (second >= 1.0 && second < 2.2) late += 250'000;
    clock.Update(TrueTime(frame) + late, frame, kBlock);
    if (second >= 1) {
      ASSERT_NEAR(clock.FrameAt(TrueTime(frame + kBlock)), frame + kBlock, 2.0) << second;
    }
  }
}

}  // namespace
