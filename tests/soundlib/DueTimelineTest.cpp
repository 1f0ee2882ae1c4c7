// The due notes' time line at the JACK output, fed with callbacks as a JACK server gives them:
// late wake-ups, a device whose clock steps later after a late cycle (with the one cycle the
// dummy backend then runs at once), one that comes back earlier, one that drifts.
#include "soundlib/DueTimeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kPeriod = 256;
constexpr int64_t kStart = 7'000'000'000;
constexpr int kCycles = 2000;  // 11.6 s
constexpr int kStepAt = 600;

// Where the device is: the cycle that starts at frame `frame` begins at this time.
using Device = std::function<double(int cycle)>;

double Nominal(int cycle, double ppm = 0) {
  return cycle * (kPeriod * 1e9 / kRate) / (1 + ppm * 1e-6);
}

// Wake-ups 20 to 400 us after the cycle begins, in no order.
int64_t Wake(int cycle) {
  return 20'000 + (cycle * 7919) % 381 * 1000;
}

struct Case {
  const char* name;
  Device device;
  int64_t handOver;    // the callbacks' start after their cycle's, besides the wake-up
  bool xrun;           // JACK reports a late cycle at kStepAt (a cycle after it)
  uint32_t mostJumps;  // the moves the line may make
  double stepNs;       // how far the device moved
};

TEST(DueTimeline, KeepsTheNominalSpacingAndFollowsTheDevicesSteps) {
  const Case cases[] = {
      {"steady", [](int i) { return Nominal(i); }, 0, false, 0, 0},
      // The server's other clients run first: no callback comes early, none is a step.
      {"steady, callbacks 1.2 ms after their cycle", [](int i) { return Nominal(i); }, 1'200'000,
       false, 0, 0},
      {"an xrun without a step", [](int i) { return Nominal(i); }, 0, true, 0, 0},
      {"drifting 80 ppm slow", [](int i) { return Nominal(i, -80); }, 0, false, 0, 0},
      {"drifting 80 ppm fast", [](int i) { return Nominal(i, 80); }, 0, false, 0, 0},
      // A cycle 15 ms late: the dummy backend runs the next one at once, then starts its clock
      // afresh a period after that one.
      {"15 ms later after a late cycle",
       [](int i) {
         return i < kStepAt    ? Nominal(i)
                : i == kStepAt ? Nominal(i) + 15e6 - 5.8e6
                               : Nominal(i) + 15e6;
       },
       600'000, true, 1, 15e6},
      // Earlier: followed at once to the first callback, which may itself have woken late.
      {"2 ms earlier", [](int i) { return i < kStepAt ? Nominal(i) : Nominal(i) - 2e6; }, 0, false,
       2, -2e6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sos::DueTimeline line(kRate);
    std::vector<double> times;
    for (int i = 0; i < kCycles; ++i) {
      const auto begins = kStart + std::llround(c.device(i));
      const uint32_t xruns = c.xrun && i > kStepAt ? 1 : 0;
      times.push_back(
          static_cast<double>(line.Cycle(static_cast<uint32_t>(i * kPeriod), kPeriod,
                                         begins + c.handOver + Wake(i), begins, xruns)));
    }
    // Between moves the line's cycles are a nominal period apart, within a slow follow's
    // 100 ppm; the moves add up to the device's step, and the line ends within half a
    // millisecond of the device, never more than kEarlyNs after it.
    const double period = kPeriod * line.FrameNs();
    uint32_t moves = 0;
    double moved = 0;
    for (int i = 1; i < kCycles; ++i) {
      const double off = times[i] - times[i - 1] - period;
      if (std::abs(off) > period * 100e-6 + 1) {
        ++moves;
        moved += off;
      }
    }
    EXPECT_EQ(moves, line.jumps());
    EXPECT_LE(moves, c.mostJumps);
    EXPECT_NEAR(moved, c.stepNs, 0.5e6);
    const int last = kCycles - 1;
    EXPECT_NEAR(times[last], kStart + c.device(last), 0.5e6);
    EXPECT_GE(times[last], kStart + c.device(last) - sos::DueTimeline::kEarlyNs);
  }
}

// A count of frames from a new server, or one that wrapped, starts the line afresh at the
// cycle's time; a restart asked for does too.
TEST(DueTimeline, StartsAfreshOnANewCount) {
  sos::DueTimeline line(kRate);
  EXPECT_EQ(line.Cycle(0xFFFFFF00u, kPeriod, 1'000'050, 1'000'000, 0), 1'000'000);
  // The counter wraps: the next cycle is a period on.
  EXPECT_NEAR(static_cast<double>(line.Cycle(0u, kPeriod, 6'900'000, 6'805'000, 0)),
              1'000'000 + kPeriod * line.FrameNs(), 1);
  EXPECT_EQ(line.Cycle(0x40000000u, kPeriod, 9'000'100, 9'000'000, 0), 9'000'000);
  line.Restart();
  EXPECT_EQ(line.Cycle(0x40000000u + kPeriod, kPeriod, 20'000'100, 20'000'000, 0), 20'000'000);
  EXPECT_EQ(line.jumps(), 0u);
}

}  // namespace
