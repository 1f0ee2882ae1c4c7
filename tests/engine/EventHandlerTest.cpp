/*
 * Drives a song through the engine test harness with key presses, releases and runs to a tick, and
 * checks how each control key changes loop states, what the view shows, the notes played and the
 * recorded mix. Most tests give tracks data on the fixture's song and call Start, then alternate
 * key events with Run and inspect Shown(), track fields, the performance's held and latched flags
 * and the note recorder. Tests that loop over cases press the stop key at the end of each case so
 * that the next Start begins a new performance.
 */
#include <gtest/gtest.h>

#include <vector>

#include "song/Song.h"
#include "tests/engine/EngineTesting.h"

namespace {

using namespace engine_testing;

// Adds three helpers to the performance fixture: one gives every loop the same data, one latches a
// loop, and one reaches a loop's direction track by index.
class EventHandlerTest : public PerformanceTest {
 protected:
  // Every loop gets four notes a beat apart, repeating every 960 ticks.
  void GiveLoopsData() {
    // Covers each index below kLoops, so a test may press any of these loop keys without writing
    // data first.
    for (int n = 0; n < kLoops; ++n) {
      WriteRow(Loop(n).midiData, 4, 60);
      // Four notes 240 ticks apart fill 960 ticks, as the recorded notes at 240 and 480 show, so
      // the data repeats with no gap.
      song->directionTracks[n].loopLength = 960;
    }
  }
  // Latches loop `n` with the latch key around `tick`.
  void LatchLoop(int n, std::uint32_t tick) {
    // The latch key goes down first and comes up last, so both the loop key's press and its
    // release happen while the latch key is down.
    Press(SongEvent::kLatch, tick);
    Press(static_cast<std::int16_t>(n), tick);
    Release(static_cast<std::int16_t>(n), tick + 1);
    Release(SongEvent::kLatch, tick + 1);
  }
  // Returns a reference, so tests can set fields such as stopGroup as well as read playState and
  // latched.
  CDirectionTrack& L(int n) { return song->directionTracks[n]; }
};

// Start is never called, so the key and tick events reach a song with no performance running.
TEST_F(EventHandlerTest, NothingHappensWhileNoPerformanceRuns) {
  GiveLoopsData();
  song->HandleEvent(0, KeyDirection::kDown);
  song->HandleEvent(SongEvent::kTick, KeyDirection::kNone);
  EXPECT_TRUE(view.states.empty());
  EXPECT_TRUE(view.beats.empty());
  EXPECT_EQ(L(0).playState, PlayState::silent);
}

TEST_F(EventHandlerTest, LoopKeyStartsInTheSamePassAndItsReleaseStopsIt) {
  WriteRow(Loop(3).midiData, 4, 60);
  Start();
  // Pressed a tick before its note: the key finds the song as the passes of its tick left it.
  Press(3, 239);
  // Straight after the press, only a request is shown, and loop 3 becomes the performance's
  // current loop.
  EXPECT_EQ(Shown()[3], StateValue(PlayState::startRequested));
  EXPECT_EQ(song->performance.currentLoop, 3);
  Run(240);
  EXPECT_EQ(L(3).playState, PlayState::playing) << "its note at 240 started it";
  Release(3, 300);
  EXPECT_EQ(Shown()[3], StateValue(PlayState::stopRequested));
  // The release stops the track at once, while the view still shows the stop request.
  EXPECT_EQ(L(3).playState, PlayState::silent);
  Run(1000);
  // Only the note at 240 sounded, and the key's release cut it at 300 instead of at its own end.
  EXPECT_EQ(recorder.notes, (std::vector<Note>{On(240, 61), Off(300, 61)}));
}

TEST_F(EventHandlerTest, LatchKeyLatchesAndUnlatchesALoop) {
  WriteRow(Loop(0).midiData, 4, 60);
  Start();
  Press(SongEvent::kLatch, 20);
  // The latch slot shows 1 while the latch key is down and drops back to 0 on its release.
  EXPECT_EQ(Shown()[SongView::kLatchSlot], 1);
  Press(0, 20);
  // With the latch key down, the loop key's press latches the loop without waiting for its
  // release.
  EXPECT_EQ(L(0).latched, 1u);
  Release(0, 30);
  Release(SongEvent::kLatch, 30);
  EXPECT_EQ(Shown()[0], SongView::kLoopLatched) << "latched and its key is up";
  EXPECT_EQ(Shown()[SongView::kLatchSlot], 0);
  Run(500);
  EXPECT_EQ(L(0).playState, PlayState::playing);

  Press(SongEvent::kLatch, 500);
  Press(0, 510);
  EXPECT_EQ(L(0).latched, 0u);
  Release(0, 520);
  Release(SongEvent::kLatch, 530);
  EXPECT_EQ(L(0).playState, PlayState::silent);
  // Unlatching stops the loop at the loop key's release: key 62, sounding from 480, is cut at 520
  // instead of at 580, 100 ticks after it started.
  EXPECT_EQ(recorder.notes, (std::vector<Note>{Off(100, 60), On(240, 61), Off(340, 61), On(480, 62),
                                               Off(520, 62)}));
}

TEST_F(EventHandlerTest, LatchPressedWhileALoopKeyIsDownLatchesThatLoop) {
  GiveLoopsData();
  Start();
  Press(4, 10);
  Run(300);
  Press(SongEvent::kLatch, 300);
  Release(SongEvent::kLatch, 310);
  Release(4, 320);
  // The latch key's press latched loop 4 because its key was held, and the loop stays latched
  // after its own key comes up.
  EXPECT_EQ(Shown()[4], SongView::kLoopLatched);
  Press(SongEvent::kLatch, 400);  // no loop key is down: nothing changes
  Release(SongEvent::kLatch, 410);
  EXPECT_EQ(L(4).latched, 1u);
}

TEST_F(EventHandlerTest, LatchedPlayingLoopIgnoresItsKeyUnlessTheBreakIsDown) {
  GiveLoopsData();
  Start();
  LatchLoop(0, 10);
  Run(300);
  ASSERT_EQ(L(0).playState, PlayState::playing);
  // The loop is latched and playing, so its key does not ask for a new start.
  Press(0, 300);
  EXPECT_EQ(Shown()[0], StateValue(PlayState::playing)) << "no new start request";
  Release(0, 310);
  EXPECT_EQ(Shown()[0], SongView::kLoopLatched);
  Press(SongEvent::kBreak, 400);
  // With the break key down, the same press asks for a restart, and the loop stays latched.
  Press(0, 410);
  EXPECT_EQ(Shown()[0], StateValue(PlayState::startRequested));
  EXPECT_EQ(L(0).latched, 1u);
}

TEST_F(EventHandlerTest, StopGroupStopsALatchedLoopAndReleaseRelatchesIt) {
  GiveLoopsData();
  // Marks loop 1 as a member of loop 0's stop group.
  L(0).stopGroup[1] = StopGroupBits::kInStopGroup;
  Start();
  LatchLoop(1, 10);
  Run(300);
  Press(0, 300);
  // Loop 0's press stops loop 1, unlatches it and records in loop 0's word that the stopped loop
  // was latched.
  EXPECT_EQ(Shown()[1], StateValue(PlayState::stopRequested));
  EXPECT_EQ(L(1).latched, 0u);
  EXPECT_EQ(L(0).stopGroup[1], StopGroupBits::kInStopGroup | StopGroupBits::kStoppedLatched);
  EXPECT_EQ(L(1).playState, PlayState::silent);
  // The release of loop 0 restarts and relatches loop 1 and clears the mark, leaving only
  // membership.
  Release(0, 400);
  EXPECT_EQ(Shown()[0], StateValue(PlayState::stopRequested));
  EXPECT_EQ(Shown()[1], SongView::kLoopLatched) << "started again and latched";
  EXPECT_EQ(L(1).latched, 1u);
  EXPECT_EQ(L(0).stopGroup[1], StopGroupBits::kInStopGroup);
  Run(500);
  EXPECT_EQ(L(1).playState, PlayState::playing);
}

TEST_F(EventHandlerTest, StopGroupRestoresAnUnlatchedLoopOnlyWhileItsKeyIsHeld) {
  struct Case {
    bool holdLoop1;
    PlayState state1, state2;
    std::uint16_t word1, word2;
  };
  // Loop 0 stops loop 1 (held, not latched) and loop 2 (latched). When loop 1's key is up at
  // loop 0's release, the scan ends at loop 1 and loop 2 keeps its mark.
  const Case cases[] = {
      {true, PlayState::startRequested, PlayState::startRequested, StopGroupBits::kInStopGroup,
       StopGroupBits::kInStopGroup},
      {false, PlayState::silent, PlayState::silent,
       StopGroupBits::kInStopGroup | StopGroupBits::kStoppedUnlatched,
       StopGroupBits::kInStopGroup | StopGroupBits::kStoppedLatched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holdLoop1);
    GiveLoopsData();
    // Both loops are members of loop 0's stop group: loop 1 is only held and loop 2 is latched.
    L(0).stopGroup[1] = L(0).stopGroup[2] = StopGroupBits::kInStopGroup;
    Start();
    LatchLoop(2, 10);
    Press(1, 20);
    Press(0, 100);
    EXPECT_EQ(L(0).stopGroup[1], StopGroupBits::kInStopGroup | StopGroupBits::kStoppedUnlatched);
    EXPECT_EQ(L(0).stopGroup[2], StopGroupBits::kInStopGroup | StopGroupBits::kStoppedLatched);
    if (!c.holdLoop1) Release(1, 150);
    Release(0, 200);
    EXPECT_EQ(Shown()[1], StateValue(c.state1));
    // Any state other than silent is folded into startRequested, so each case states only whether
    // loop 2 is silent.
    EXPECT_EQ(L(2).playState == PlayState::silent ? PlayState::silent : PlayState::startRequested,
              c.state2);
    EXPECT_EQ(L(0).stopGroup[1], c.word1);
    EXPECT_EQ(L(0).stopGroup[2], c.word2);
    // Ends this case's performance.
    Key(SongEvent::kStop, KeyDirection::kDown, 210);
    for (CDirectionTrack& loop : song->directionTracks) {
      for (auto& word : loop.stopGroup) word = 0;
    }
  }
}

TEST_F(EventHandlerTest, LatchingALoopForgetsWhatItStopped) {
  GiveLoopsData();
  L(0).stopGroup[1] = StopGroupBits::kInStopGroup;
  Start();
  Press(1, 10);
  // Loop 1 is still held, so loop 0's press marks it as stopped while unlatched.
  Press(0, 100);
  EXPECT_EQ(L(0).stopGroup[1], StopGroupBits::kInStopGroup | StopGroupBits::kStoppedUnlatched);
  // Loop 0's key is still down, so the latch key latches it and drops the mark, and its release
  // will not restore loop 1.
  Press(SongEvent::kLatch, 200);
  EXPECT_EQ(L(0).latched, 1u);
  EXPECT_EQ(L(0).stopGroup[1], StopGroupBits::kInStopGroup);
}

TEST_F(EventHandlerTest, BreakStopsSongTrackAndMarkedLoopsAndItsReleaseRestoresThem) {
  // The song track's row sounds on channel 9 from key 36, as the expected notes show.
  WriteRow(song->songTrack.midiData, 4, 36, 0, 240, 100, 9);
  song->songTrack.loops = 1;
  song->songTrack.loopLength = 960;
  WriteRow(song->breakTrack.midiData, 4, 48, 0, 240, 100, 1);
  song->breakTrack.midiChan = 1;
  song->breakTrack.loopLength = 960;
  // The break track stops the song track and the loops marked in stopLoops, here loops 2 and 4.
  song->breakTrack.stopSongTrack = 1;
  song->breakTrack.stopLoops[2] = song->breakTrack.stopLoops[4] = 1;
  GiveLoopsData();
  Start();
  LatchLoop(2, 10);
  LatchLoop(3, 10);
  Press(4, 20);  // marked, but its key is down
  Run(500);
  Press(SongEvent::kBreak, 500);
  EXPECT_EQ(Shown()[SongView::kSongTrackSlot], StateValue(PlayState::stopRequested));
  EXPECT_EQ(Shown()[SongView::kBreakTrackSlot], StateValue(PlayState::startRequested));
  EXPECT_EQ(Shown()[SongView::kBreakSlot], 1);
  EXPECT_EQ(Shown()[2], StateValue(PlayState::stopRequested));
  EXPECT_EQ(L(2).latched, 0u);
  // Loop 3 is not marked, so the break leaves it latched.
  EXPECT_EQ(Shown()[3], SongView::kLoopLatched);
  // Loop 4 is marked, but its key is held, so it keeps playing.
  EXPECT_EQ(Shown()[4], StateValue(PlayState::playing));
  // The song track is silent at once, while the view shows only the request.
  EXPECT_EQ(song->songTrack.playState, PlayState::silent);
  Release(SongEvent::kBreak, 1000);
  EXPECT_EQ(Shown()[SongView::kSongTrackSlot], StateValue(PlayState::startRequested));
  EXPECT_EQ(Shown()[SongView::kBreakTrackSlot], StateValue(PlayState::stopRequested));
  EXPECT_EQ(Shown()[SongView::kBreakSlot], 0);
  EXPECT_EQ(L(2).latched, 1u);
  EXPECT_EQ(L(2).playState, PlayState::playing);
  Run(1300);
  // The break track's row starts again at 960, its loop length, and its release at 1000 cuts key
  // 48 after 40 ticks.
  EXPECT_EQ(recorder.OnChannel(1),
            (std::vector<Note>{Off(580, 50, 64, 1), On(720, 51, 100, 1), Off(820, 51, 64, 1),
                               On(960, 48, 100, 1), Off(1000, 48, 64, 1)}));
  // The break cuts key 38 at 500. After the release the song track carries on in step with its
  // 960-tick loop, so key 37 comes at 1200, which is 960 + 240.
  EXPECT_EQ(recorder.OnChannel(9),
            (std::vector<Note>{On(0, 36, 100, 9), Off(100, 36, 64, 9), On(240, 37, 100, 9),
                               Off(340, 37, 64, 9), On(480, 38, 100, 9), Off(500, 38, 64, 9),
                               Off(1060, 36, 64, 9), On(1200, 37, 100, 9), Off(1300, 37, 64, 9)}));
}

TEST_F(EventHandlerTest, SecondBreakKeyMakesTheFirstReleaseIgnored) {
  WriteRow(song->breakTrack.midiData, 4, 48, 0, 240, 100, 1);
  Start();
  Press(SongEvent::kBreak, 100);
  Press(SongEvent::kBreak, 110);
  // A second break key is down, so this release is skipped and the break stays on.
  Release(SongEvent::kBreak, 120);
  EXPECT_EQ(Shown()[SongView::kBreakSlot], 1);
  EXPECT_NE(song->breakTrack.playState, PlayState::silent);
  Release(SongEvent::kBreak, 130);
  EXPECT_EQ(Shown()[SongView::kBreakSlot], 0);
  EXPECT_EQ(Shown()[SongView::kBreakTrackSlot], StateValue(PlayState::stopRequested));
}

// The skipped release belongs to the program, not to the performance or the song: a second
// break key left down when the performance stopped still swallows the next song's first release.
TEST_F(EventHandlerTest, SkippedBreakReleaseOutlastsThePerformanceAndTheSong) {
  Start();
  Press(SongEvent::kBreak, 100);
  Press(SongEvent::kBreak, 110);
  Press(SongEvent::kStop, 120);
  ASSERT_FALSE(song->running);
  // Replaces the song. The count of releases to skip must still hold for the break key in the next
  // song.
  NewSong();
  WriteRow(song->breakTrack.midiData, 4, 48, 0, 240, 100, 1);
  Start();
  Press(SongEvent::kBreak, 100);
  Release(SongEvent::kBreak, 110);
  EXPECT_EQ(Shown()[SongView::kBreakSlot], 1) << "the first release is skipped";
  Release(SongEvent::kBreak, 120);
  EXPECT_EQ(Shown()[SongView::kBreakSlot], 0);
}

TEST_F(EventHandlerTest, LatchedBreakLastsUntilUnlatchedAndReleased) {
  WriteRow(song->breakTrack.midiData, 4, 48, 0, 240, 100, 1);
  Start();
  Press(SongEvent::kLatch, 100);
  Press(SongEvent::kBreak, 100);
  Release(SongEvent::kBreak, 110);
  Release(SongEvent::kLatch, 110);
  EXPECT_EQ(Shown()[SongView::kBreakSlot], 1);
  // The break key's press with the latch key down ends the latch, but the break track keeps
  // sounding until that key comes up.
  Press(SongEvent::kLatch, 200);
  Press(SongEvent::kBreak, 200);
  EXPECT_FALSE(song->performance.breakLatched);
  EXPECT_NE(song->breakTrack.playState, PlayState::silent);
  Release(SongEvent::kBreak, 210);
  EXPECT_EQ(Shown()[SongView::kBreakTrackSlot], StateValue(PlayState::stopRequested));
}

TEST_F(EventHandlerTest, BankMovesHeldKeysAndAReleaseFindsTheMovedLoop) {
  GiveLoopsData();
  Start();
  Press(2, 10);
  // The bank key moves the held key: loop 2 is asked to stop, loop 10 to start, and keyHeld moves
  // with it. In this test 2 becomes 10 and 9 becomes 1.
  Press(SongEvent::kBank, 20);
  EXPECT_EQ(Shown()[2], StateValue(PlayState::stopRequested));
  EXPECT_EQ(Shown()[10], StateValue(PlayState::startRequested)) << "moved up and not straight back";
  EXPECT_EQ(Shown()[SongView::kBankSlot], 1);
  EXPECT_FALSE(song->performance.keyHeld[2]);
  EXPECT_TRUE(song->performance.keyHeld[10]);
  // The physical key 2 comes up, but the release goes to loop 10, which has become current.
  Release(2, 30);
  EXPECT_EQ(song->performance.currentLoop, 10);
  EXPECT_EQ(Shown()[10], StateValue(PlayState::stopRequested));
  Release(SongEvent::kBank, 40);
  EXPECT_EQ(L(2).playState, PlayState::silent);
  EXPECT_EQ(L(10).playState, PlayState::silent);

  // From the upper bank, and back on the bank key's release.
  Press(9, 99);
  Run(200);
  // From the upper bank the held key 9 moves down to loop 1.
  Press(SongEvent::kBank, 200);
  EXPECT_EQ(Shown()[9], StateValue(PlayState::stopRequested));
  EXPECT_EQ(Shown()[1], StateValue(PlayState::startRequested));
  Run(300);
  // The bank key's release moves the held key back, so loop 9 is asked to start again.
  Release(SongEvent::kBank, 300);
  EXPECT_EQ(Shown()[1], StateValue(PlayState::stopRequested));
  EXPECT_EQ(Shown()[9], StateValue(PlayState::startRequested));
  Release(9, 310);
  EXPECT_EQ(Shown()[9], StateValue(PlayState::stopRequested));
}

TEST_F(EventHandlerTest, BankKeepsALatchedLoopPlaying) {
  GiveLoopsData();
  Start();
  LatchLoop(2, 10);
  Run(300);
  // Loop 2 is latched, so the bank moves its held key to loop 10 but leaves loop 2 latched and
  // playing.
  Press(2, 300);  // latched and playing: only marks the key held
  Press(SongEvent::kBank, 310);
  EXPECT_EQ(Shown()[2], SongView::kLoopLatched);
  EXPECT_EQ(Shown()[10], StateValue(PlayState::startRequested));
}

TEST_F(EventHandlerTest, LatchedBankSwapsOnlyOnPress) {
  GiveLoopsData();
  Start();
  Press(SongEvent::kLatch, 10);
  Press(SongEvent::kBank, 10);
  Release(SongEvent::kBank, 20);
  Release(SongEvent::kLatch, 20);
  // The bank was latched, so its release did not swap back.
  EXPECT_EQ(Shown()[SongView::kBankSlot], 1);
  EXPECT_TRUE(song->BankActive());
  // The bank held and a loop key down: the latch key leaves the bank alone.
  Press(SongEvent::kLatch, 100);
  Release(SongEvent::kLatch, 110);
  Press(SongEvent::kBank,
        120);  // latched: the press only ends the latch when the latch key is down
  EXPECT_TRUE(song->performance.bankLatched);
  Press(5, 130);
  Press(SongEvent::kLatch, 140);
  // A loop key is down, so the latch key's press leaves the bank latched.
  EXPECT_TRUE(song->performance.bankLatched) << "a loop key is down";
  Release(SongEvent::kLatch, 150);
  Release(5, 160);
  Press(SongEvent::kLatch, 200);
  // With no loop key down, the latch key's press ends the bank's latch.
  EXPECT_FALSE(song->performance.bankLatched);
}

TEST_F(EventHandlerTest, PitchShiftLeavesADrySongTrackAlone) {
  struct Case {
    std::uint32_t dry, enabled;
    bool latched;  // latched at once and the key released: the shift lasts until unlatched
    int songShift, loopShift;
  };
  // A dry song track keeps a shift of 0 while the loops get 12. A song track that is not dry gets
  // 12 like the loops, and with the shift disabled both stay at 0.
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
    // A new recorder for each case, so notes and shifts from earlier cases are not counted.
    recorder = NoteRecorder(&song->synth);
    Start();
    Press(0, 10);
    if (c.latched) {
      Press(SongEvent::kLatch, 200);
      Press(SongEvent::kPitchShift, 200);
      Release(SongEvent::kPitchShift, 210);
      Release(SongEvent::kLatch, 210);
      EXPECT_EQ(Shown()[SongView::kPitchSlot], 1);
      Press(SongEvent::kLatch, 700);
      Press(SongEvent::kPitchShift, 700);
      Release(SongEvent::kPitchShift, 700);
      Release(SongEvent::kLatch, 700);
    } else {
      Press(SongEvent::kPitchShift, 200);
      EXPECT_EQ(Shown()[SongView::kPitchSlot], 1);
      Release(SongEvent::kPitchShift, 700);
    }
    Run(1000);
    ASSERT_FALSE(recorder.notes.empty());
    for (std::size_t i = 0; i < recorder.notes.size(); ++i) {
      const Note& note = recorder.notes[i];
      SCOPED_TRACE(testing::PrintToString(note));
      // The shift covers notes from 200 up to, but not including, 700, because at 700 the key's
      // release or the unlatch ends it.
      const bool during = note.tick >= 200 && note.tick < 700;
      // Channel 9 carries the song track's notes, and every other channel takes the loops' shift.
      const int expected = !during ? 0 : note.channel == 9 ? c.songShift : c.loopShift;
      EXPECT_EQ(recorder.shifts[i], expected);
    }
    // The synth's shift is back to 0 once the key or the latch has ended.
    EXPECT_EQ(song->synth.pitchShift, 0);
    Key(SongEvent::kStop, KeyDirection::kDown, 1000);
  }
}

TEST_F(EventHandlerTest, LatchedPitchShiftOutlastsItsKey) {
  GiveLoopsData();
  song->effectSettings.pitchShiftEnabled = 1;
  song->effectSettings.pitchShiftSteps = -2;
  Start();
  Press(SongEvent::kLatch, 10);
  Press(SongEvent::kPitchShift, 10);
  Release(SongEvent::kPitchShift, 20);
  Release(SongEvent::kLatch, 20);
  EXPECT_EQ(song->synth.pitchShift, -2);
  EXPECT_EQ(Shown()[SongView::kPitchSlot], 1);
  Press(SongEvent::kLatch, 30);
  // Ends the latch, yet the shift of -2 holds until this key comes up at 40.
  Press(SongEvent::kPitchShift, 30);  // ends the latch; the shift stays while the key is down
  EXPECT_EQ(song->synth.pitchShift, -2);
  Release(SongEvent::kPitchShift, 40);
  EXPECT_EQ(song->synth.pitchShift, 0);
}

TEST_F(EventHandlerTest, VolumeFallsWithEachSoundingLoopButNeverBelowSilence) {
  struct Case {
    int loops;
    float expected;
  };
  // With gainStep 0.25, one loop gives 1 - 0.25 = 0.75 and three give 0.25. Five would give -0.25,
  // so the volume stops at 0.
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
    Key(SongEvent::kStop, KeyDirection::kDown, 250);
  }
}

TEST_F(EventHandlerTest, BeatIndicatorShowsVoicesAndTheTickInTheBeatWhenANoteStarts) {
  WriteRow(Loop(0).midiData, 4, 60, 600);
  sound.playing = 3;
  passesPerTick = 1;
  Start();
  Press(0, 10);
  Run(599);
  // Drops the beats from earlier ticks, so only the events around the note at 600 remain.
  view.beats.clear();
  Run(601);
  EXPECT_EQ(view.beats, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3, 120}, {0, 0}}));
}

TEST_F(EventHandlerTest, StopKeyEndsThePerformanceAfterItsPass) {
  WriteRow(Loop(0).midiData, 4, 60);
  Start();
  Press(0, 200);
  // The stop key's release at 240 still lets that tick's pass play its note, and only then does
  // the performance end.
  Key(SongEvent::kStop, KeyDirection::kUp, 240);
  EXPECT_EQ(recorder.notes, (std::vector<Note>{On(240, 61)})) << "the last pass still played";
  EXPECT_EQ(song->running, 0u);
  EXPECT_EQ(sound.shutDowns, 1);
  EXPECT_EQ(view.forgets, 1);
}

TEST_F(EventHandlerTest, ScreenToggleSwitchesTheBackgroundAndRelightsIndicators) {
  // The recording flag gives the record indicator something to relight after the toggle.
  song->mix.flags = MixSlot::kRecording;
  Start();
  const int plays = view.plays, records = view.records;
  Press(SongEvent::kScreenToggle, 10);
  EXPECT_EQ(view.toggles, 1);
  EXPECT_EQ(view.plays, plays + 1);
  EXPECT_EQ(view.records, records + 1);
}

TEST_F(EventHandlerTest, EveryKeyEventIsRecordedAndTicksAreNot) {
  song->mix.flags = MixSlot::kRecording;
  Start();
  Press(0, 10);
  Press(SongEvent::kLatch, 20);
  Release(SongEvent::kLatch, 30);
  Press(SongEvent::kStart, 40);
  Press(SongEvent::kCredits, 50);
  Release(SongEvent::kAbout, 60);
  Press(SongEvent::kScreenToggle, 70);
  Release(5, 80);
  // An event with no direction is recorded with the same status byte as a release.
  Key(SongEvent::kBreak, KeyDirection::kNone, 90);
  Run(150);
  Press(SongEvent::kStop, 200);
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
  // A down key records status 0x90 and an up key 0x80, with velocity 64 every time. Loop keys
  // record their index as the code, as with 0 at 10 and 5 at 80. The run to 150 adds nothing,
  // because ticks are never recorded.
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
  // Gives loop 5 its own channel, so the notes from the key typed during playback can be told
  // apart from the replayed loops.
  song->directionTracks[5].midiChan = 5;
  song->mix.flags = MixSlot::kRecording;
  Start();
  Press(SongEvent::kLatch, 110);
  Press(0, 110);  // the latch and the loop at one tick
  Release(0, 150);
  Release(SongEvent::kLatch, 150);
  Press(1, 300);
  Press(SongEvent::kBank, 500);
  Release(1, 700);  // ends loop 9
  Release(SongEvent::kBank, 800);
  Press(3, 900);
  Release(3, 1000);
  Run(2000);
  ASSERT_EQ(song->running, 0u) << "the song track ended";
  const std::vector<Note> performedLoops = recorder.OnChannel(kLoopChannel);
  ASSERT_FALSE(performedLoops.empty());

  recorder.notes.clear();
  Start();
  // The second Start replays the mix recorded in the first.
  EXPECT_EQ(song->mix.flags, MixSlot::kPlayback);
  Press(5, 1199);  // typed during playback: acts, and nothing records it
  Release(5, 1300);
  Run(2000);
  EXPECT_EQ(song->running, 0u);
  // The replayed loops match the live ones note for note.
  EXPECT_EQ(recorder.OnChannel(kLoopChannel), performedLoops);
  // Eight song-track notes with no looping give 8 note-ons and 8 note-offs.
  EXPECT_EQ(recorder.OnChannel(9).size(), 16u);
  // Loop 5 pressed at 1199 sounds key 61 at 1200, because 1200 mod 960 is 240, its second note.
  // The key's release cuts that note at 1300.
  EXPECT_EQ(recorder.OnChannel(5), (std::vector<Note>{On(1200, 61, 100, 5), Off(1300, 61, 64, 5)}));
}

}  // namespace
