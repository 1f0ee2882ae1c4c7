#include "soundlib/DueTimeline.h"

#include <algorithm>
#include <cmath>

namespace sos {

namespace {

// No callback seen yet this second.
constexpr double kNoLate = 1e18;

// A cycle further than this from the last one is another count of frames.
constexpr int64_t kLongestStepSeconds = 5;

// The second-least of `n` values: one early callback alone (the dummy backend runs the cycle
// after a late one at once, before its clock's new start) does not set an edge.
double SecondLeast(const double* values, uint32_t n) {
  double least = std::min(values[0], values[1]);
  double second = std::max(values[0], values[1]);
  for (uint32_t i = 2; i < n; ++i) {
    if (values[i] < least) {
      second = least;
      least = values[i];
    } else if (values[i] < second) {
      second = values[i];
    }
  }
  return second;
}

}  // namespace

DueTimeline::DueTimeline(uint32_t rate)
    : frameNs_(1e9 / static_cast<double>(rate == 0 ? 1 : rate)), rate_(rate == 0 ? 1 : rate) {}

void DueTimeline::ForgetMeans() {
  offSum_ = 0;
  offCount_ = 0;
  offFrames_ = 0;
  leastLate_ = kNoLate;
  means_ = 0;
}

void DueTimeline::Unsettle() {
  resync_ = true;
  ForgetMeans();
}

void DueTimeline::Jump(double by) {
  time_ += by;
  seen_ = 0;
  measureIn_ = 0;
  movedEarly_ = false;
  ForgetMeans();  // JACK's distances to the line before the move are no longer comparable
  ++jumps_;
}

void DueTimeline::MoveWhileMeasuring(double by) {
  time_ += by;
  // The window's callbacks so far count against the moved line, so that its full measure tells
  // what this one missed.
  for (double& late : late_) late -= by;
  movedEarly_ = true;
  ++jumps_;
}

int64_t DueTimeline::Cycle(uint32_t frame, uint32_t frames, int64_t now, int64_t start,
                           uint32_t xruns) {
  xruns += gaps_;  // a gap the mixer caught up is a late cycle to the line
  // The frame counter wraps at 32 bits: the distance counts modulo 2^32.
  const uint32_t step = frame - frame_;
  if (!started_ || step == 0 || step > kLongestStepSeconds * rate_) {
    started_ = true;
    frame_ = frame;
    base_ = start;
    time_ = 0;
    seen_ = 0;
    measureIn_ = 0;
    movedEarly_ = false;
    xruns_ = xruns;
    resync_ = false;
    drift_ = 0;
    followedNs_ = 0;
    ForgetMeans();
    return start;
  }
  frame_ = frame;
  time_ += step * frameNs_ * (1 + drift_);
  if (time_ > 1e12) {  // about a quarter of an hour: move the base along
    const auto shift = static_cast<int64_t>(time_);
    base_ += shift;
    time_ -= static_cast<double>(shift);
  }

  double late = static_cast<double>(now - base_) - time_;
  if (late < -kEarlyNs) {
    if (!movedEarly_) {  // a first move happens only while a step is measured
      Jump(late);
      return base_ + std::llround(time_);
    }
    // The first measure of a step went too far (the callbacks it took were held up): back to
    // this callback, and the window goes on to measure the step in full.
    MoveWhileMeasuring(late);
    late = 0;
  }
  if (xruns != xruns_) {
    // The device may have stepped: measured once a window of callbacks after it has come,
    // against the edge before it (the server's hand-over to this client). Another xrun before
    // the window is full may step again: the window starts again after it, against the same
    // edge before the first.
    xruns_ = xruns;
    Unsettle();
    if (measureIn_ == 0) {
      // The full measure against the edge of a whole window before, or none. A first measure
      // also against the edge of fewer (which can only come out later than the device's, and
      // the measure smaller), but not against none: shortly after a fresh start or a move,
      // a few callbacks held up by a busy machine would pass for a step.
      const uint32_t known = std::min(seen_, kWindow);
      edgeBefore_ = known == kWindow ? SecondLeast(late_.data(), kWindow) : 0.0;
      edgeKnown_ = known >= kLeastEdge;
      edgeFirst_ = edgeKnown_ ? SecondLeast(late_.data(), known) : 0.0;
    }
    measureIn_ = kWindow;
  }
  late_[seen_++ % kWindow] = late;
  if (measureIn_ > 0) {
    // A first measure once kFirstMeasure callbacks have come, the full one when the window is.
    --measureIn_;
    const uint32_t n = measureIn_ == 0                                       ? kWindow
                       : measureIn_ == kWindow - kFirstMeasure && edgeKnown_ ? kFirstMeasure
                                                                             : 0;
    if (n > 0) {
      std::array<double, kWindow> last{};
      for (uint32_t k = 0; k < n; ++k) last[k] = late_[(seen_ - 1 - k) % kWindow];
      const bool full = measureIn_ == 0;
      const double moved = SecondLeast(last.data(), n) - (full ? edgeBefore_ : edgeFirst_);
      // A device that lost time runs later: a first measure moves the line on only. After a
      // first move the full measure sets the line right however little it missed.
      if ((full ? std::abs(moved) : moved) >= kLeastStepNs || (full && movedEarly_)) {
        if (full) {
          Jump(moved);
        } else {
          MoveWhileMeasuring(moved);
        }
        return base_ + std::llround(time_);
      }
    }
  }
  if (measureIn_ == 0) {
    // JACK's time of the cycle sets the phase: its frames are heard then. After an xrun JACK's
    // times take seconds to settle on the step, and overshoot: until they have settled, the line
    // keeps its own (measured) step, then follows them slowly again.
    const double off = static_cast<double>(start - base_) - time_;
    offSum_ += off;
    ++offCount_;
    offFrames_ += step;
    leastLate_ = std::min(leastLate_, late);
    if (offFrames_ >= rate_) {
      // Settled: the last three one-second means lie on a straight line (a device that drifts
      // against the system's clock moves JACK's times on steadily; a loop that follows a step
      // curves).
      const double mean = offSum_ / offCount_;
      const bool settled = means_ >= 2 && std::abs(mean - 2 * lastMean_ + meanBefore_) < kSettledNs;
      meanBefore_ = lastMean_;
      lastMean_ = mean;
      means_ = std::min(means_ + 1, 2u);
      const double leastLate = leastLate_;
      offSum_ = 0;
      offCount_ = 0;
      offFrames_ = 0;
      leastLate_ = kNoLate;
      if (resync_ && settled) {
        resync_ = false;
        // What the step's measure missed, as far as the callbacks confirm it: a line behind the
        // device has every callback of the second late by as much. JACK's times alone are not
        // enough: they may still come in slowly along a straight line, as a drift would, and a line
        // moved onto them then ran a quarter millisecond ahead of the callbacks.
        const double missed = std::min(mean, leastLate);
        if (missed >= kLeastStepNs) {
          Jump(missed);
          return base_ + std::llround(time_);
        }
      }
    }
    if (!resync_) {
      // From a fresh start the time constant is the time followed so far: the line takes the
      // mean of JACK's times since, not the one cycle it started on, whose time is off by
      // JACK's wobble. Over the first kAcquireNs with no bound (the output's opening waits for
      // them: no note is on the line yet), then at least a quarter second and 100 ppm.
      const double cycle = static_cast<double>(frames) * frameNs_;
      const bool acquiring = followedNs_ < kAcquireNs;
      followedNs_ = std::min(followedNs_ + cycle, static_cast<double>(kFollowNs));
      const double most = cycle * kMostFollowPpm * 1e-6;
      const double follow =
          acquiring ? off * cycle / (followedNs_ + cycle)
                    : std::clamp(off * cycle / std::max(followedNs_, kFirstFollowNs), -most, most);
      time_ += follow;
      // What the follow keeps adding is the device's drift: the line takes it into its rate, so
      // that a drifting device is followed without a lag.
      if (followedNs_ >= kFollowNs) {
        drift_ =
            std::clamp(drift_ + follow / kDriftNs, -kMostFollowPpm * 1e-6, kMostFollowPpm * 1e-6);
      }
    }
  }
  return base_ + std::llround(time_);
}

}  // namespace sos
