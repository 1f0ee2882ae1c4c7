#pragma once

#include <cstdint>

// What the performance tells the song screen. The screen redraws only what changed.
class SongView {
 public:
  // The indicator block: slots 0 to 15 hold each loop's play state, or kLoopLatched while the
  // loop is latched and its key is up; then the slots below.
  static constexpr int kSongTrackSlot = 16;   // the song track's play state
  static constexpr int kBreakTrackSlot = 17;  // the break track's play state
  static constexpr int kPitchSlot = 18;       // 1 while the pitch shift is held or latched
  static constexpr int kBankSlot = 19;        // 1 while the bank key is held or latched
  static constexpr int kBreakSlot = 20;       // 1 while the break key is held or latched
  static constexpr int kLatchSlot = 21;       // 1 while the latch key is held
  static constexpr int kDisplayValues = kLatchSlot + 1;
  static constexpr std::int16_t kLoopLatched = 2;

  virtual ~SongView() = default;
  // The indicator block after each event that is not a tick.
  virtual void TakeDisplayState(const std::int16_t (&state)[kDisplayValues]) = 0;
  // After each pass: the samples sounding and the tick within the beat when a note started in
  // the pass, else 0 and 0; and the clock's millisecond.
  virtual void ShowBeat(std::uint32_t samplesPlaying, std::uint32_t beatTick, std::uint32_t ms) = 0;
  virtual void LightPlay() = 0;
  virtual void LightRecord() = 0;
  // The performance ended: forget the drawn indicators and redraw from the main background.
  virtual void ForgetIndicators() = 0;
  // Switch between the main and the alternate background.
  virtual void ToggleBackground() = 0;
  // Every event other than the tick, typed or played back from the mix, before it acts.
  virtual void EventHandled(std::int16_t /*code*/, std::int16_t /*direction*/,
                            std::uint32_t /*tick*/) {}
};

// A screen that shows nothing: the song without a window (tests, offline rendering).
class NoSongView final : public SongView {
 public:
  void TakeDisplayState(const std::int16_t (&)[kDisplayValues]) override {}
  void ShowBeat(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void LightPlay() override {}
  void LightRecord() override {}
  void ForgetIndicators() override {}
  void ToggleBackground() override {}
};
