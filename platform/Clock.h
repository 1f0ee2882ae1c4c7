#pragma once

#include <cstdint>

namespace platform {

// The clock the performance follows: whole milliseconds for the engine, and the same time in
// nanoseconds for placing sounds on it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint32_t Milliseconds() = 0;
  // The same time line: Milliseconds() is this divided by a million, in 32 bits.
  virtual std::int64_t Nanoseconds() = 0;
};

// The system's monotonic clock (CLOCK_MONOTONIC), the one the sound library's device driver
// places sounds on.
Clock& SystemClock();

// A clock that moves only when told: tests and offline rendering.
class ManualClock final : public Clock {
 public:
  std::uint32_t Milliseconds() override { return now; }
  std::int64_t Nanoseconds() override { return std::int64_t{now} * 1000000; }
  void Advance(std::uint32_t ms) { now += ms; }
  std::uint32_t now = 0;
};

}  // namespace platform
