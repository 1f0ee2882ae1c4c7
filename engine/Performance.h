#pragma once

#include <cstdint>

#include "document/SongShape.h"
#include "engine/SongView.h"
#include "engine/Track.h"
#include "midi/MidiEvent.h"
#include "platform/LinkSession.h"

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

  // The clock is piecewise: the ticks reached at the last tempo change plus the whole
  // milliseconds since then at the rate set then, so that a tempo change keeps the tick count
  // continuous. Without a change its one piece starts with the performance. While it follows
  // a shared timeline its ticks are that timeline's beats instead, counted from the bar line
  // of tick 0.
  // The tick at `nowMs` (`nowNs` on the same clock, read only when following).
  std::uint32_t TickAt(std::uint32_t nowMs, std::int64_t nowNs) const;
  // The time tick `tick` is due at, in nanoseconds of the performance's clock. Without a rate
  // (and without a shared timeline) no tick is ever due.
  std::int64_t DueNs(std::uint32_t tick) const;
  // The first time a pass finds the clock at `tick` or beyond: a whole millisecond on the
  // performance's own clock, the tick's due time on a shared one.
  std::int64_t ReachesNs(std::uint32_t tick) const;
  // Whether the clock moves at all.
  bool Moves() const { return following_ || tickRate != 0; }
  // A new piece from `tick` at `nowMs` on, at `clock`'s rate.
  void ChangeRate(const Clock& clock, std::uint32_t tick, std::uint32_t nowMs);
  // Follows `timeline` from now on: tick 0 on the beat `startBeat`, which sounds `latencyNs`
  // after its due time. The tick count never goes back, so a timeline that moved back holds
  // the clock until it is past the last tick again.
  void Follow(const platform::BeatTimeline& timeline, double startBeat, std::int64_t latencyNs,
              std::uint32_t ticksPerBeat);
  bool Following() const { return following_; }
  // The beat of tick 0 while following.
  double StartBeat() const { return startBeat_; }
  // Stops following: the clock goes on from `tick` at `nowMs` at `clock`'s rate.
  void Unfollow(const Clock& clock, std::uint32_t tick, std::uint32_t nowMs);
  // While following, before the due time of tick 0: no pass is made yet.
  bool BeforeStart(std::int64_t nowNs) const { return following_ && nowNs < DueNs(0); }
  bool BreakActive() const { return breakHeld || breakLatched; }

  CTrack captureTracks[kLoops];
  bool keyHeld[kLoops] = {};
  std::int16_t currentLoop = -1;
  // The start of the clock's current piece: its tick, its millisecond and the same in
  // nanoseconds, whole.
  std::uint32_t segmentTick = 0;
  std::uint32_t startTime = 0;
  std::int64_t startNs = 0;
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

 private:
  // The shared timeline followed: tick `timelineTick_` is due at `timelineNs_`, and ticks
  // come `ticksPerNs_` a nanosecond.
  bool following_ = false;
  double startBeat_ = 0.0;
  double timelineTick_ = 0.0;
  std::int64_t timelineNs_ = 0;
  double ticksPerNs_ = 0.0;
  mutable std::uint32_t lastTick_ = 0;  // the clock never goes back while following
};
