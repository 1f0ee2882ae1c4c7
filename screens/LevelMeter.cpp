#include "screens/LevelMeter.h"

#include <algorithm>
#include <cmath>

int LevelMeter::Take(std::uint32_t activity, std::uint32_t beatPosition, std::uint32_t now) {
  const std::uint32_t elapsed = now - ms;
  ms = now;
  const auto sounding = static_cast<std::uint16_t>(activity);
  int lit = sounding == 0    ? 0
            : sounding <= 6  ? 6
            : sounding <= 10 ? 7
            : sounding <= 13 ? 8
            : sounding <= 16 ? 9
                             : 10;
  if (lit == 0) {
    // Between notes the meter falls away, by the decay for every millisecond: the same speed
    // however often the passes come.
    level *= std::pow(decay, static_cast<double>(elapsed));
    // The decay comes from the song file: one above 1, or not a number, must not carry the
    // level past what the lamps show.
    const double rounded = level + 0.5;
    return rounded >= kLamps ? kLamps : rounded > 0.0 ? static_cast<int>(rounded) : 0;
  }
  // Notes on the beat flash higher.
  const auto position = static_cast<std::int32_t>(beatPosition);
  if (position > std::int32_t{beatLength} - std::int32_t{beatWindow} ||
      position < std::int32_t{beatWindow}) {
    lit = std::min(lit + 2, kLamps);
  }
  level = lit;
  return lit;
}

int LevelMeter::Lit() const {
  int lit = 0;
  while (lit < kLamps && lamp[lit]) ++lit;
  return lit;
}

std::int64_t LevelMeter::FallsInMs() const {
  const int lit = Lit();
  if (lit == 0) return -1;
  if (!(decay < 1.0)) return -1;                   // holds (or is not a number): nothing falls
  if (!(decay > 0.0) || !(level > 0.0)) return 1;  // out within a millisecond
  // The top lamp goes out when the level falls below lit - 0.5.
  const double after = std::log((lit - 0.5) / level) / std::log(decay);
  return after <= 1.0 ? 1 : static_cast<std::int64_t>(std::ceil(std::min(after, 1e9)));
}

void LevelMeter::Clear() {
  for (std::uint32_t& on : lamp) on = 0;
  level = 0.0;
}
