#include "soundlib/FrameClock.h"

#include <algorithm>
#include <cmath>

namespace sos {

namespace {

// The loop's bandwidth starts wide, to lock fast onto the first blocks (a device starts by
// filling its buffer in a burst), and narrows as it runs, to keep the callbacks' jitter out of
// the map: 4 Hz at first, 1 Hz after 0.75 s, down to 0.1 Hz after 10 s.
constexpr double kLockingHz = 4.0;
constexpr double kLockedHz = 0.1;
// A block further than this many block lengths off its prediction restarts the lock.
constexpr double kLostBlocks = 2.0;

}  // namespace

FrameClock::FrameClock(uint32_t rate)
    : nominalFrameNs_(1e9 / static_cast<double>(rate == 0 ? 44100 : rate)),
      frameNs_(nominalFrameNs_) {}

void FrameClock::Lock(int64_t now, int64_t frame, uint32_t frames) {
  locked_ = true;
  updates_ = 0;
  base_ = now;
  frameNs_ = nominalFrameNs_;
  frame0_ = frame;
  time0_ = 0;
  frame1_ = frame + frames;
  time1_ = frames * frameNs_;
}

void FrameClock::Pin(int64_t time, int64_t frame, uint32_t frames) {
  Lock(time, frame, frames == 0 ? 1 : frames);
}

void FrameClock::Update(int64_t now, int64_t frame, uint32_t frames) {
  if (frames == 0) return;
  const double period = frames * frameNs_;
  const double error = static_cast<double>(now - base_) - time1_;
  if (!locked_ || frame != frame1_ || std::abs(error) > kLostBlocks * period) {
    Lock(now, frame, frames);
    return;
  }
  // The second-order loop: the block's time is the last prediction; the error moves the
  // next prediction (phase) and the frame length (rate).
  const double seconds = updates_ * period * 1e-9;
  const double hz = std::max(kLockedHz, kLockingHz / (1.0 + kLockingHz * seconds));
  const double omega = 2.0 * M_PI * hz * period * 1e-9;
  frame0_ = frame;
  time0_ = time1_;
  time1_ = time0_ + std::sqrt(2.0) * omega * error + period;
  frameNs_ += omega * omega * error / frames;
  frame1_ = frame + frames;
  ++updates_;
  // Keep the doubles small: move the base along with the stream.
  if (time0_ > 1e12) {
    const auto shift = static_cast<int64_t>(time0_);
    base_ += shift;
    time0_ -= static_cast<double>(shift);
    time1_ -= static_cast<double>(shift);
  }
}

double FrameClock::FrameAt(int64_t time) const {
  const double since = static_cast<double>(time - base_) - time0_;
  const double frameNs = (time1_ - time0_) / static_cast<double>(frame1_ - frame0_);
  return static_cast<double>(frame0_) + since / frameNs;
}

}  // namespace sos
