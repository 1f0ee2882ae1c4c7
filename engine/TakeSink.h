#pragma once

#include <cstdint>

// Where a recording goes besides the record track while it is made: a take kept on disk. The
// event handler's thread calls every member, in the order of the performance; none may block
// or allocate, as they run on the key path.
class TakeSink {
 public:
  virtual ~TakeSink() = default;
  // A recording starts at tick 0 with `ppq` ticks per quarter note and bars of `barTicks`.
  virtual void TakeBegin(std::int16_t ppq, std::uint32_t barTicks) = 0;
  // One recorded message at `tick`.
  virtual void TakeEvent(std::uint32_t tick, const std::uint8_t bytes[3]) = 0;
  // The performance's clock is at `tick`: every bar line up to it has passed.
  virtual void TakePassed(std::uint32_t tick) = 0;
  // The recording ended; what it holds is the new mix.
  virtual void TakeEnd() = 0;
};
