#include "soundlib/DueTimeline.h"

#include <algorithm>
#include <cmath>

namespace sos {

namespace {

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

void DueTimeline::Jump(double by) {
  time_ += by;
  seen_ = 0;
  measureIn_ = 0;
  ++jumps_;
}

int64_t DueTimeline::Cycle(uint32_t frame, uint32_t frames, int64_t now, int64_t start,
                           uint32_t xruns) {
  // The frame counter wraps at 32 bits: the distance counts modulo 2^32.
  const uint32_t step = frame - frame_;
  if (!started_ || step == 0 || step > kLongestStepSeconds * rate_) {
    started_ = true;
    frame_ = frame;
    base_ = start;
    time_ = 0;
    seen_ = 0;
    measureIn_ = 0;
    xruns_ = xruns;
    resync_ = false;
    steadyFrames_ = 0;
    lastStart_ = start;
    return start;
  }
  // JACK's times run steadily while each cycle is its frames long, within their wobble.
  const double length = static_cast<double>(start - lastStart_) - step * frameNs_;
  steadyFrames_ = std::abs(length) > kSteadyNs ? 0 : steadyFrames_ + step;
  lastStart_ = start;
  frame_ = frame;
  time_ += step * frameNs_;
  if (time_ > 1e12) {  // about a quarter of an hour: move the base along
    const auto shift = static_cast<int64_t>(time_);
    base_ += shift;
    time_ -= static_cast<double>(shift);
  }

  const double late = static_cast<double>(now - base_) - time_;
  if (late < -kEarlyNs) {
    Jump(late);
    return base_ + std::llround(time_);
  }
  if (xruns != xruns_) {
    // The device may have stepped: measured once a window of callbacks after it has come,
    // against the edge before it (the server's hand-over to this client).
    xruns_ = xruns;
    resync_ = true;
    if (measureIn_ == 0) {
      edgeBefore_ = seen_ >= kWindow ? SecondLeast(late_.data(), kWindow) : 0.0;
      measureIn_ = kWindow;
    }
  }
  late_[seen_++ % kWindow] = late;
  if (measureIn_ > 0 && --measureIn_ == 0) {
    const double moved = SecondLeast(late_.data(), kWindow) - edgeBefore_;
    if (std::abs(moved) >= kLeastStepNs) {
      Jump(moved);
      return base_ + std::llround(time_);
    }
  }
  if (measureIn_ == 0) {
    // JACK's time of the cycle sets the phase: its frames are heard then. Once JACK's times
    // have settled after an xrun (a second of steady cycles), what the callbacks' measure of
    // the step missed is made up at once.
    const double off = static_cast<double>(start - base_) - time_;
    if (resync_ && steadyFrames_ >= rate_) {
      resync_ = false;
      if (std::abs(off) >= kLeastStepNs) {
        Jump(off);
        return base_ + std::llround(time_);
      }
    }
    const double cycle = static_cast<double>(frames) * frameNs_;
    const double most = cycle * kMostFollowPpm * 1e-6;
    time_ += std::clamp(off * cycle / kFollowNs, -most, most);
  }
  return base_ + std::llround(time_);
}

}  // namespace sos
