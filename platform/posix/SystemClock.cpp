/*
 * Gives the program a monotonic clock: SystemClock returns one shared SteadyClock that reads
 * steady_clock in nanoseconds, and Milliseconds divides that value and truncates it to 32 bits, so
 * it wraps after about 49.7 days.
 */
#include <chrono>

#include "platform/Clock.h"

namespace platform {
namespace {

// std::chrono::steady_clock is CLOCK_MONOTONIC.
class SteadyClock final : public Clock {
 public:
  std::uint32_t Milliseconds() override {
    return static_cast<std::uint32_t>(Nanoseconds() / 1000000);
  }
  std::int64_t Nanoseconds() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

Clock& SystemClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace platform
