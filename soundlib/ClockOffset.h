// Another clock's distance from the steady clock (JACK's microseconds may run on a clock of
// their own), from paired readings: the other clock is read first, so that a reading can only
// come out too large (the thread held up between the two); the least reading wins, and may rise
// by kDriftPpm of the time between readings, for clocks that drift apart (NTP slews the steady
// clock by up to 500 ppm).
#ifndef DRAVIK_SOUNDLIB_CLOCKOFFSET_H
#define DRAVIK_SOUNDLIB_CLOCKOFFSET_H

#include <algorithm>
#include <cstdint>

namespace sos {

class ClockOffset {
 public:
  static constexpr int64_t kDriftPpm = 500;

  // A reading `sample` (steady less other, ns), `sinceNs` after the last one. Answers the
  // distance.
  int64_t Update(int64_t sample, int64_t sinceNs) {
    offsetNs_ = known_ ? std::min(sample, offsetNs_ + sinceNs * kDriftPpm / 1'000'000) : sample;
    known_ = true;
    return offsetNs_;
  }

 private:
  int64_t offsetNs_ = 0;
  bool known_ = false;
};

}  // namespace sos

#endif
