#include <gtest/gtest.h>

#include <vector>

#include "song/Song.h"
#include "tests/engine/EngineTesting.h"

namespace {

using namespace engine_testing;

class EventHandlerTest : public PerformanceTest {
 protected:
  // Every loop gets four notes a beat apart, repeating every 960 ticks.
  void GiveLoopsData() {
    for (int n = 0; n < kLoops; ++n) {
      WriteRow(Loop(n).midiData, 4, 60);
      song->directionTracks[n].loopLength = 960;
    }
  }
  // Latches loop `n` with the latch key around `tick`.
  void LatchLoop(int n, std::uint32_t tick) {
    Press(kLatch, tick);
    Press(static_cast<std::int16_t>(n), tick);
    Release(static_cast<std::int16_t>(n), tick + 1);
    Release(kLatch, tick + 1);
  }
  CDirectionTrack& L(int n) { return song->directionTracks[n]; }
};

TEST_F(EventHandlerTest, NothingHappensWhileNoPerformanceRuns) {
  GiveLoopsData();
  song->HandleEvent(0, kKeyDown);
  song->HandleEvent(kTick, kNoDirection);
  EXPECT_TRUE(view.states.empty());
  EXPECT_TRUE(view.beats.empty());
  EXPECT_EQ(L(0).playState, kSilent);
}

TEST_F(EventHandlerTest, LoopKeyStartsInTheSamePassAndItsReleaseStopsIt) {
  WriteRow(Loop(3).midiData, 4, 60);
  Start();
  // Pressed a tick before its note: the key finds the song as the passes of its tick left it.
  Press(3, 239);
  EXPECT_EQ(Shown()[3], kStartRequested);
  EXPECT_EQ(song->performance.currentLoop, 3);
  Run(240);
  EXPECT_EQ(L(3).playState, kPlaying) << "its note at 240 started it";
  Release(3, 300);
  EXPECT_EQ(Shown()[3], kStopRequested);
  EXPECT_EQ(L(3).playState, kSilent);
  Run(1000);
  EXPECT_EQ(recorder.notes, (std::vector<Note>{On(240, 61), Off(300, 61)}));
}

TEST_F(EventHandlerTest, LatchKeyLatchesAndUnlatchesALoop) {
  WriteRow(Loop(0).midiData, 4, 60);
  Start();
  Press(kLatch, 20);
  EXPECT_EQ(Shown()[SongView::kLatchSlot], 1);
  Press(0, 20);
  EXPECT_EQ(L(0).latched, 1u);
  Release(0, 30);
  Release(kLatch, 30);
  EXPECT_EQ(Shown()[0], SongView::kLoopLatched) << "latched and its key is up";
  EXPECT_EQ(Shown()[SongView::kLatchSlot], 0);
  Run(500);
  EXPECT_EQ(L(0).playState, kPlaying);

  Press(kLatch, 500);
  Press(0, 510);
  EXPECT_EQ(L(0).latched, 0u);
  Release(0, 520);
  Release(kLatch, 530);
  EXPECT_EQ(L(0).playState, kSilent);
  EXPECT_EQ(recorder.notes, (std::vector<Note>{Off(100, 60), On(240, 61), Off(340, 61), On(480, 62),
                                               Off(520, 62)}));
}

TEST_F(EventHandlerTest, LatchPressedWhileALoopKeyIsDownLatchesThatLoop) {
  GiveLoopsData();
  Start();
  Press(4, 10);
  Run(300);
  Press(kLatch, 300);
  Release(kLatch, 310);
  Release(4, 320);
  EXPECT_EQ(Shown()[4], SongView::kLoopLatched);
  Press(kLatch, 400);  // no loop key is down: nothing changes
  Release(kLatch, 410);
  EXPECT_EQ(L(4).latched, 1u);
}

TEST_F(EventHandlerTest, LatchedPlayingLoopIgnoresItsKeyUnlessTheBreakIsDown) {
  GiveLoopsData();
  Start();
  LatchLoop(0, 10);
  Run(300);
  ASSERT_EQ(L(0).playState, kPlaying);
  Press(0, 300);
  EXPECT_EQ(Shown()[0], kPlaying) << "no new start request";
  Release(0, 310);
  EXPECT_EQ(Shown()[0], SongView::kLoopLatched);
  Press(kBreak, 400);
  Press(0, 410);
  EXPECT_EQ(Shown()[0], kStartRequested);
  EXPECT_EQ(L(0).latched, 1u);
}

TEST_F(EventHandlerTest, StopGroupStopsALatchedLoopAndReleaseRelatchesIt) {
  GiveLoopsData();
  L(0).stopGroup[1] = kInStopGroup;
  Start();
  LatchLoop(1, 10);
  Run(300);
  Press(0, 300);
  EXPECT_EQ(Shown()[1], kStopRequested);
  EXPECT_EQ(L(1).latched, 0u);
  EXPECT_EQ(L(0).stopGroup[1], kInStopGroup | kStoppedLatched);
  EXPECT_EQ(L(1).playState, kSilent);
  Release(0, 400);
  EXPECT_EQ(Shown()[0], kStopRequested);
  EXPECT_EQ(Shown()[1], SongView::kLoopLatched) << "started again and latched";
  EXPECT_EQ(L(1).latched, 1u);
  EXPECT_EQ(L(0).stopGroup[1], kInStopGroup);
  Run(500);
  EXPECT_EQ(L(1).playState, kPlaying);
}

TEST_F(EventHandlerTest, StopGroupRestoresAnUnlatchedLoopOnlyWhileItsKeyIsHeld) {
  struct Case {
    bool holdLoop1;
    std::int16_t state1, state2;
    std::uint16_t word1, word2;
  };
  // Loop 0 stops loop 1 (held, not latched) and loop 2 (latched). When loop 1's key is up at
  // loop 0's release, the scan ends at loop 1 and loop 2 keeps its mark.
  const Case cases[] = {
      {true, kStartRequested, kStartRequested, kInStopGroup, kInStopGroup},
      {false, kSilent, kSilent, kInStopGroup | kStoppedUnlatched, kInStopGroup | kStoppedLatched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holdLoop1);
    GiveLoopsData();
    L(0).stopGroup[1] = L(0).stopGroup[2] = kInStopGroup;
    Start();
    LatchLoop(2, 10);
    Press(1, 20);
    Press(0, 100);
    EXPECT_EQ(L(0).stopGroup[1], kInStopGroup | kStoppedUnlatched);
    EXPECT_EQ(L(0).stopGroup[2], kInStopGroup | kStoppedLatched);
    if (!c.holdLoop1) Release(1, 150);
    Release(0, 200);
    EXPECT_EQ(Shown()[1], c.state1);
    EXPECT_EQ(L(2).playState == kSilent ? kSilent : kStartRequested, c.state2);
    EXPECT_EQ(L(0).stopGroup[1], c.word1);
    EXPECT_EQ(L(0).stopGroup[2], c.word2);
    Key(kStop, kKeyDown, 210);
    for (CDirectionTrack& loop : song->directionTracks) {
      for (auto& word : loop.stopGroup) word = 0;
    }
  }
}

TEST_F(EventHandlerTest, LatchingALoopForgetsWhatItStopped) {
  GiveLoopsData();
  L(0).stopGroup[1] = kInStopGroup;
  Start();
  Press(1, 10);
  Press(0, 100);
  EXPECT_EQ(L(0).stopGroup[1], kInStopGroup | kStoppedUnlatched);
  Press(kLatch, 200);
  EXPECT_EQ(L(0).latched, 1u);
  EXPECT_EQ(L(0).stopGroup[1], kInStopGroup);
}

TEST_F(EventHandlerTest, BreakStopsSongTrackAndMarkedLoopsAndItsReleaseRestoresThem) {
  WriteRow(song->songTrack.midiData, 4, 36, 0, 240, 100, 9);
  song->songTrack.loops = 1;
  song->songTrack.loopLength = 960;
  WriteRow(song->breakTrack.midiData, 4, 48, 0, 240, 100, 1);
  song->breakTrack.midiChan = 1;
  song->breakTrack.loopLength = 960;
  song->breakTrack.stopSongTrack = 1;
  song->breakTrack.stopLoops[2] = song->breakTrack.stopLoops[4] = 1;
  GiveLoopsData();
  Start();
  LatchLoop(2, 10);
  LatchLoop(3, 10);
  Press(4, 20);  // marked, but its key is down
  Run(500);
  Press(kBreak, 500);
  EXPECT_EQ(Shown()[SongView::kSongTrackSlot], kStopRequested);
  EXPECT_EQ(Shown()[SongView::kBreakTrackSlot], kStartRequested);
  EXPECT_EQ(Shown()[SongView::kBreakSlot], 1);
  EXPECT_EQ(Shown()[2], kStopRequested);
  EXPECT_EQ(L(2).latched, 0u);
  EXPECT_EQ(Shown()[3], SongView::kLoopLatched);
  EXPECT_EQ(Shown()[4], kPlaying);
  EXPECT_EQ(song->songTrack.playState, kSilent);
  Release(kBreak, 1000);
  EXPECT_EQ(Shown()[SongView::kSongTrackSlot], kStartRequested);
  EXPECT_EQ(Shown()[SongView::kBreakTrackSlot], kStopRequested);
  EXPECT_EQ(Shown()[SongView::kBreakSlot], 0);
  EXPECT_EQ(L(2).latched, 1u);
  EXPECT_EQ(L(2).playState, kPlaying);
  Run(1300);
  EXPECT_EQ(recorder.OnChannel(1),
            (std::vector<Note>{Off(580, 50, 64, 1), On(720, 51, 100, 1), Off(820, 51, 64, 1),
                               On(960, 48, 100, 1), Off(1000, 48, 64, 1)}));
  EXPECT_EQ(recorder.OnChannel(9),
            (std::vector<Note>{On(0, 36, 100, 9), Off(100, 36, 64, 9), On(240, 37, 100, 9),
                               Off(340, 37, 64, 9), On(480, 38, 100, 9), Off(500, 38, 64, 9),
                               Off(1060, 36, 64, 9), On(1200, 37, 100, 9), Off(1300, 37, 64, 9)}));
}

TEST_F(EventHandlerTest, SecondBreakKeyMakesTheFirstReleaseIgnored) {
  WriteRow(song->breakTrack.midiData, 4, 48, 0, 240, 100, 1);
  Start();
  Press(kBreak, 100);
  Press(kBreak, 110);
  Release(kBreak, 120);
  EXPECT_EQ(Shown()[SongView::kBreakSlot], 1);
  EXPECT_NE(song->breakTrack.playState, kSilent);
  Release(kBreak, 130);
  EXPECT_EQ(Shown()[SongView::kBreakSlot], 0);
  EXPECT_EQ(Shown()[SongView::kBreakTrackSlot], kStopRequested);
}

// The skipped release belongs to the program, not to the performance or the song: a second
// break key left down when the performance stopped still swallows the next song's first release.
TEST_F(EventHandlerTest, SkippedBreakReleaseOutlastsThePerformanceAndTheSong) {
  Start();
  Press(kBreak, 100);
  Press(kBreak, 110);
  Press(kStop, 120);
  ASSERT_FALSE(song->running);
  NewSong();
  WriteRow(song->breakTrack.midiData, 4, 48, 0, 240, 100, 1);
  Start();
  Press(kBreak, 100);
  Release(kBreak, 110);
  EXPECT_EQ(Shown()[SongView::kBreakSlot], 1) << "the first release is skipped";
  Release(kBreak, 120);
  EXPECT_EQ(Shown()[SongView::kBreakSlot], 0);
}

TEST_F(EventHandlerTest, LatchedBreakLastsUntilUnlatchedAndReleased) {
  WriteRow(song->breakTrack.midiData, 4, 48, 0, 240, 100, 1);
  Start();
  Press(kLatch, 100);
  Press(kBreak, 100);
  Release(kBreak, 110);
  Release(kLatch, 110);
  EXPECT_EQ(Shown()[SongView::kBreakSlot], 1);
  Press(kLatch, 200);
  Press(kBreak, 200);
  EXPECT_FALSE(song->performance.breakLatched);
  EXPECT_NE(song->breakTrack.playState, kSilent);
  Release(kBreak, 210);
  EXPECT_EQ(Shown()[SongView::kBreakTrackSlot], kStopRequested);
}

TEST_F(EventHandlerTest, BankMovesHeldKeysAndAReleaseFindsTheMovedLoop) {
  GiveLoopsData();
  Start();
  Press(2, 10);
  Press(kBank, 20);
  EXPECT_EQ(Shown()[2], kStopRequested);
  EXPECT_EQ(Shown()[10], kStartRequested) << "moved up and not straight back";
  EXPECT_EQ(Shown()[SongView::kBankSlot], 1);
  EXPECT_FALSE(song->performance.keyHeld[2]);
  EXPECT_TRUE(song->performance.keyHeld[10]);
  Release(2, 30);
  EXPECT_EQ(song->performance.currentLoop, 10);
  EXPECT_EQ(Shown()[10], kStopRequested);
  Release(kBank, 40);
  EXPECT_EQ(L(2).playState, kSilent);
  EXPECT_EQ(L(10).playState, kSilent);

  // From the upper bank, and back on the bank key's release.
  Press(9, 99);
  Run(200);
  Press(kBank, 200);
  EXPECT_EQ(Shown()[9], kStopRequested);
  EXPECT_EQ(Shown()[1], kStartRequested);
  Run(300);
  Release(kBank, 300);
  EXPECT_EQ(Shown()[1], kStopRequested);
  EXPECT_EQ(Shown()[9], kStartRequested);
  Release(9, 310);
  EXPECT_EQ(Shown()[9], kStopRequested);
}

TEST_F(EventHandlerTest, BankKeepsALatchedLoopPlaying) {
  GiveLoopsData();
  Start();
  LatchLoop(2, 10);
  Run(300);
  Press(2, 300);  // latched and playing: only marks the key held
  Press(kBank, 310);
  EXPECT_EQ(Shown()[2], SongView::kLoopLatched);
  EXPECT_EQ(Shown()[10], kStartRequested);
}

TEST_F(EventHandlerTest, LatchedBankSwapsOnlyOnPress) {
  GiveLoopsData();
  Start();
  Press(kLatch, 10);
  Press(kBank, 10);
  Release(kBank, 20);
  Release(kLatch, 20);
  EXPECT_EQ(Shown()[SongView::kBankSlot], 1);
  EXPECT_TRUE(song->BankActive());
  // The bank held and a loop key down: the latch key leaves the bank alone.
  Press(kLatch, 100);
  Release(kLatch, 110);
  Press(kBank, 120);  // latched: the press only ends the latch when the latch key is down
  EXPECT_TRUE(song->performance.bankLatched);
  Press(5, 130);
  Press(kLatch, 140);
  EXPECT_TRUE(song->performance.bankLatched) << "a loop key is down";
  Release(kLatch, 150);
  Release(5, 160);
  Press(kLatch, 200);
  EXPECT_FALSE(song->performance.bankLatched);
}

TEST_F(EventHandlerTest, PitchShiftLeavesADrySongTrackAlone) {
  struct Case {
    std::uint32_t dry, enabled;
    bool latched;  // latched at once and the key released: the shift lasts until unlatched
    int songShift, loopShift;
  };
  const Case cases[] = {
      {1, 1, false, 0, 12}, {0, 1, false, 12, 12}, {1, 0, false, 0, 0},
      {1, 1, true, 0, 12},  {0, 1, true, 12, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "dry " << c.dry << " enabled " << c.enabled << " latched " << c.latched);
    WriteRow(song->songTrack.midiData, 8, 36, 0, 240, 100, 9);
    WriteRow(Loop(0).midiData, 8, 60);
    song->songTrackDry = c.dry;
    song->effectSettings.pitchShiftEnabled = c.enabled;
    song->effectSettings.pitchShiftSteps = 12;
    recorder = NoteRecorder(&song->synth);
    Start();
    Press(0, 10);
    if (c.latched) {
      Press(kLatch, 200);
      Press(kPitchShift, 200);
      Release(kPitchShift, 210);
      Release(kLatch, 210);
      EXPECT_EQ(Shown()[SongView::kPitchSlot], 1);
      Press(kLatch, 700);
      Press(kPitchShift, 700);
      Release(kPitchShift, 700);
      Release(kLatch, 700);
    } else {
      Press(kPitchShift, 200);
      EXPECT_EQ(Shown()[SongView::kPitchSlot], 1);
      Release(kPitchShift, 700);
    }
    Run(1000);
    ASSERT_FALSE(recorder.notes.empty());
    for (std::size_t i = 0; i < recorder.notes.size(); ++i) {
      const Note& note = recorder.notes[i];
      SCOPED_TRACE(testing::PrintToString(note));
      const bool during = note.tick >= 200 && note.tick < 700;
      const int expected = !during ? 0 : note.channel == 9 ? c.songShift : c.loopShift;
      EXPECT_EQ(recorder.shifts[i], expected);
    }
    EXPECT_EQ(song->synth.pitchShift, 0);
    Key(kStop, kKeyDown, 1000);
  }
}

TEST_F(EventHandlerTest, LatchedPitchShiftOutlastsItsKey) {
  GiveLoopsData();
  song->effectSettings.pitchShiftEnabled = 1;
  song->effectSettings.pitchShiftSteps = -2;
  Start();
  Press(kLatch, 10);
  Press(kPitchShift, 10);
  Release(kPitchShift, 20);
  Release(kLatch, 20);
  EXPECT_EQ(song->synth.pitchShift, -2);
  EXPECT_EQ(Shown()[SongView::kPitchSlot], 1);
  Press(kLatch, 30);
  Press(kPitchShift, 30);  // ends the latch; the shift stays while the key is down
  EXPECT_EQ(song->synth.pitchShift, -2);
  Release(kPitchShift, 40);
  EXPECT_EQ(song->synth.pitchShift, 0);
}

TEST_F(EventHandlerTest, VolumeFallsWithEachSoundingLoopButNeverBelowSilence) {
  struct Case {
    int loops;
    float expected;
  };
  for (const Case& c : {Case{1, 0.75f}, Case{3, 0.25f}, Case{5, 0.0f}}) {
    SCOPED_TRACE(c.loops);
    GiveLoopsData();
    song->gainStep = 0.25f;
    recorder = NoteRecorder(&song->synth);
    Start();
    for (int n = 0; n < c.loops; ++n) Press(static_cast<std::int16_t>(n), 10);
    Run(240);
    ASSERT_FALSE(recorder.volumes.empty());
    EXPECT_EQ(recorder.volumes.back(), c.expected);
    Key(kStop, kKeyDown, 250);
  }
}

TEST_F(EventHandlerTest, BeatIndicatorShowsVoicesAndTheTickInTheBeatWhenANoteStarts) {
  WriteRow(Loop(0).midiData, 4, 60, 600);
  sound.playing = 3;
  passesPerTick = 1;
  Start();
  Press(0, 10);
  Run(599);
  view.beats.clear();
  Run(601);
  EXPECT_EQ(view.beats, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3, 120}, {0, 0}}));
}

TEST_F(EventHandlerTest, StopKeyEndsThePerformanceAfterItsPass) {
  WriteRow(Loop(0).midiData, 4, 60);
  Start();
  Press(0, 200);
  Key(kStop, kKeyUp, 240);
  EXPECT_EQ(recorder.notes, (std::vector<Note>{On(240, 61)})) << "the last pass still played";
  EXPECT_EQ(song->running, 0u);
  EXPECT_EQ(sound.shutDowns, 1);
  EXPECT_EQ(view.forgets, 1);
}

TEST_F(EventHandlerTest, ScreenToggleSwitchesTheBackgroundAndRelightsIndicators) {
  song->mix.flags = MixSlot::kRecording;
  Start();
  const int plays = view.plays, records = view.records;
  Press(kScreenToggle, 10);
  EXPECT_EQ(view.toggles, 1);
  EXPECT_EQ(view.plays, plays + 1);
  EXPECT_EQ(view.records, records + 1);
}

TEST_F(EventHandlerTest, EveryKeyEventIsRecordedAndTicksAreNot) {
  song->mix.flags = MixSlot::kRecording;
  Start();
  Press(0, 10);
  Press(kLatch, 20);
  Release(kLatch, 30);
  Press(kStart, 40);
  Press(kCredits, 50);
  Release(kAbout, 60);
  Press(kScreenToggle, 70);
  Release(5, 80);
  Key(kBreak, kNoDirection, 90);
  Run(150);
  Press(kStop, 200);
  ASSERT_EQ(song->running, 0u);
  ASSERT_NE(song->mix.Track(), nullptr);

  struct Recorded {
    std::uint32_t time;
    int status, code, velocity;
    bool operator==(const Recorded&) const = default;
  };
  std::vector<Recorded> recorded;
  CMemMidiFile& data = song->mix.Track()->midiData;
  ASSERT_EQ(data.BeginRead(), CMemMidiFile::kOk);
  std::uint32_t time;
  std::uint8_t bytes[3];
  while (data.ReadEvent(time, bytes) == CMemMidiFile::kOk) {
    recorded.push_back({time, bytes[0], bytes[1], bytes[2]});
  }
  const std::vector<Recorded> expected = {
      {10, 0x90, 0, 64},  {20, 0x90, 17, 64},  {30, 0x80, 17, 64}, {40, 0x90, 21, 64},
      {50, 0x90, 28, 64}, {60, 0x80, 99, 64},  {70, 0x90, 29, 64}, {80, 0x80, 5, 64},
      {90, 0x80, 18, 64}, {200, 0x90, 22, 64},
  };
  ASSERT_EQ(recorded.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(recorded[i] == expected[i])
        << "event " << i << " at " << recorded[i].time << " code " << recorded[i].code;
  }
}

TEST_F(EventHandlerTest, RecordedMixReplaysThePerformance) {
  // The song ends by itself, so the mix holds no stop code: its last key event is followed by
  // a long stretch of passes.
  WriteRow(song->songTrack.midiData, 8, 36, 0, 240, 100, 9);
  song->songTrack.loops = 0;
  GiveLoopsData();
  song->directionTracks[5].midiChan = 5;
  song->mix.flags = MixSlot::kRecording;
  Start();
  Press(kLatch, 110);
  Press(0, 110);  // the latch and the loop at one tick
  Release(0, 150);
  Release(kLatch, 150);
  Press(1, 300);
  Press(kBank, 500);
  Release(1, 700);  // ends loop 9
  Release(kBank, 800);
  Press(3, 900);
  Release(3, 1000);
  Run(2000);
  ASSERT_EQ(song->running, 0u) << "the song track ended";
  const std::vector<Note> performedLoops = recorder.OnChannel(kLoopChannel);
  ASSERT_FALSE(performedLoops.empty());

  recorder.notes.clear();
  Start();
  EXPECT_EQ(song->mix.flags, MixSlot::kPlayback);
  Press(5, 1199);  // typed during playback: acts, and nothing records it
  Release(5, 1300);
  Run(2000);
  EXPECT_EQ(song->running, 0u);
  EXPECT_EQ(recorder.OnChannel(kLoopChannel), performedLoops);
  EXPECT_EQ(recorder.OnChannel(9).size(), 16u);
  EXPECT_EQ(recorder.OnChannel(5), (std::vector<Note>{On(1200, 61, 100, 5), Off(1300, 61, 64, 5)}));
}

}  // namespace
