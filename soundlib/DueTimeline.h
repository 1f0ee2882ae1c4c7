// The time line that starts and stops (due ones and keys) are placed on at the JACK output: the
// device's frames at their nominal rate, in step with JACK's times of its cycles.
//
// JACK's cycle times are its delay-locked loop's view of each cycle's time. While the device
// keeps time they follow its frames closely; but when a cycle starts late (an xrun; JACK's
// timer backend then restarts its clock later by as much), the device has lost time: its frames
// fall behind the real clock, and the loop spreads the step over the next seconds, with cycles
// up to a tenth longer than their frames. Notes placed on those times follow every such
// wobble, so their frames' spacing is not their due times' spacing: on a busy machine the
// dummy backend loses 0.4 % to 0.9 % of its time this way, and the notes' grid comes short by
// as much.
//
// This line moves on by one frame of the device's rate a frame: the nominal rate, and the drift it
// has learned. It follows JACK's times slowly, because they wobble around the cycles by a tenth of
// a millisecond: from a fresh start it takes their mean so far (over its first 50 ms with no bound,
// before any note is on it), then follows with a time constant of four seconds, at most 100 ppm;
// what the follow keeps adding becomes the line's rate (a device's clock drifts against the
// system's by tens of ppm). A device steps only at an xrun (or where the mixer caught up a gap,
// which counts as one): after one, the line measures the step on the process callbacks' own start
// times (a callback can start late, never before its cycle), the lower edge of a window of them
// after the last xrun against the same edge before the first, and moves by it at once. Where an
// edge before is known (of kLeastEdge callbacks or more since the line last moved), the edge of the
// window's first few callbacks moves it forward already, so that the notes placed while the window
// fills are not late by the whole step (a callback before the line after that moves it back, and
// the window goes on). It follows JACK's times again only once they have settled on the step (three
// one-second means of their distance to the line on a straight line, within kSettledNs); what the
// measure missed is then made up at once, as far as the callbacks confirm it. A callback before the
// line's time of its cycle moves the line back to it at once. Between moves a due note's frame
// distance to the notes before it is its due times'.
#ifndef DRAVIK_SOUNDLIB_DUETIMELINE_H
#define DRAVIK_SOUNDLIB_DUETIMELINE_H

#include <array>
#include <cstdint>

namespace sos {

class DueTimeline {
 public:
  // Callbacks in the window whose lower edge tells where the device is.
  static constexpr uint32_t kWindow = 32;
  // Callbacks after an xrun whose lower edge gives a first measure of the step: the notes placed
  // while the window fills would otherwise come late by all of it.
  static constexpr uint32_t kFirstMeasure = 4;
  // The least callbacks since the line started or moved whose edge a first measure goes by.
  static constexpr uint32_t kLeastEdge = 8;
  // A step measured smaller than this is none.
  static constexpr int64_t kLeastStepNs = 200'000;
  // A callback this far before the line's time of its cycle: the line is late.
  static constexpr int64_t kEarlyNs = 250'000;
  // The slow follow's time constant, and the most it changes the line's rate.
  static constexpr int64_t kFollowNs = 4'000'000'000;
  static constexpr double kMostFollowPpm = 100;
  // From a fresh start, JACK's times of this long are averaged with no bound on the line's moves;
  // the JACK output's opening waits for them.
  static constexpr double kAcquireNs = 50'000'000;
  // The least time constant of the follow after that.
  static constexpr double kFirstFollowNs = 250'000'000;
  // The time constant over which the follow's corrections become the line's rate.
  static constexpr int64_t kDriftNs = 16'000'000'000;
  // JACK's times follow a step of the device over seconds, and overshoot; they have settled when
  // three one-second means of their distance to the line lie this close to a straight line.
  static constexpr int64_t kSettledNs = 30'000;

  explicit DueTimeline(uint32_t rate);

  // The process callback of the cycle of `frames` frames whose first frame is `frame` (the
  // device's frame counter) started at `now`; JACK puts the cycle at `start` (both ns on the
  // stamps' clock); `xruns` counts the late cycles so far. Answers the time the line gives the
  // cycle's first frame. The first cycle, and one far from the last (a new server, a restarted
  // count), start the line afresh at `start`.
  int64_t Cycle(uint32_t frame, uint32_t frames, int64_t now, int64_t start, uint32_t xruns);
  // The next cycle starts the line afresh (a new client, a cycle without JACK's times).
  void Restart() { started_ = false; }
  // The mixer skipped frames to catch up with JACK's times, which jumped: the device stepped, as
  // at an xrun, and the step is measured as one. Started afresh on those times instead, the line
  // sat on times that had just jumped and take seconds to settle, tens of milliseconds off.
  void Gap() { ++gaps_; }

  // Whether the line awaits callbacks to measure a step of the device (after an xrun or a gap).
  bool Measuring() const { return measureIn_ > 0; }
  // One frame's length on the line, in ns.
  double FrameNs() const { return frameNs_; }
  // How often the line moved at once (not counting fresh starts).
  uint32_t jumps() const { return jumps_; }

 private:
  void Jump(double by);
  void MoveWhileMeasuring(double by);
  void ForgetMeans();
  void Unsettle();  // JACK's times are followed again once they have settled

  double frameNs_;
  uint32_t rate_;
  bool started_ = false;
  uint32_t frame_ = 0;     // the last cycle's first frame...
  double time_ = 0;        // ...and its time on the line, ns from base_
  double drift_ = 0;       // the device's rate against the nominal, less 1
  double followedNs_ = 0;  // how long JACK's times have been followed since a fresh start
  int64_t base_ = 0;       // keeps the doubles small
  // The last callbacks' start after the line's time of their cycle.
  std::array<double, kWindow> late_{};
  uint32_t seen_ = 0;   // callbacks in the window since the line started or moved
  uint32_t xruns_ = 0;  // the late cycles and gaps when the line last looked
  uint32_t gaps_ = 0;
  // After an xrun: the edge before it, and the callbacks still to come before the step is
  // measured (0: none is awaited).
  double edgeBefore_ = 0;   // for the full measure: of a whole window, or none (0)
  double edgeFirst_ = 0;    // for the first: of kLeastEdge callbacks or more...
  bool edgeKnown_ = false;  // ...when there were as many
  uint32_t measureIn_ = 0;
  bool movedEarly_ = false;  // the first measure moved the line
  bool resync_ = false;      // JACK's times are followed once they have settled
  // This second's sum of JACK's distances to the line, over `offCount_` cycles of `offFrames_`
  // frames, and the means of the last two seconds (`means_` of them known).
  double offSum_ = 0;
  uint32_t offCount_ = 0;
  uint32_t offFrames_ = 0;
  double leastLate_ = 0;  // the earliest callback of this second after the line's time of its cycle
  double lastMean_ = 0;
  double meanBefore_ = 0;
  uint32_t means_ = 0;
  uint32_t jumps_ = 0;
};

}  // namespace sos

#endif
