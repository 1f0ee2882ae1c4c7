#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

#include "audio/Synth.h"
#include "engine/SongView.h"
#include "platform/Clock.h"
#include "song/Song.h"
#include "tests/support/FakeSoundSystem.h"
#include "tests/support/SongPoolFixture.h"

// Loop types and companion modes in test traces, by their stored values.
inline std::ostream& operator<<(std::ostream& out, TrackType type) {
  return out << "type " << Stored(type);
}
inline std::ostream& operator<<(std::ostream& out, CompanionMode mode) {
  return out << "mode " << Stored(mode);
}

namespace engine_testing {

// One note message as it reached the synth.
struct Note {
  std::uint32_t tick;
  bool on;
  int channel;
  int key;
  int velocity;
  bool operator==(const Note&) const = default;
};

inline void PrintTo(const Note& note, std::ostream* out) {
  *out << "{" << note.tick << (note.on ? " on" : " off") << " ch" << note.channel << " key "
       << note.key << " vel " << note.velocity << "}";
}

// Loops in these tests play on channel 2 unless they say otherwise.
constexpr int kLoopChannel = 2;

inline Note On(std::uint32_t tick, int key, int velocity = 100, int channel = kLoopChannel) {
  return {tick, true, channel, key, velocity};
}
inline Note Off(std::uint32_t tick, int key, int velocity = 64, int channel = kLoopChannel) {
  return {tick, false, channel, key, velocity};
}

// Records every note with the synth's pitch shift and volume scale at that moment.
class NoteRecorder final : public NoteObserver {
 public:
  explicit NoteRecorder(const CSynth* synth = nullptr) : synth_(synth) {}
  void Watch(const CSynth* synth) { synth_ = synth; }

  void NoteOn(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity,
              std::uint32_t time) override {
    Add({time, true, channel, key, velocity});
  }
  void NoteOff(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity,
               std::uint32_t time) override {
    Add({time, false, channel, key, velocity});
  }
  // The notes on one channel only.
  std::vector<Note> OnChannel(int channel) const {
    std::vector<Note> result;
    for (const Note& note : notes) {
      if (note.channel == channel) result.push_back(note);
    }
    return result;
  }

  std::vector<Note> notes;
  std::vector<int> shifts;
  std::vector<float> volumes;

 private:
  void Add(const Note& note) {
    notes.push_back(note);
    shifts.push_back(synth_ ? synth_->pitchShift : 0);
    volumes.push_back(synth_ ? synth_->volumeScale : 1.0f);
  }
  const CSynth* synth_;
};

// A song screen that remembers what it was told.
class RecordingView final : public SongView {
 public:
  using State = std::array<std::int16_t, kDisplayValues>;
  void TakeDisplayState(const std::int16_t (&state)[kDisplayValues]) override {
    State copy;
    for (int i = 0; i < kDisplayValues; ++i) copy[i] = state[i];
    states.push_back(copy);
  }
  void ShowBeat(std::uint32_t samplesPlaying, std::uint32_t beatTick, std::uint32_t) override {
    beats.emplace_back(samplesPlaying, beatTick);
  }
  void LightPlay() override { ++plays; }
  void LightRecord() override { ++records; }
  void ForgetIndicators() override { ++forgets; }
  void ToggleBackground() override { ++toggles; }
  void EventHandled(std::int16_t code, std::int16_t direction, std::uint32_t tick) override {
    handled.push_back({code, direction, tick});
  }

  struct Handled {
    std::int16_t code, direction;
    std::uint32_t tick;
    bool operator==(const Handled&) const = default;
  };
  std::vector<State> states;
  std::vector<Handled> handled;  // every event other than the tick, before it acted
  std::vector<std::pair<std::uint32_t, std::uint32_t>> beats;
  int plays = 0, records = 0, forgets = 0, toggles = 0;
};

struct Event {
  std::uint32_t time;
  std::uint8_t status, data1, data2;
};

// Replaces `data` with the given events (in time order) at 480 ticks per quarter note.
inline void Write(CMemMidiFile& data, std::initializer_list<Event> events) {
  data.BeginWrite(0, 1, 480);
  for (const Event& event : events) {
    const std::uint8_t bytes[3] = {event.status, event.data1, event.data2};
    data.AddMessage(event.time, bytes);
  }
  data.EndWrite();
}

// Notes of `key`, `key` + 1, ... on `channel`: one every `spacing` ticks from `first`, each
// `length` ticks long.
inline void WriteRow(CMemMidiFile& data, int count, int key, std::uint32_t first = 0,
                     std::uint32_t spacing = 240, std::uint32_t length = 100,
                     int channel = kLoopChannel) {
  data.BeginWrite(0, 1, 480);
  for (int i = 0; i < count; ++i) {
    const std::uint32_t at = first + static_cast<std::uint32_t>(i) * spacing;
    const std::uint8_t on[3] = {static_cast<std::uint8_t>(0x90 | channel),
                                static_cast<std::uint8_t>(key + i), 100};
    const std::uint8_t off[3] = {static_cast<std::uint8_t>(0x80 | channel),
                                 static_cast<std::uint8_t>(key + i), 64};
    data.AddMessage(at, on);
    data.AddMessage(at + length, off);
  }
  data.EndWrite();
}

// A song in the pool driven by a manual clock, without sound. Its song track holds a single
// controller message far ahead, so that it neither ends nor sounds during a test.
class PerformanceTest : public SongPoolTest {
 protected:
  std::uint32_t PoolSize() const override { return 8 << 20; }

  void SetUp() override {
    SongPoolTest::SetUp();
    NewSong();
  }
  // A fresh song in place of the last one, on the same clock, screen, sound and keys.
  void NewSong() {
    delete song;
    song = new CSong;
    ASSERT_NE(song, nullptr);
    song->synth.UseSoundSystem(sound);
    recorder.Watch(&song->synth);
    song->synth.SetObserver(&recorder);
    song->Attach(clock, view, keys);
    Write(song->songTrack.midiData, {{1000000, 0xB0, 7, 100}});
    song->songTrack.loops = 0;
  }
  void TearDown() override {
    delete song;
    SongPoolTest::TearDown();
  }

  // Loop `n` with the given type and companion mode, on kLoopChannel, repeating every 3840
  // ticks.
  CDirectionTrack& Loop(int n, TrackType type = TrackType::kPlainLoop,
                        CompanionMode mode = CompanionMode::kNoCompanion) {
    CDirectionTrack& loop = song->directionTracks[n];
    loop.trackType = type;
    loop.companionMode = mode;
    loop.midiChan = kLoopChannel;
    loop.loopLength = 3840;
    return loop;
  }

  // The first millisecond at which the song clock shows `tick` (120 bpm, 480 ppq).
  static std::uint32_t MsFor(std::uint32_t tick) {
    return static_cast<std::uint32_t>((std::uint64_t{tick} * 256 + 244) / 245);
  }

  // Opens the (fake) sound, starts the performance at 0 ms and runs the passes of tick 0.
  void Start() {
    clock.now = 0;
    ASSERT_EQ(song->InitSound(0, "drivers\\", 2), 0);
    song->StartPerformance();
    ASSERT_EQ(song->performance.tickRate, 245u);
    now = 0;
    for (int p = 0; p < passesPerTick; ++p)
      song->HandleEvent(SongEvent::kTick, KeyDirection::kNone);
  }
  // Tick passes for every tick after the last one run, up to `tick`: several passes per tick,
  // as the idle loop runs far more often than the clock moves.
  void Run(std::uint32_t tick) {
    for (std::uint32_t t = now + 1; t <= tick; ++t) {
      clock.now = MsFor(t);
      for (int p = 0; p < passesPerTick; ++p)
        song->HandleEvent(SongEvent::kTick, KeyDirection::kNone);
    }
    if (tick > now) now = tick;
  }
  // A key event at `tick`, after the passes before it and followed by the tick passes of
  // `tick`.
  void Key(std::int16_t code, std::int16_t direction, std::uint32_t tick) {
    if (tick > 0) Run(tick - 1);
    clock.now = MsFor(tick);
    song->HandleEvent(code, direction);
    for (int p = 0; p < passesPerTick; ++p)
      song->HandleEvent(SongEvent::kTick, KeyDirection::kNone);
    now = tick;
  }
  void Press(std::int16_t code, std::uint32_t tick) { Key(code, KeyDirection::kDown, tick); }
  void Release(std::int16_t code, std::uint32_t tick) { Key(code, KeyDirection::kUp, tick); }
  // The indicator block the screen got last: the state right after the last key logic.
  const RecordingView::State& Shown() const { return view.states.back(); }

  platform::ManualClock clock;
  RecordingView view;
  ProgramKeys keys;  // fresh for every test, as for every run of the program
  testing_support::FakeSoundSystem sound;
  NoteRecorder recorder;
  CSong* song = nullptr;
  std::uint32_t now = 0;
  int passesPerTick = 2;
};

}  // namespace engine_testing
