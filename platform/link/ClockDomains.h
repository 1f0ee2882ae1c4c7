#pragma once

#include <cstdint>

namespace platform {

// Link's clock on Linux is CLOCK_MONOTONIC_RAW; our stamps are on CLOCK_MONOTONIC. The two
// tick at rates that differ by the system's slewing, so their distance is read afresh at every
// conversion: raw, monotonic, raw, with the monotonic reading set against the middle of the
// two raw ones. Every conversion between the two clocks goes through here. Realtime-safe.
struct ClockDomains {
  // Our clock minus Link's, in nanoseconds, now.
  static std::int64_t MonotonicMinusRawNs();
  static std::int64_t RawNs();
  static std::int64_t MonotonicNs();
};

}  // namespace platform
