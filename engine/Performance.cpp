#include "engine/Performance.h"

#include <algorithm>
#include <cmath>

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
  segmentTick = 0;
  startTime = 0;
  startNs = 0;
  following_ = false;
  startBeat_ = 0.0;
  lastTick_ = 0;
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

std::uint32_t Performance::TickAt(std::uint32_t nowMs, std::int64_t nowNs) const {
  if (following_) {
    // A hair over, so that a tick due at exactly now is not lost to rounding.
    constexpr double kRounding = 1e-6;
    const double tick =
        timelineTick_ + static_cast<double>(nowNs - timelineNs_) * ticksPerNs_ + kRounding;
    if (tick >= static_cast<double>(lastTick_) + 1.0) {
      lastTick_ = tick < 4294967295.0 ? static_cast<std::uint32_t>(tick) : 0xFFFFFFFF;
    }
    return lastTick_;
  }
  // In 64 bits: a 32-bit product wraps after about five hours of one performance.
  const std::uint64_t elapsed = static_cast<std::uint32_t>(nowMs - startTime);
  return segmentTick + static_cast<std::uint32_t>((elapsed * tickRate) >> 8);
}

std::int64_t Performance::DueNs(std::uint32_t tick) const {
  if (following_) {
    return timelineNs_ + std::llround((static_cast<double>(tick) - timelineTick_) / ticksPerNs_);
  }
  // The clock's piece reaches tick t after (t - its first tick) x 256 / rate milliseconds.
  if (tickRate == 0) return startNs;
  if (tick < segmentTick) {
    return startNs - static_cast<std::int64_t>(
                         (std::uint64_t{segmentTick - tick} * 256000000 + tickRate / 2) / tickRate);
  }
  return startNs + static_cast<std::int64_t>(
                       (std::uint64_t{tick - segmentTick} * 256000000 + tickRate / 2) / tickRate);
}

std::int64_t Performance::ReachesNs(std::uint32_t tick) const {
  if (following_) return DueNs(tick);
  // The first whole millisecond at which the clock has reached the tick.
  const std::uint64_t ticks = tick > segmentTick ? tick - segmentTick : 0;
  const std::uint64_t ms = (ticks * 256 + tickRate - 1) / tickRate;
  return startNs + static_cast<std::int64_t>(ms) * 1000000;
}

void Performance::ChangeRate(const Clock& clock, std::uint32_t tick, std::uint32_t nowMs) {
  segmentTick = tick;
  startTime = nowMs;
  startNs = std::int64_t{nowMs} * 1000000;
  tickPeriod = clock.tickPeriod;
  tickRate = clock.tickRate;
}

void Performance::Follow(const platform::BeatTimeline& timeline, double startBeat,
                         std::int64_t latencyNs, std::uint32_t ticksPerBeat) {
  if (!following_) lastTick_ = 0;
  following_ = true;
  startBeat_ = startBeat;
  // The timeline's own point, so that nothing is carried far from where it was read.
  timelineTick_ = (timeline.originBeat - startBeat) * ticksPerBeat;
  timelineNs_ = timeline.originNs - latencyNs;
  ticksPerNs_ = timeline.tempo * ticksPerBeat / platform::BeatTimeline::kNsPerMinute;
}

void Performance::Unfollow(const Clock& clock, std::uint32_t tick, std::uint32_t nowMs) {
  following_ = false;
  ChangeRate(clock, tick, nowMs);
}
