/*
 * Tests the song's live performance on the PerformanceTest fixture, driven by a settable
 * millisecond clock (clock.now) and helpers such as Start, Press, Key, Run, WriteRow and Loop.
 * Each test prepares tracks, flags or the mix slot on the fixture's song, calls StartPerformance
 * directly or through Start, then moves the clock and checks the tick arithmetic, the state flags,
 * the sound and view counters and the notes the recorder saw. CountedTrack lets the mix tests see
 * whether the song deleted a replaced mix.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "song/Song.h"
#include "tests/engine/EngineTesting.h"

namespace {

using namespace engine_testing;

// A mix whose deletion can be seen.
class CountedTrack : public CTrack {
 public:
  // Counts every destruction in one static shared by all instances, so a test resets it to 0
  // before each case and reads it after the song should have deleted the track.
  ~CountedTrack() override { ++destroyed; }
  static inline int destroyed = 0;
};

using SongRuntimeTest = PerformanceTest;

// tickRate is ticks per millisecond in 256ths: 245/256 is about 0.957. After 1000 ms, 1000 × 245 =
// 245000, and 245000 >> 8 = 957.
TEST_F(SongRuntimeTest, ClockTicksAt245Per256MillisecondsWithoutWrapping) {
  clock.now = 5000;
  ASSERT_EQ(song->InitSound(0, "drivers\\", 2), 0);
  song->StartPerformance();
  EXPECT_EQ(song->performance.tickRate, 245u) << "0.957 ticks per millisecond, not 0.96";
  EXPECT_EQ(song->CurrentTick(), 0u);
  clock.now = 5000 + 1000;
  EXPECT_EQ(song->CurrentTick(), 957u);
  // 18,000,000 ms × 245 = 4,410,000,000, which is above 2^32, and divided by 256 gives 17,226,562.
  // So CurrentTick must form the product in more than 32 bits.
  clock.now = 5000 + 5u * 3600 * 1000;  // five hours: the 32-bit product would have wrapped
  EXPECT_EQ(song->CurrentTick(), 17226562u);
  // One millisecond before the start, the unsigned elapsed time wraps to 0xFFFFFFFF, and the
  // expected tick is that value scaled the same way.
  clock.now = 5000 - 1;  // the millisecond clock itself wraps after 49 days
  EXPECT_EQ(song->CurrentTick(),
            static_cast<std::uint32_t>((std::uint64_t{0xFFFFFFFF} * 245) >> 8));

  // At 60 beats per minute and 96 ticks per beat there are 5760 ticks a minute, or 0.096 per
  // millisecond. That is 24.576 in 256ths, and the rate keeps the truncated 24.
  song->tempo = 60.0f;
  song->songTrack.midiData.SetPpq(96);
  song->StartPerformance();
  EXPECT_EQ(song->performance.tickRate, 24u) << "0.096 ticks per millisecond, truncated";
}

TEST_F(SongRuntimeTest, AClockBeyondTheEndOfDataMarkDoesNotStallThePass) {
  WriteRow(song->songTrack.midiData, 4, 36, 0, 240, 100, 9);
  song->songTrack.loops = 1;
  song->songTrack.loopLength = 960;
  WriteRow(Loop(0).midiData, 4, 60);
  Start();
  Press(0, 10);
  // 144,000,000 ms × 245 / 256 = 137,812,500 ticks, above 0x7FFFFFF (134,217,727). The two passes
  // at this clock must leave the performance running and sound notes.
  clock.now = 40u * 3600 * 1000;  // about 137.8 million ticks, past 0x7FFFFFF
  song->HandleEvent(SongEvent::kTick, KeyDirection::kNone);
  song->HandleEvent(SongEvent::kTick, KeyDirection::kNone);
  EXPECT_EQ(song->running, 1u);
  EXPECT_FALSE(recorder.notes.empty());
}

TEST_F(SongRuntimeTest, VoiceLimitBelowOneBecomes32) {
  struct Case {
    float stored;
    float kept;
    int voices;
  };
  // Every stored limit below 1, including 0 and -0, is rewritten to 32 in the settings. Other
  // limits stay as stored, and the synth takes the whole part: 24.9 gives 24 voices.
  const Case cases[] = {
      {0.5f, 32.0f, 32}, {-3.0f, 32.0f, 32}, {0.0f, 32.0f, 32},  {-0.0f, 32.0f, 32},
      {1.0f, 1.0f, 1},   {24.9f, 24.9f, 24}, {64.0f, 64.0f, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    song->effectSettings.voiceLimit = c.stored;
    song->StartPerformance();
    EXPECT_EQ(song->effectSettings.voiceLimit, c.kept);
    EXPECT_EQ(song->synth.maxVoices, c.voices);
  }
}

// Every flag and latch is first set away from its start state, with track types cycling through n
// % 9 and companion modes through n % 3, so each expectation after the start shows a reset.
TEST_F(SongRuntimeTest, StartPutsEveryTrackAndFlagInItsStartState) {
  for (int n = 0; n < kLoops; ++n) {
    CDirectionTrack& loop = Loop(n, TrackType(n % 9), CompanionMode(n % 3));
    WriteRow(loop.midiData, 2, 60);
    loop.midiChan = static_cast<std::uint8_t>(n);
    loop.velocityOffset = static_cast<std::int16_t>(n);
    loop.ringOnStop = n % 2;
    loop.latched = 1;
    loop.waiting = 1;
    loop.firstCapture = 0;
    song->performance.keyHeld[n] = true;
    song->performance.savedLatches[n] = true;
  }
  song->loopBars = 2;
  song->beatsPerBar = 3;
  song->performance.latchHeld = song->performance.breakLatched = song->performance.bankLatched =
      song->performance.pitchLatched = true;
  song->effectSettings.pitchHeld = 1;
  song->synth.SetPitchShift(5);
  song->performance.stopRequested = true;
  song->performance.currentLoop = 4;

  song->StartPerformance();

  EXPECT_EQ(song->songTrack.playState, PlayState::playing);
  EXPECT_EQ(song->songTrack.chanOverride, 0u);
  // 2880 is loopBars 2 × beatsPerBar 3 × 480 ticks, and the same length is given to every
  // direction track.
  EXPECT_EQ(song->songTrack.loopLength, 2880u);
  EXPECT_EQ(song->breakTrack.playState, PlayState::silent);
  for (int n = 0; n < kLoops; ++n) {
    SCOPED_TRACE(n);
    const CDirectionTrack& loop = song->directionTracks[n];
    EXPECT_EQ(loop.playState, PlayState::silent);
    EXPECT_EQ(loop.latched, 0u);
    EXPECT_EQ(loop.waiting, 0u);
    EXPECT_EQ(loop.firstCapture, 1u);
    EXPECT_EQ(loop.loopIndex, n);
    EXPECT_EQ(loop.loopLength, 2880u);
    const CTrack& companion = song->companionTracks[n];
    // A companion plays from the start only where its mode, n % 3, is not 0.
    EXPECT_EQ(companion.playState, n % 3 ? PlayState::playing : PlayState::silent);
    EXPECT_EQ(companion.midiChan, n);
    EXPECT_EQ(companion.velocityOffset, n);
    EXPECT_EQ(companion.ringOnStop, static_cast<std::uint32_t>(n % 2));
    const CTrack& capture = song->performance.captureTracks[n];
    EXPECT_EQ(capture.playState, PlayState::silent);
    EXPECT_EQ(capture.midiChan, n);
    // Capture tracks loop except for the types at n % 9 of 7 and 8.
    EXPECT_EQ(capture.loops, n % 9 == 7 || n % 9 == 8 ? 0u : 1u);
    EXPECT_FALSE(capture.HasData());
    EXPECT_FALSE(song->performance.keyHeld[n]);
    EXPECT_FALSE(song->performance.savedLatches[n]);
  }
  EXPECT_EQ(song->performance.currentLoop, -1);
  EXPECT_FALSE(song->performance.latchHeld || song->performance.breakLatched ||
               song->performance.bankLatched || song->performance.pitchLatched);
  EXPECT_EQ(song->effectSettings.pitchHeld, 0);
  EXPECT_EQ(song->synth.pitchShift, 0);
  EXPECT_FALSE(song->performance.stopRequested);
  EXPECT_EQ(view.plays, 1);
}

// The playback flag follows whether the mix has any events. An empty slot clears flags that were
// left set.
TEST_F(SongRuntimeTest, OnlyAMixWithEventsPlaysBack) {
  CTrack* mix = new CTrack;
  song->mix.Set(mix, true);
  struct Case {
    const char* what;
    int events;
    bool plays;
  };
  for (const Case& c : {Case{"no events", 0, false}, Case{"one event", 1, true}}) {
    SCOPED_TRACE(c.what);
    mix->midiData.BeginWrite(0, 1, 480);
    const std::uint8_t on[3] = {0x90, 3, 64};
    for (int i = 0; i < c.events; ++i) mix->midiData.AddMessage(0, on);
    mix->midiData.EndWrite();
    song->mix.flags = 0;
    song->StartPerformance();
    EXPECT_EQ((song->mix.flags & MixSlot::kPlayback) != 0, c.plays);
  }
  EXPECT_EQ(mix->playState, PlayState::playing);
  song->mix.Set(nullptr, false);
  song->mix.flags = MixSlot::kPlayback;
  song->StartPerformance();
  EXPECT_EQ(song->mix.flags, 0);
}

// Runs the case once with a mix the song owns and once with one it does not. The second
// performance records into a new track while the old mix stays silent.
TEST_F(SongRuntimeTest, RecordingReplacesTheMixAndDeletesTheOldOneUnlessNotOwned) {
  for (bool owned : {true, false}) {
    SCOPED_TRACE(owned ? "owned" : "not owned");
    CountedTrack::destroyed = 0;
    auto* old = new CountedTrack;
    Write(old->midiData, {{50, 0x90, 1, 64}});
    song->mix.Set(old, owned);
    WriteRow(Loop(1).midiData, 8, 60);
    song->mix.flags = MixSlot::kRecording;
    view.records = 0;
    Start();
    EXPECT_EQ(song->mix.flags, MixSlot::kRecording) << "the old mix does not play";
    ASSERT_NE(song->mix.RecordTrack(), nullptr);
    EXPECT_EQ(view.records, 1);
    EXPECT_EQ(song->mix.modified, 1u);
    Run(100);
    EXPECT_TRUE(recorder.OnChannel(kLoopChannel).empty()) << "loop 1 was not pressed";
    CTrack* recorded = song->mix.RecordTrack();
    Press(0, 120);
    Key(SongEvent::kStop, KeyDirection::kUp, 200);
    EXPECT_EQ(song->running, 0u);
    EXPECT_EQ(song->mix.Track(), recorded);
    EXPECT_TRUE(song->mix.Owned()) << "the recording belongs to the song";
    EXPECT_EQ(song->mix.RecordTrack(), nullptr);
    EXPECT_EQ(song->mix.flags, 0);
    // On stop, the recording replaces the old mix and becomes owned by the song. The old mix is
    // destroyed only in the owned case.
    EXPECT_EQ(CountedTrack::destroyed, owned ? 1 : 0);
    // The song did not delete a mix it did not own, so the test frees it.
    if (!owned) delete old;
    song->mix.Set(nullptr, false);
  }
}

TEST_F(SongRuntimeTest, WithoutRoomForARecordingTheExistingMixPlaysAndIsKept) {
  CTrack* old = new CTrack;
  Write(old->midiData, {{50, 0x90, 1, 64}, {100, 0x80, 1, 64}});
  song->mix.Set(old, true);
  WriteRow(Loop(1).midiData, 8, 60);
  song->mix.flags = MixSlot::kRecording;
  // Takes every byte left in the pool, so the record track cannot be allocated.
  ASSERT_NE(songPool.VAlloc(songPool.BytesLeft()), nullptr);
  Start();
  // Without room to record, the start shows one message and falls back to playing the existing
  // mix. That mix's event at tick 50 presses loop 1, and it stays in the slot, still owned.
  EXPECT_EQ(boxes.shown.size(), 1u) << "the pool says it has no room";
  EXPECT_EQ(song->mix.RecordTrack(), nullptr);
  EXPECT_EQ(song->mix.flags, MixSlot::kPlayback);
  EXPECT_EQ(view.records, 0);
  Run(60);
  EXPECT_EQ(song->directionTracks[1].playState, PlayState::startRequested)
      << "the mix pressed loop 1";
  Key(SongEvent::kStop, KeyDirection::kDown, 120);
  EXPECT_EQ(song->running, 0u);
  EXPECT_EQ(song->mix.Track(), old);
  EXPECT_TRUE(song->mix.Owned());
}

TEST_F(SongRuntimeTest, TheEndOfTheSongTrackStopsThePerformance) {
  // A song track that loops with no loop length plays once, like one that does not loop.
  for (std::uint32_t loops : {0u, 1u}) {
    SCOPED_TRACE(loops);
    Write(song->songTrack.midiData, {{0, 0x99, 36, 100}, {100, 0x89, 36, 64}});
    song->songTrack.loops = loops;
    song->songTrack.loopLength = 0;
    passesPerTick = 1;
    recorder.notes.clear();
    sound.shutDowns = view.forgets = 0;
    Start();
    Run(100);
    EXPECT_EQ(song->running, 1u);
    // The performance is still running at tick 100, when the last event plays. It stops on the
    // following pass, shutting the sound down and making the view forget once.
    Run(101);
    EXPECT_EQ(song->running, 0u) << "the pass after the last event finds the end";
    EXPECT_EQ(sound.shutDowns, 1);
    EXPECT_EQ(view.forgets, 1);
    EXPECT_EQ(recorder.notes, (std::vector<Note>{On(0, 36, 100, 9), Off(100, 36, 64, 9)}));
    const auto seen = recorder.notes.size();
    Run(200);
    EXPECT_EQ(recorder.notes.size(), seen) << "events are ignored once stopped";
  }
}

// Runs the performance twice. The second start must sound the note-memory loop's note again,
// although the first stop came while the loop still owed note-offs.
TEST_F(SongRuntimeTest, EachPerformanceStartsAfreshEvenWhenStoppedWhileALoopOwesNoteOffs) {
  // A note-memory loop is still re-sounding its memory when the performance stops; the next
  // performance must be able to start it again.
  WriteRow(Loop(0, TrackType::kNoteMemory).midiData, 4, 60, 0, 480, 100);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    recorder.notes.clear();
    Start();
    Press(0, 200);
    EXPECT_EQ(recorder.notes, (std::vector<Note>{On(200, 60)})) << "the memory re-sounds";
    Key(SongEvent::kStop, KeyDirection::kDown, 220);
    EXPECT_EQ(song->running, 0u);
  }
}

}  // namespace
