#include "soundlib/FrameEnvelope.h"

#include <algorithm>
#include <cmath>

#include "soundlib/Rates.h"

namespace sos {

namespace {

// A device starts by filling its buffer in a burst: those callbacks say nothing of its clock.
constexpr int64_t kBurstNs = 100'000'000;
constexpr int64_t kReadyNs = 500'000'000;  // after the burst
constexpr int64_t kGroupNs = 50'000'000;
constexpr int64_t kSecondNs = 1'000'000'000;
constexpr int64_t kWindowNs = 30'000'000'000;
// The slope of pairs of per-second lows at least this many seconds apart; with fewer seconds
// yet, pairs half as far apart, trusted over the nominal rate only when the slope is over three
// times what one low could make of it: a second of late callbacks (a program still starting
// up) raises its low by a few hundred microseconds.
constexpr std::size_t kSlopeSeconds = 5;
constexpr double kLowNoiseNs = 100e3;
// A second whose low steps this far off the others' trend: the device's clock stepped.
constexpr double kStepNs = 100e3;
// Later steps absorbed but not followed add up to at most this much.
constexpr double kUnfollowedNs = 500e3;
// Sixteen callbacks in a row this far from the map, all on one side: the device moved.
constexpr double kMovedNs = 1e6;
// A group low this far under the edge is a burst of early callbacks (a server that hands out
// two blocks at once) until four groups in a row are: then the device moved earlier.
constexpr double kEarlyNs = 200e3;
constexpr std::size_t kEarlyGroups = 4;

}  // namespace

template <class T, std::size_t N>
void FrameEnvelope::Ring<T, N>::Push(const T& item) {
  if (count == N) PopFront();
  items[(head + count++) % N] = item;
}

template <class T, std::size_t N>
void FrameEnvelope::Ring<T, N>::PopFront() {
  head = (head + 1) % N;
  --count;
}

void FrameEnvelope::Lowest::Add(const Point& p) {
  if (count++ == 0) {
    since = p.at;
    low = second = p;
    second.y = HUGE_VAL;
  } else if (p.y < low.y) {
    second = low;
    low = p;
  } else if (p.y < second.y) {
    second = p;
  }
}

FrameEnvelope::FrameEnvelope(uint32_t rate)
    : nominalNs_(1e9 / static_cast<double>(rate == 0 ? kSongRate : rate)),
      rate_(rate == 0 ? kSongRate : rate) {}

void FrameEnvelope::Reset() {
  started_ = ready_ = referenced_ = false;
  slope_ = phase_ = absorbed_ = followed_ = 0;
  group_ = second_ = Lowest{};
  errorCount_ = 0;
  earlyCount_ = 0;
  points_ = {};
  seconds_ = {};
  steps_ = {};
}

void FrameEnvelope::Add(int64_t now, int64_t frame) {
  if (!started_) {
    started_ = true;
    startNs_ = now;
  }
  if (now - startNs_ < kBurstNs) return;
  if (!referenced_) {
    referenced_ = true;
    refNs_ = now;
    refFrame_ = frame;
  }
  const auto x = static_cast<double>(frame - refFrame_);
  const double y = static_cast<double>(now - refNs_) - x * nominalNs_;

  if (ready_) {
    errors_[errorCount_++ % errors_.size()] = y - absorbed_ - (phase_ + slope_ * x);
    if (errorCount_ >= errors_.size()) {
      const auto [least, most] = std::minmax_element(errors_.begin(), errors_.end());
      const double moved = *least > kMovedNs ? *least : *most < -kMovedNs ? *most : 0.0;
      if (moved != 0.0) {
        absorbed_ += moved;
        followed_ += moved;
        ++moves_;
        errorCount_ = 0;
        group_ = second_ = Lowest{};
      }
    }
  }

  const Point p{x, y - absorbed_, now};
  group_.Add(p);
  second_.Add(p);
  if (now - second_.since >= kSecondNs) CloseSecond(now);
  if (now - group_.since >= kGroupNs) CloseGroup(now);
}

void FrameEnvelope::CloseSecond(int64_t now) {
  Point low = second_.count > 1 ? second_.second : second_.low;
  const int64_t began = second_.since;
  second_ = Lowest{};
  if (seconds_.count > 0) {
    const Point& before = seconds_[seconds_.count - 1];
    const double dx = low.x - before.x;
    if (dx > 0) {
      steps_.Push((low.y - before.y) / dx);
      if (steps_.count >= 3) {
        for (std::size_t i = 0; i < steps_.count; ++i) scratch_[i] = steps_[i];
        const double jump = (low.y - before.y) - Median(steps_.count) * dx;
        if (std::abs(jump) > kStepNs) {
          // The device's clock stepped within this second: the points since come back onto
          // the edge, and the map follows only once the steps add up.
          absorbed_ += jump;
          low.y -= jump;
          for (std::size_t i = points_.count; i-- > 0 && points_[i].at >= began;)
            points_[i].y -= jump;
          for (std::size_t i = 0; i < earlyCount_; ++i) early_[i].y -= jump;
          group_.low.y -= jump;
          group_.second.y -= jump;
          // Later steps keep the notes even until they add up; an earlier device, which
          // would leave the calls less time, is followed at once.
          const double unfollowed = absorbed_ - followed_;
          if (unfollowed > kUnfollowedNs || unfollowed < -kEarlyNs) {
            followed_ = absorbed_;
            ++moves_;
          }
        }
      }
    }
  }
  low.at = now;
  seconds_.Push(low);
  FitSlope();
}

void FrameEnvelope::FitSlope() {
  const std::size_t m = seconds_.count;
  if (m < 2) return;
  const std::size_t lag = std::max<std::size_t>(1, std::min(kSlopeSeconds, m / 2));
  std::size_t n = 0;
  for (std::size_t j = lag; j < m; ++j) {
    for (std::size_t i = 0; i + lag <= j; ++i) {
      const double dx = seconds_[j].x - seconds_[i].x;
      if (dx > 0) scratch_[n++] = (seconds_[j].y - seconds_[i].y) / dx;
    }
  }
  if (n == 0) return;
  const double slope = Median(n);
  const double noise = kLowNoiseNs / (static_cast<double>(lag) * rate_);
  slope_ = lag >= kSlopeSeconds || std::abs(slope) > 3 * noise ? slope : 0.0;
}

void FrameEnvelope::CloseGroup(int64_t now) {
  Point low = group_.count > 1 ? group_.second : group_.low;
  group_ = Lowest{};
  low.at = now;
  if (ready_ && low.y - (phase_ + slope_ * low.x) < -kEarlyNs) {
    early_[earlyCount_++] = low;
    if (earlyCount_ < kEarlyGroups) return;
    for (std::size_t i = 0; i < earlyCount_; ++i) points_.Push(early_[i]);
  } else {
    points_.Push(low);
  }
  earlyCount_ = 0;
  while (points_.count > 0 && now - points_[0].at > kWindowNs) points_.PopFront();
  if (now - startNs_ < kBurstNs + kReadyNs) return;
  double lowest = HUGE_VAL;
  for (std::size_t i = 0; i < points_.count; ++i) {
    lowest = std::min(lowest, points_[i].y - slope_ * points_[i].x);
  }
  phase_ = lowest;
  ready_ = true;
}

double FrameEnvelope::Median(std::size_t n) {
  auto middle = scratch_.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(scratch_.begin(), middle, scratch_.begin() + static_cast<std::ptrdiff_t>(n));
  return *middle;
}

double FrameEnvelope::FrameAt(int64_t time) const {
  return static_cast<double>(refFrame_) +
         (static_cast<double>(time - refNs_) - phase_ - followed_) / (nominalNs_ + slope_);
}

}  // namespace sos
