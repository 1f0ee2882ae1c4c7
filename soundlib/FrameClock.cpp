#include "soundlib/FrameClock.h"

#include <algorithm>
#include <cmath>

#include "soundlib/Rates.h"

namespace sos {

namespace {

// The loop's bandwidth starts wide, to lock fast onto the first blocks (a device starts by
// filling its buffer in a burst), and narrows as it runs, to keep the callbacks' jitter out of
// the map: 4 Hz at first, 1 Hz after 0.75 s, down to 0.1 Hz after 10 s.
constexpr double kLockingHz = 4.0;
constexpr double kLockedHz = 0.1;
// Once locked (after the first second), a callback's lateness counts for at most this much:
// a callback is late when its thread was not run in time, which says nothing of the device.
constexpr double kSettledSeconds = 1.0;
constexpr double kMostLateNs = 500e3;
// When every one of the last kShiftBlocks callbacks came more than kShiftNs from its
// prediction, on the same side, the device itself moved (an underrun that inserted silence, a
// restart): the map moves with it at once.
constexpr double kShiftNs = 500e3;
// A callback this far off its prediction starts the lock afresh.
constexpr double kLostNs = 300e6;

}  // namespace

FrameClock::FrameClock(uint32_t rate)
    : nominalFrameNs_(1e9 / static_cast<double>(rate == 0 ? kSongRate : rate)),
      frameNs_(nominalFrameNs_),
      envelope_(rate) {}

void FrameClock::Lock(int64_t now, int64_t frame, uint32_t frames) {
  locked_ = true;
  ++locks_;
  updates_ = 0;
  recent_ = 0;
  base_ = now;
  frameNs_ = nominalFrameNs_;
  frame0_ = frame;
  time0_ = 0;
  frame1_ = frame + frames;
  time1_ = frames * frameNs_;
  envelope_.Reset();
}

void FrameClock::Pin(int64_t time, int64_t frame, uint32_t frames, double frameNs) {
  // Every block of a pinned clock: only the line, not the filters' state.
  pinned_ = locked_ = true;
  base_ = time;
  frameNs_ = frameNs > 0 ? frameNs : nominalFrameNs_;
  frame0_ = frame;
  time0_ = 0;
  frame1_ = frame + (frames == 0 ? 1 : frames);
  time1_ = (frames == 0 ? 1 : frames) * frameNs_;
}

void FrameClock::Update(int64_t now, int64_t frame, uint32_t frames) {
  if (frames == 0) return;
  if (pinned_) {
    pinned_ = false;
    locked_ = false;
  }
  const double period = frames * frameNs_;
  double error = static_cast<double>(now - base_) - time1_;
  if (!locked_ || frame != frame1_ || std::abs(error) > kLostNs) {
    Lock(now, frame, frames);
    envelope_.Add(now, frame);
    return;
  }
  envelope_.Add(now, frame);
  const double seconds = updates_ * period * 1e-9;
  const bool settled = seconds > kSettledSeconds;
  if (settled) mostOff_ = std::max(mostOff_, std::abs(error));

  // The last callbacks' errors against the current prediction: all far on one side is a move.
  errors_[recent_++ % kShiftBlocks] = error;
  if (settled && recent_ >= kShiftBlocks) {
    const auto [least, most] = std::minmax_element(errors_.begin(), errors_.end());
    const double shift = *least > kShiftNs ? *least : *most < -kShiftNs ? *most : 0.0;
    if (shift != 0.0) {
      time1_ += shift;
      error -= shift;
      recent_ = 0;
      if (!envelope_.Ready()) ++shifts_;  // once it holds the map, the envelope counts its moves
    }
  }

  // The second-order loop: the block's time is the last prediction; the error moves the next
  // prediction (phase) and the frame length (rate).
  const double input = settled ? std::min(error, kMostLateNs) : error;
  const double hz = std::max(kLockedHz, kLockingHz / (1.0 + kLockingHz * seconds));
  const double omega = 2.0 * M_PI * hz * period * 1e-9;
  const double phase = std::sqrt(2.0) * omega * input;
  frame0_ = frame;
  time0_ = time1_;
  time1_ = time0_ + phase + period;
  frameNs_ += omega * omega * input / frames;
  frame1_ = frame + frames;
  ++updates_;
  for (double& e : errors_) e -= phase;  // against the new prediction
  // Keep the doubles small: move the base along with the stream.
  if (time0_ > 1e12) {
    const auto shift = static_cast<int64_t>(time0_);
    base_ += shift;
    time0_ -= static_cast<double>(shift);
    time1_ -= static_cast<double>(shift);
  }
}

double FrameClock::FrameAt(int64_t time) const {
  if (!pinned_ && envelope_.Ready()) return envelope_.FrameAt(time);
  const double since = static_cast<double>(time - base_) - time0_;
  const double frameNs = (time1_ - time0_) / static_cast<double>(frame1_ - frame0_);
  return static_cast<double>(frame0_) + since / frameNs;
}

}  // namespace sos
