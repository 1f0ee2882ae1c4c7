#include "engine/Performance.h"

#include <algorithm>

#include "midi/MidiStatus.h"

Performance::Performance() {
  recordEvent.SetStatus(midi::kNoteOn);
  recordEvent.SetData1(0);
  recordEvent.SetData2(64);
  recordEvent.SetLength(3);
}

void Performance::Reset() {
  std::fill(std::begin(keyHeld), std::end(keyHeld), false);
  std::fill(std::begin(savedLatches), std::end(savedLatches), false);
  std::fill(std::begin(displayState), std::end(displayState), std::int16_t{0});
  currentLoop = -1;
  startTime = 0;
  startNs = 0;
  passNs = 0;
  tickPeriod = 0.0f;
  tickRate = 0;
  noteOnThisPass = false;
  latchHeld = breakHeld = breakLatched = bankHeld = bankLatched = pitchLatched = false;
  stopRequested = false;
}

Performance::Clock Performance::ClockFor(float tempo, std::uint16_t ticksPerBeat) {
  // At 120 beats per minute and 480 ticks per beat the rate is 245 (0.957 ticks per
  // millisecond).
  const float tickPeriod = 60000.0f / (static_cast<float>(ticksPerBeat) * tempo);
  const float rate = 1.0f / tickPeriod * 256.0f;
  // A tempo or division that gives no usable rate keeps the song at its start.
  return {tickPeriod, rate >= 0.0f && rate < 4294967296.0f ? static_cast<std::uint32_t>(rate) : 0};
}

std::int64_t Performance::DueNs(std::uint32_t tick) const {
  // The clock reaches tick t after t x 256 / rate milliseconds.
  if (tickRate == 0) return startNs;
  return startNs +
         static_cast<std::int64_t>((std::uint64_t{tick} * 256000000 + tickRate / 2) / tickRate);
}
