// One engine pass of a song with all 35 tracks loaded: idle (nothing due) and busy (16 loops
// sounding, events due in every pass); and the question of when the next pass is due. The sound
// system is a stand-in that takes every start and stop, so the figures are the engine's and the
// synth's own.

#include <benchmark/benchmark.h>

#include <memory>

#include "document/Sample.h"
#include "midi/MidiStatus.h"
#include "song/Song.h"
#include "tests/support/FakeSoundSystem.h"
#include "tests/support/SongBuilder.h"

namespace {

constexpr std::uint32_t kPoolSize = 4 << 20;

// Alternating note-ons and note-offs one tick apart, looped every `count` ticks.
void DenseNotes(CTrack& track, std::uint32_t count, std::uint8_t channel) {
  track.midiData.BeginWrite(0, 1, kDivision);
  for (std::uint32_t t = 0; t < count; ++t) {
    const std::uint8_t key = static_cast<std::uint8_t>(60 + (t / 2) % 12);
    const std::uint8_t message[3] = {midi::Status(t % 2 ? midi::kNoteOff : midi::kNoteOn, channel),
                                     key, 100};
    track.midiData.AddMessage(t, message);
  }
  track.midiData.EndWrite();
  track.loopLength = count;
}

class EnginePass : public benchmark::Fixture {
 public:
  void SetUp(benchmark::State&) override {
    songPool.ReserveMemoryPool(kPoolSize);
    song.reset(new CSong);
    testing_support::BuildSong(*song, 4410);
    // What loading does to samples: check them, time them and map them.
    for (std::size_t i = 0; i < song->samples.GetSize(); ++i) {
      auto* sample = static_cast<CSample*>(song->samples.GetAt(i));
      if (sample->CheckPlayable(song->samples)) sample->ComputeDuration(song->tempo, kDivision, 1);
    }
    song->synth.RegisterSamples(song->samples);
    song->synth.UseSoundSystem(sound);
    song->Attach(clock, view, keys);
    song->InitSound(0, "drivers\\", 2);
  }
  void TearDown(benchmark::State&) override {
    song.reset();
    songPool.ReleaseMemoryPool();
    CGraphic::KeepBitmaps(false);
  }

  void Start() { song->StartPerformance(); }

  testing_support::FakeSoundSystem sound;
  platform::ManualClock clock;
  NoSongView view;
  ProgramKeys keys;
  std::unique_ptr<CSong> song;
};

BENCHMARK_F(EnginePass, Idle)(benchmark::State& state) {
  Start();
  clock.now = 50;  // between the song's events: nothing is due
  for (auto _ : state) song->HandleEvent(SongEvent::kTick, KeyDirection::kNone);
}

BENCHMARK_F(EnginePass, Busy)(benchmark::State& state) {
  for (int n = 0; n < kLoops; ++n) {
    DenseNotes(song->directionTracks[n], 4800, 0);
    song->directionTracks[n].midiChan = 2;  // the channel the song's samples play on
    song->directionTracks[n].trackType = TrackType::kPlainLoop;
    song->directionTracks[n].companionMode = CompanionMode::kNoCompanion;
  }
  DenseNotes(song->songTrack, 48000, 9);
  Start();
  for (CDirectionTrack& loop : song->directionTracks) {
    loop.playState = PlayState::playing;
    loop.latched = 1;
  }
  std::int64_t messages = 0;
  for (auto _ : state) {
    clock.now += 1;
    const std::size_t before = sound.starts.size() + sound.stops.size();
    song->HandleEvent(SongEvent::kTick, KeyDirection::kNone);
    messages += static_cast<std::int64_t>(sound.starts.size() + sound.stops.size() - before);
    if (sound.starts.size() > 100000) {
      state.PauseTiming();
      sound.starts.clear();
      sound.stops.clear();
      state.ResumeTiming();
    }
  }
  state.counters["notes_per_pass"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kAvgIterations);
}

// What the main loop asks after every pass: when the next one is due.
BENCHMARK_F(EnginePass, NextPassDue)(benchmark::State& state) {
  Start();
  clock.now = 50;
  for (auto _ : state) benchmark::DoNotOptimize(song->NextPassNs());
}

}  // namespace

BENCHMARK_MAIN();
