#pragma once

#include <cstdint>

namespace platform {

// The millisecond clock the performance follows.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint32_t Milliseconds() = 0;
};

// Milliseconds of the system's monotonic clock.
Clock& SystemClock();

// A clock that moves only when told: tests and offline rendering.
class ManualClock final : public Clock {
 public:
  std::uint32_t Milliseconds() override { return now; }
  void Advance(std::uint32_t ms) { now += ms; }
  std::uint32_t now = 0;
};

}  // namespace platform
