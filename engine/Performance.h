#pragma once

#include <cstdint>

#include "document/SongShape.h"
#include "engine/SongView.h"
#include "engine/Track.h"
#include "midi/MidiEvent.h"

// What one performance of a song knows beyond the song itself: the keys held, the latch,
// break, bank and pitch-shift flags, the clock's start and rate, the indicator block and the
// capture tracks of the phrase loops. It starts afresh at every start of the song. (What the
// keys leave for the whole program is ProgramKeys, beside the rules.)
class Performance {
 public:
  Performance();

  // The clock for `tempo` beats per minute at `ticksPerBeat` ticks a beat: milliseconds per
  // tick, and ticks per millisecond times 256, each in single precision. A rate of 0 is a
  // clock that never moves.
  struct Clock {
    float tickPeriod;
    std::uint32_t tickRate;
  };
  static Clock ClockFor(float tempo, std::uint16_t ticksPerBeat);

  // Every key up, every flag off, no loop current; the capture tracks keep their buffers
  // (the song's start prepares them).
  void Reset();

  bool BankActive() const { return bankHeld || bankLatched; }
  // The time tick `tick` is due at, in nanoseconds of the performance's clock: the start plus
  // the tick times the period the clock's rate gives. Without a rate no tick is ever due.
  std::int64_t DueNs(std::uint32_t tick) const;
  bool BreakActive() const { return breakHeld || breakLatched; }

  CTrack captureTracks[kLoops];
  bool keyHeld[kLoops] = {};
  std::int16_t currentLoop = -1;
  std::uint32_t startTime = 0;
  std::int64_t startNs = 0;  // startTime in nanoseconds, whole
  // When the messages due at the current pass's own tick are due: at once (a key's pass, the
  // sound system's kDueNow), or at that tick's due time.
  std::int64_t passNs = 0;
  float tickPeriod = 0.0f;
  std::uint32_t tickRate = 0;
  std::int16_t displayState[SongView::kDisplayValues] = {};
  bool savedLatches[kLoops] = {};  // each loop's latch when the break began
  CMidiEvent recordEvent;
  bool noteOnThisPass = false;
  bool latchHeld = false;
  bool breakHeld = false, breakLatched = false;
  bool bankHeld = false, bankLatched = false;
  bool pitchLatched = false;  // the held flag is the effect settings' pitchHeld
  bool stopRequested = false;
};
