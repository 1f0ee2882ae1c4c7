// The due notes' time line at the JACK output, fed with callbacks as a JACK server gives them:
// late wake-ups, a device whose clock steps later after a late cycle (with the one cycle the
// dummy backend then runs at once), one that comes back earlier, one that drifts.
#include "soundlib/DueTimeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kPeriod = 256;
constexpr int64_t kStart = 7'000'000'000;
constexpr int kCycles = 2000;  // 11.6 s
constexpr int kStepAt = 600;
// How far the line may be from the device while it measures a step, after its first measure.
constexpr double kMeasuringNs = 0.2e6;

// Where the device is: the cycle that starts at frame `frame` begins at this time.
using Device = std::function<double(int cycle)>;

double Nominal(int cycle, double ppm = 0) {
  return cycle * (kPeriod * 1e9 / kRate) / (1 + ppm * 1e-6);
}

// A device whose clock starts afresh `by` ns later (more than a period: a cycle that ends later
// than its next one's time) after a late cycle: the dummy backend runs cycle `at` at once, then
// the next a period after that one.
double Stepped(int cycle, int at, double by) {
  const double period = kPeriod * 1e9 / kRate;
  return cycle < at ? 0 : cycle == at ? by - period : by;
}

// Wake-ups 20 to 400 us after the cycle begins, in no order.
int64_t Wake(int cycle) {
  return 20'000 + (cycle * 7919) % 381 * 1000;
}

// JACK's times after a step of 15 ms at kStepAt: its delay-locked loop follows it over seconds,
// overshooting, and runs off the device by milliseconds meanwhile.
double LoopAfterStep(int cycle) {
  if (cycle <= kStepAt) return 0;
  const double t = (cycle - kStepAt) * kPeriod / static_cast<double>(kRate);
  return -15e6 * std::exp(-t) * std::cos(1.5 * t);
}

struct Case {
  const char* name;
  Device device;
  int64_t handOver;  // the callbacks' start after their cycle's, besides the wake-up
  std::function<uint32_t(int)> xruns;  // the late cycles JACK has reported by a cycle
  uint32_t mostJumps;                  // the moves the line may make
  double stepNs;                       // how far the device moved
  double withinNs;                     // the line's distance to the device after the steps
  Device loop = nullptr;               // JACK's times off the device's
  Device held = nullptr;               // callbacks held up besides
  int gapAt = -1;                      // the cycle where the mixer caught up a gap
};

uint32_t None(int) {
  return 0;
}
uint32_t AtStep(int cycle) {
  return cycle > kStepAt ? 1 : 0;
}

TEST(DueTimeline, KeepsTheNominalSpacingAndFollowsTheDevicesSteps) {
  const Case cases[] = {
      {"steady", [](int i) { return Nominal(i); }, 0, None, 0, 0, 0.05e6},
      // The server's other clients run first: no callback comes early, none is a step.
      {"steady, callbacks 1.2 ms after their cycle", [](int i) { return Nominal(i); }, 1'200'000,
       None, 0, 0, 0.05e6},
      {"an xrun without a step", [](int i) { return Nominal(i); }, 0, AtStep, 0, 0, 0.05e6},
      // Followed with a lag that passes (a quarter of a millisecond at most at 80 ppm): what the
      // follow keeps adding becomes the line's rate.
      {"drifting 80 ppm slow", [](int i) { return Nominal(i, -80); }, 0, None, 0, 0, 0.3e6},
      {"drifting 80 ppm fast", [](int i) { return Nominal(i, 80); }, 0, None, 0, 0, 0.3e6},
      {"15 ms later after a late cycle",
       [](int i) { return Nominal(i) + Stepped(i, kStepAt, 15e6); }, 600'000, AtStep, 2, 15e6,
       0.05e6},
      // Two late cycles a few apart: each step is measured first on a few callbacks, and the
      // whole in full after the second.
      {"8 then 10 ms later after two late cycles",
       [](int i) { return Nominal(i) + Stepped(i, kStepAt, 8e6) + Stepped(i, kStepAt + 10, 10e6); },
       0, [](int i) { return AtStep(i) + (i > kStepAt + 10 ? 1u : 0u); }, 3, 18e6, 0.05e6},
      // A second late cycle soon after the first step was measured: the first measure goes by
      // the edge of the callbacks since that move.
      {"15 then 6 ms later, the second soon after the first was measured",
       [](int i) { return Nominal(i) + Stepped(i, kStepAt, 15e6) + Stepped(i, kStepAt + 43, 6e6); },
       0, [](int i) { return AtStep(i) + (i > kStepAt + 43 ? 1u : 0u); }, 4, 21e6, 0.05e6},
      // JACK's times run milliseconds off the device for seconds after its step: the line keeps
      // its own measure of the step meanwhile, and follows them once they have settled.
      {"15 ms later, JACK's times settling slowly",
       [](int i) { return Nominal(i) + Stepped(i, kStepAt, 15e6); }, 0, AtStep, 2, 15e6, 0.05e6,
       LoopAfterStep},
      // The callbacks right after the step held up 2 ms more (a busy machine): the first measure
      // overshoots, the early callbacks after it move the line back, and the full window still
      // sets it on the device, not on those callbacks, which come 1.2 ms after their cycle.
      {"15 ms later, the first callbacks after it held up",
       [](int i) { return Nominal(i) + Stepped(i, kStepAt, 15e6); }, 1'200'000, AtStep, 4, 15e6,
       0.05e6, nullptr, [](int i) { return i > kStepAt && i <= kStepAt + 4 ? 2e6 : 0.0; }},
      // The server held up (a busy machine): JACK's times jump past where the mixer stopped, a
      // gap it catches up, and they run 25 ms before the device's cycles for a second. The xrun
      // came in before that cycle; no other comes. The line measures the gap as a step.
      {"25 ms later, a gap caught up and JACK's times off",
       [](int i) { return Nominal(i) + Stepped(i, kStepAt, 25e6); }, 0, AtStep, 2, 25e6, 0.05e6,
       [](int i) { return i <= kStepAt ? 0.0 : -25e6 * std::exp(-(i - kStepAt) / 200.0); }, nullptr,
       kStepAt + 1},
      // Earlier: followed at once to the first callback, which may itself have woken late.
      {"2 ms earlier", [](int i) { return i < kStepAt ? Nominal(i) : Nominal(i) - 2e6; }, 0, None,
       2, -2e6, 0.05e6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sos::DueTimeline line(kRate);
    std::vector<double> times;
    for (int i = 0; i < kCycles; ++i) {
      const auto begins = kStart + std::llround(c.device(i));
      const auto jack = begins + (c.loop ? std::llround(c.loop(i)) : 0);
      const auto held = c.held ? std::llround(c.held(i)) : 0;
      if (i == c.gapAt) line.Gap();
      times.push_back(
          static_cast<double>(line.Cycle(static_cast<uint32_t>(i * kPeriod), kPeriod,
                                         begins + c.handOver + Wake(i) + held, jack, c.xruns(i))));
    }
    // Between moves the line's cycles are a nominal period apart, within a slow follow's
    // 100 ppm; the moves add up to the device's step, and from a little after the steps on the
    // line stays near the device.
    const double period = kPeriod * line.FrameNs();
    uint32_t moves = 0;
    double moved = 0;
    double farthest = 0;
    double measuring = 0;  // while the window after the last xrun fills
    int lastXrun = kStepAt + 1;
    for (int i = 1; i < kCycles; ++i) {
      if (c.xruns(i) != c.xruns(i - 1)) lastXrun = i;
    }
    for (int i = 1; i < kCycles; ++i) {
      const double off = times[i] - times[i - 1] - period;
      if (std::abs(off) > period * 100e-6 + 1) {
        ++moves;
        moved += off;
      }
      const double device = static_cast<double>(kStart) + c.device(i);
      const double distance = std::abs(times[i] - device);
      if (i > lastXrun + 50) farthest = std::max(farthest, distance);
      if (i >= lastXrun + static_cast<int>(sos::DueTimeline::kFirstMeasure) && i <= lastXrun + 50) {
        measuring = std::max(measuring, distance);
      }
    }
    EXPECT_EQ(moves, line.jumps());
    EXPECT_LE(moves, c.mostJumps);
    EXPECT_NEAR(moved, c.stepNs, 0.5e6);
    EXPECT_LE(farthest, c.withinNs);
    // The notes placed while the step is measured are not late by all of it (where the first
    // callbacks after it came on time).
    if (!c.held) EXPECT_LE(measuring, kMeasuringNs);
  }
}

// A count of frames from a new server, or one that wrapped, starts the line afresh at the
// cycle's time; a restart asked for does too.
TEST(DueTimeline, StartsAfreshOnANewCount) {
  sos::DueTimeline line(kRate);
  EXPECT_EQ(line.Cycle(0xFFFFFF00u, kPeriod, 1'000'050, 1'000'000, 0), 1'000'000);
  // The counter wraps: the next cycle is a period on, where the line takes the mean of JACK's
  // times of the two (this one 0.1 ms off).
  EXPECT_NEAR(static_cast<double>(line.Cycle(0u, kPeriod, 6'950'000, 6'905'000, 0)),
              (1'000'000 + kPeriod * line.FrameNs() + 6'905'000) / 2, 1);
  EXPECT_EQ(line.Cycle(0x40000000u, kPeriod, 9'000'100, 9'000'000, 0), 9'000'000);
  line.Restart();
  EXPECT_EQ(line.Cycle(0x40000000u + kPeriod, kPeriod, 20'000'100, 20'000'000, 0), 20'000'000);
  EXPECT_EQ(line.jumps(), 0u);
}

}  // namespace
