#pragma once

#include <cstdint>

#include "audio/Synth.h"
#include "document/MidiDelay.h"
#include "engine/BreakTrack.h"
#include "engine/DirectionTrack.h"
#include "engine/MixSlot.h"
#include "engine/Performance.h"
#include "engine/ProgramKeys.h"
#include "engine/SongEvents.h"
#include "engine/SongView.h"
#include "engine/Track.h"
#include "platform/Clock.h"

// The parts of a song that a performance plays on, all owned by the song. The rules read the
// song's settings anew at every event, so what a load puts there counts.
struct PerformanceStage {
  CTrack& songTrack;
  CBreakTrack& breakTrack;
  CDirectionTrack (&directionTracks)[::kLoops];
  CTrack (&companionTracks)[::kLoops];
  CMidiDelay& effectSettings;
  CSynth& synth;
  MixSlot& mix;
  Performance& performance;
  std::uint32_t& running;  // the song's own flag: the song screen reads it too
  const std::uint32_t& songTrackDry;
  const float& gainStep;
  const std::uint32_t& division;
};

// The rules of a performance: what each key does to the loops, latch, break, bank and pitch
// shift, its recording into the mix, the engine pass that plays every track's due events into
// the synth, the clock's tick and the end of the performance. Called on the program's one
// thread (or the one thread of an offline run).
class PerformanceRules : private PerformanceStage {
 public:
  explicit PerformanceRules(const PerformanceStage& stage);

  // The clock the performance follows, the screen it reports to and the program's key state.
  // Until attached: the system's clock, no screen and a key state of the song's own.
  void Attach(platform::Clock& clock, SongView& view, ProgramKeys& keys) {
    clock_ = &clock;
    view_ = &view;
    keys_ = &keys;
  }

  // The performance begins: the mix prepared, the play light on, the clock started at this
  // millisecond, and the song running.
  void Start();
  // One event: the state changes it makes, its recording into the mix, then one engine pass.
  // Ignored while no performance runs.
  void HandleEvent(std::int16_t code, std::int16_t direction);
  // The tick the clock shows now.
  std::uint32_t CurrentTick() const;
  // When the next engine pass is needed, in nanoseconds of the clock; kNoPass when none is.
  static constexpr std::int64_t kNoPass = INT64_MAX;
  std::int64_t NextPassNs() const;
  // The indicator block from the loops, the tracks and the flags.
  void UpdateDisplayState();

 private:
  void LoopPressed(int n);
  void LoopReleased(int n);
  void LatchPressed();
  void BreakPressed();
  void BreakReleased();
  void PitchPressed();
  void PitchReleased();
  void BankPressed();
  void BankReleased();
  void BankSwap();
  void Act(std::int16_t code, std::int16_t direction);
  // One key event, typed or played back, after the pass of its tick: shown, recorded when
  // recording, acted on, and followed by its own pass, whose messages are due at `dueNs`.
  void KeyEvent(std::int16_t code, std::int16_t direction, std::uint32_t tick, std::int64_t dueNs);
  // The mix's messages due at `tick`, each as its own key event.
  void ReplayMix(std::uint32_t tick);
  void Record(std::int16_t code, std::int16_t direction, std::uint32_t tick);
  // Every track's due messages to the synth; ends the performance when the song track ended
  // or the stop key came.
  void EnginePass(std::uint32_t tick);
  PlayResult PlayTrack(std::uint32_t tick, CTrack& track);
  void PlayLoop(std::uint32_t tick, int n);
  void SendToSynth(const PassBuffer& messages, std::uint32_t tick);
  void Stop();

  static constexpr int kLoops = ::kLoops;

  platform::Clock* clock_;
  SongView* view_;
  ProgramKeys ownKeys_;
  ProgramKeys* keys_ = &ownKeys_;
};
