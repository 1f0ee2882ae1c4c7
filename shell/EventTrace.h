#pragma once

#include <cstdint>
#include <cstdio>

#include "document/SongShape.h"
#include "engine/SongView.h"
#include "platform/Clock.h"

// The song's events as JSON lines, for checking a run of the program from outside: every event
// handled, every change of a loop's play state, and the end of each performance. Everything
// is passed on to the screen it stands in front of.
class EventTrace final : public SongView {
 public:
  // Writes to `out`, which it closes at the end.
  EventTrace(std::FILE* out, SongView& screen, platform::Clock& clock);
  ~EventTrace() override { std::fclose(out_); }
  EventTrace(const EventTrace&) = delete;
  EventTrace& operator=(const EventTrace&) = delete;

  void TakeDisplayState(const std::int16_t (&state)[kDisplayValues]) override;
  void ShowBeat(std::uint32_t samplesPlaying, std::uint32_t beatTick, std::uint32_t ms) override {
    screen_.ShowBeat(samplesPlaying, beatTick, ms);
  }
  void LightPlay() override { screen_.LightPlay(); }
  void LightRecord() override { screen_.LightRecord(); }
  void ForgetIndicators() override;
  void ToggleBackground() override { screen_.ToggleBackground(); }
  void EventHandled(std::int16_t code, std::int16_t direction, std::uint32_t tick) override;
  // The shell started a performance.
  void Started();

 private:
  std::uint64_t Ms() { return static_cast<std::uint64_t>(clock_.Nanoseconds() / 1000000); }

  std::FILE* out_;
  SongView& screen_;
  platform::Clock& clock_;
  std::int16_t loops_[kLoops];  // the play states last written
};
