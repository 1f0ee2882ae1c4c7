/*
 * Drives each loop type and companion mode through the PerformanceTest fixture and compares every
 * note the synth reported (tick, key, velocity and channel) with a list traced by hand. Each test
 * writes the loop's MIDI data, and the companion track's where used, before Start, because Start
 * runs the passes of tick 0 at once. Press, Release and Run then move the manual clock forward
 * tick by tick. Tests that cover several types or modes reuse one song: every case clears the
 * recorder and rewrites the data, and ends with a stop key before the next case's Start. Expected
 * note-offs given without a velocity take 64, the value the data writes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "song/Song.h"
#include "tests/engine/EngineTesting.h"

// How each kind of loop joins the music, on small hand-made loops played through a whole
// song with two passes per tick. Loop 0 plays on channel 2 and repeats every 3840 ticks.

namespace {

using namespace engine_testing;

using DirectionTrackTest = PerformanceTest;

// WriteRow puts 60 to 63 at ticks 0, 240, 480 and 720, 100 ticks each. Pressed at 200, note 60 has
// already ended, so the first sound is 61 at 240. The release at 500 cuts 62, which the data would
// end at 580.
TEST_F(DirectionTrackTest, PlainLoopPlaysItsOwnEventsWhileHeld) {
  for (TrackType type : {TrackType::kPlainLoop, TrackType{9}}) {  // types above 8 are plain
    SCOPED_TRACE(type);
    WriteRow(Loop(0, type).midiData, 4, 60);
    // The stop key that closed the previous case may have added notes, so each type is judged on
    // an empty record.
    recorder.notes.clear();
    Start();
    Press(0, 200);
    Release(0, 500);
    // Running on to 1000 shows that nothing follows the release, though 63 is due at 720.
    Run(1000);
    EXPECT_EQ(recorder.notes,
              (std::vector<Note>{On(240, 61), Off(340, 61), On(480, 62), Off(500, 62)}));
    Key(SongEvent::kStop, KeyDirection::kDown, 1000);
  }
}

TEST_F(DirectionTrackTest, OnlyRingOnStopLetsTheNotesEndedByAReleaseRingOn) {
  // The note-offs of the data follow ringOnNoteOff; those the release sends, for the loop's
  // own notes and for the notes its memory re-sounded, follow ringOnStop.
  struct Case {
    std::uint32_t ringOnStop, ringOnNoteOff;
  };
  // Each case sets exactly one of the two flags, so mixing them up shows as a wrong velocity in
  // one of the cases.
  for (const Case& c : {Case{1, 0}, Case{0, 1}}) {
    SCOPED_TRACE(testing::Message()
                 << "ring on stop " << c.ringOnStop << ", on note-off " << c.ringOnNoteOff);
    // The expected off velocity is 128 where the flag that governs that off is set. Otherwise it
    // keeps its usual value: 64 for data offs and for the release of an own note, and 100 for the
    // re-sounded memory note.
    const int dataOff = c.ringOnNoteOff ? 128 : 64;
    const int stopOff = c.ringOnStop ? 128 : 64;
    const int memoryOff = c.ringOnStop ? 128 : 100;
    for (TrackType type : {TrackType::kPlainLoop, TrackType::kNoteMemory}) {
      SCOPED_TRACE(type);
      CDirectionTrack& loop = Loop(0, type);
      WriteRow(loop.midiData, 4, 60);
      loop.ringOnStop = c.ringOnStop;
      loop.ringOnNoteOff = c.ringOnNoteOff;
      recorder.notes.clear();
      Start();
      if (type == TrackType::kPlainLoop) {
        Press(0, 200);
        Release(0, 500);
        EXPECT_EQ(recorder.notes, (std::vector<Note>{On(240, 61), Off(340, 61, dataOff),
                                                     On(480, 62), Off(500, 62, stopOff)}));
      } else {
        // Pressed after note 60 (0 to 100) and before 61 at 240, the memory re-sounds 60. The
        // release at 200 ends it before 61 is due, so its off follows the stop rule.
        Press(0, 150);
        Release(0, 200);
        EXPECT_EQ(recorder.notes, (std::vector<Note>{On(150, 60), Off(200, 60, memoryOff)}));
      }
      Key(SongEvent::kStop, KeyDirection::kDown, 600);
    }
  }
}

TEST_F(DirectionTrackTest, LoopWithoutALengthPlaysItsDataOnceAndStopsWithItsKey) {
  // Its data would start again at the same tick in every pass. The memory type skips its
  // first note, which falls in its skip window.
  struct Case {
    TrackType type;
    std::vector<Note> expected;
  };
  // From the press at 50, the plain loop sounds the data as written. Note 61 has no note-off in
  // the data, so it lasts until the release at 600 ends it with velocity 64.
  const Case cases[] = {
      {TrackType::kPlainLoop, {On(100, 60), Off(200, 60), On(300, 61), Off(600, 61)}},
      {TrackType::kNoteMemory, {On(300, 61), Off(600, 61)}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    CDirectionTrack& loop = Loop(0, c.type);
    loop.loopLength = 0;
    Write(loop.midiData, {{100, 0x92, 60, 100}, {200, 0x82, 60, 64}, {300, 0x92, 61, 100}});
    recorder.notes.clear();
    Start();
    Press(0, 50);
    Run(600);
    Release(0, 600);
    // Running on to 700 after the release shows that the data does not start over.
    Run(700);
    EXPECT_EQ(recorder.notes, c.expected);
    Key(SongEvent::kStop, KeyDirection::kDown, 700);
  }
}

TEST_F(DirectionTrackTest, LoopSendsAtMost42MessagesPerPass) {
  CDirectionTrack& loop = Loop(0);
  loop.midiData.BeginWrite(0, 1, 480);
  for (int key = 0; key < 50; ++key) {
    const std::uint8_t on[3] = {0x92, static_cast<std::uint8_t>(key), 100};
    // All 50 note-ons share tick 240 and none has a note-off, so the number of recorded notes
    // equals the number of messages sent.
    loop.midiData.AddMessage(240, on);
  }
  loop.midiData.EndWrite();
  // With one pass per tick, the pass after the one at 240 falls on tick 241. The held-back
  // messages therefore show there: 42 at 240 and the other 8 at 241.
  passesPerTick = 1;
  Start();
  Press(0, 100);
  Run(240);
  EXPECT_EQ(recorder.notes.size(), 42u);
  Run(241);
  ASSERT_EQ(recorder.notes.size(), 50u);
  EXPECT_EQ(recorder.notes.back(), On(241, 49)) << "the rest came in the next pass";
}

TEST_F(DirectionTrackTest, MemoryTypeReSoundsTheLastNoteThenSkips) {
  // Pressed between two notes: the last note re-sounds at once, the loop's own events are
  // skipped for 240 ticks, and the next own note-on ends the re-sounded note.
  WriteRow(Loop(0, TrackType::kNoteMemory).midiData, 4, 60);
  Start();
  Press(0, 150);
  Release(0, 800);
  // Trace: the press at 150 re-sounds 60. Skipping runs from 150 to 390, which drops 61 at 240.
  // The note-on of 62 at 480 ends 60 with velocity 100 and plays. Note 63 plays from 720 until the
  // release at 800 ends it with 64.
  EXPECT_EQ(recorder.notes, (std::vector<Note>{On(150, 60), Off(480, 60, 100), On(480, 62),
                                               Off(580, 62), On(720, 63), Off(800, 63)}));
}

TEST_F(DirectionTrackTest, OwedNoteOffsWaitForTheCompanionsBytes) {
  // Tempo 120, pressed at 200 ms (tick 191) and released at 900 ms (tick 861). With a quiet
  // companion, note 60 re-sounds, 62 falls in the skip window, and the note-on of 64 at
  // 627 ms (tick 600) is what ends 60, whatever the mode. A companion note at 250 ends the
  // remembered note just before it sounds, which also ends the skip window.
  const std::vector<Note> quiet = {On(191, 60, 100, 0), Off(600, 60, 100, 0), On(600, 64, 100, 0),
                                   Off(700, 64, 64, 0)};
  const std::vector<Note> withCompanion = {
      On(191, 60, 100, 0), Off(250, 60, 100, 0), On(250, 40, 100, 0), Off(280, 40, 64, 0),
      On(300, 62, 100, 0), Off(360, 62, 64, 0),  On(600, 64, 100, 0), Off(700, 64, 64, 0)};
  struct Case {
    CompanionMode mode;
    bool companionNote;
    // A reference to quiet or withCompanion, both of which outlive the loop over cases.
    const std::vector<Note>& expected;
  };
  // With kNoCompanion, a note in the companion track changes nothing. The two companion modes give
  // the same notes as each other.
  const Case cases[] = {{CompanionMode::kNoCompanion, false, quiet},
                        {CompanionMode::kCompanionBeside, false, quiet},
                        {CompanionMode::kCompanionLeadIn, false, quiet},
                        {CompanionMode::kNoCompanion, true, quiet},
                        {CompanionMode::kCompanionBeside, true, withCompanion},
                        {CompanionMode::kCompanionLeadIn, true, withCompanion}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " companion note " << c.companionNote);
    CDirectionTrack& loop = Loop(0, TrackType::kNoteMemory, c.mode);
    // Channel 0 matches the 0x90 and 0x80 status bytes written below, and the expected notes pass
    // 0 as their channel.
    loop.midiChan = 0;
    loop.loopLength = 1920;
    Write(loop.midiData, {{0, 0x90, 60, 100},
                          {100, 0x80, 60, 64},
                          {300, 0x90, 62, 100},
                          {360, 0x80, 62, 64},
                          {600, 0x90, 64, 100},
                          {700, 0x80, 64, 64}});
    if (c.companionNote) {
      Write(song->companionTracks[0].midiData, {{250, 0x90, 40, 100}, {280, 0x80, 40, 64}});
    } else {
      // The companion track is shared by all cases, so an empty write removes the notes an earlier
      // case put there.
      Write(song->companionTracks[0].midiData, {});
    }
    recorder.notes.clear();
    Start();
    // Ticks 191 and 861 are the first ticks shown at 200 ms and 900 ms, as the checks after the
    // loop confirm.
    Press(0, 191);
    Release(0, 861);
    EXPECT_EQ(recorder.notes, c.expected);
    Key(SongEvent::kStop, KeyDirection::kDown, 900);
  }
  // MsFor(191) = (191 × 256 + 244) / 245 = 49140 / 245, which truncates to 200. The other three
  // checks work the same way and tie the milliseconds in the comment to its ticks.
  EXPECT_EQ(MsFor(191), 200u);
  EXPECT_EQ(MsFor(600), 627u);
  EXPECT_EQ(MsFor(700), 732u);
  EXPECT_EQ(MsFor(861), 900u);
}

TEST_F(DirectionTrackTest, WrapEndsTheReSoundedNotesBeforeItEmptiesTheMemory) {
  // The loop's data ends with a controller at 600, after the skip window and before any own
  // note-on: the wrap that follows empties the memory, and the note it re-sounded must end
  // there rather than hang.
  for (TrackType type : {TrackType::kNoteMemory, TrackType::kChordMemory}) {
    SCOPED_TRACE(type);
    // The controller at 600 is on channel 2 like the notes, and the recorder logs only notes, so
    // it adds no entry.
    Write(Loop(0, type).midiData, {{0, 0x92, 60, 100}, {100, 0x82, 60, 64}, {600, 0xB2, 1, 0}});
    recorder.notes.clear();
    Start();
    Press(0, 300);
    Release(0, 800);
    Run(1000);
    // Pressed at 300, after note 60 ended at 100, the memory re-sounds 60 at once. Its only
    // note-off is the one at 600, with velocity 100, and running to 1000 shows no later note.
    EXPECT_EQ(recorder.notes, (std::vector<Note>{On(300, 60), Off(600, 60, 100)}));
    Key(SongEvent::kStop, KeyDirection::kDown, 1000);
  }
}

TEST_F(DirectionTrackTest, QuantisedMemoryTypeStartsAtOnceBeforeAPendingNoteOn) {
  WriteRow(Loop(0, TrackType::kQuantisedNoteMemory).midiData, 4, 60);
  Start();
  Press(0, 200);
  // This is checked right after the press at 200, so the start did not wait for a later grid line.
  EXPECT_EQ(song->directionTracks[0].playState, PlayState::playing);
  Release(0, 400);
  EXPECT_EQ(recorder.notes, (std::vector<Note>{On(240, 61), Off(340, 61)}))
      << "no re-sounded memory: its own next note comes first";
}

TEST_F(DirectionTrackTest, QuantisedMemoryTypeWaitsForTheGridLine) {
  // Pending is a note-off at 100 and the next note-on is at 600, further than the grid line.
  Write(Loop(0, TrackType::kQuantisedNoteMemory).midiData,
        {{0, 0x92, 60, 100}, {100, 0x82, 60, 64}, {600, 0x92, 61, 100}, {700, 0x82, 61, 64}});
  Start();
  Press(0, 50);
  Run(239);
  EXPECT_TRUE(recorder.notes.empty()) << "still waiting for the line at 240";
  Release(0, 800);
  // At 240 the memory re-sounds 60, the last note before the press. The note-on of 61 at 600 ends
  // it with velocity 100, and 61 ends by its own note-off at 700, before the release at 800.
  EXPECT_EQ(recorder.notes,
            (std::vector<Note>{On(240, 60), Off(600, 60, 100), On(600, 61), Off(700, 61)}));
}

TEST_F(DirectionTrackTest, QuantisedMemoryTypePressedOnAGridLineStartsThere) {
  // Pending at 480 is the note-off at 600, the next note-on far away: the press is on the
  // line, so the memory sounds at once, not a whole quantum later.
  Write(Loop(0, TrackType::kQuantisedNoteMemory).midiData,
        {{0, 0x92, 60, 100}, {600, 0x82, 60, 64}, {1500, 0x92, 61, 100}, {1600, 0x82, 61, 64}});
  Start();
  Press(0, 480);
  ASSERT_FALSE(recorder.notes.empty());
  EXPECT_EQ(recorder.notes.front(), On(480, 60));
  // Only the first recorded note is checked; the release just ends the hold.
  Release(0, 1550);
}

TEST_F(DirectionTrackTest, QuantisedStartReleasedBeforeTheGridWaitsAfreshWhenPressedAgain) {
  Write(Loop(0, TrackType::kQuantisedNoteMemory).midiData, {{0, 0x92, 60, 100},
                                                            {100, 0x82, 60, 64},
                                                            {490, 0x92, 61, 100},
                                                            {600, 0x82, 61, 64},
                                                            {1500, 0x92, 62, 100},
                                                            {1600, 0x82, 62, 64}});
  Start();
  Press(0, 50);  // waits for 240
  // Released at 100, before the line at 240, the waiting start is dropped; Run(719) below shows
  // that nothing sounded at 240.
  Release(0, 100);
  Press(0, 500);  // pending note-off at 600, next note-on far away: waits for 720
  Run(719);
  EXPECT_TRUE(recorder.notes.empty());
  Release(0, 800);
  // At 720 the memory re-sounds 61, last started at 490, and the release at 800 ends it with
  // velocity 100. The note-on at 1500 is never reached.
  EXPECT_EQ(recorder.notes, (std::vector<Note>{On(720, 61), Off(800, 61, 100)}));
}

TEST_F(DirectionTrackTest, QuantisedTypesWithoutAQuantumStartAtOnce) {
  for (TrackType type : {TrackType::kQuantisedNoteMemory, TrackType::kQuantisedChordMemory,
                         TrackType::kQuantisedPhraseLoop, TrackType::kQuantisedOneShotPhrase}) {
    SCOPED_TRACE(type);
    Write(Loop(0, type).midiData, {{0, 0x92, 60, 100}, {100, 0x82, 60, 64}});
    // This is set on the track that Loop() returned, after Loop(), which does not touch the
    // quantum.
    song->directionTracks[0].quantum = 0;
    recorder.notes.clear();
    Start();
    Press(0, 50);
    // This is checked before the stop, so the only note expected is the note-on at the press tick
    // 50, with no wait for a grid line.
    EXPECT_EQ(recorder.notes, (std::vector<Note>{On(50, 60)}));
    Key(SongEvent::kStop, KeyDirection::kDown, 60);
  }
}

TEST_F(DirectionTrackTest, ChordMemoryCollectsNotesWithin120Ticks) {
  // 60, 64 and 67 start within 120 ticks: one chord. 72 comes 121 ticks after 70 and makes a
  // chord of its own.
  Write(Loop(0, TrackType::kChordMemory).midiData, {{0, 0x92, 60, 100},
                                                    {60, 0x92, 64, 100},
                                                    {120, 0x92, 67, 100},
                                                    {300, 0x82, 60, 64},
                                                    {300, 0x82, 64, 64},
                                                    {300, 0x82, 67, 64},
                                                    {600, 0x92, 70, 100},
                                                    {650, 0x82, 70, 64},
                                                    {721, 0x92, 72, 100},
                                                    {760, 0x82, 72, 64},
                                                    {3000, 0xB2, 1, 0}});
  Start();
  Press(0, 200);
  Release(0, 800);
  // The second press re-sounds only 72, which shows that 72 did not join the chord of 70, 121
  // ticks before it.
  Press(0, 900);
  Release(0, 950);
  // Trace: the press at 200 re-sounds the chord of 60, 64 and 67. The data's note-offs at 300 fall
  // in the 240 ticks skipped from 200. The note-on of 70 at 600 ends the chord with velocity 100.
  EXPECT_EQ(recorder.notes,
            (std::vector<Note>{On(200, 60), On(200, 64), On(200, 67), Off(600, 60, 100),
                               Off(600, 64, 100), Off(600, 67, 100), On(600, 70), Off(650, 70),
                               On(721, 72), Off(760, 72), On(900, 72), Off(950, 72, 100)}));
}

TEST_F(DirectionTrackTest, QuantisedChordMemoryStartsOnTheGridAndStopEndsTheChord) {
  Write(Loop(0, TrackType::kQuantisedChordMemory).midiData, {{0, 0x92, 60, 100},
                                                             {60, 0x92, 64, 100},
                                                             {120, 0x92, 67, 100},
                                                             {300, 0x82, 60, 64},
                                                             {300, 0x82, 64, 64},
                                                             {300, 0x82, 67, 64},
                                                             {700, 0x92, 70, 100},
                                                             {750, 0x82, 70, 64},
                                                             {3000, 0xB2, 1, 0}});
  Start();
  // Pressed at 260, past the line at 240, so the start waits for the line at 480.
  Press(0, 260);
  Release(0, 800);
  // The note-on of 70 at 700 falls within the 240 ticks skipped from 480 and is dropped. The chord
  // therefore lasts until the release at 800, while the note-off of 70 at 750 is still sent.
  EXPECT_EQ(recorder.notes,
            (std::vector<Note>{On(480, 60), On(480, 64), On(480, 67), Off(750, 70),
                               Off(800, 60, 100), Off(800, 64, 100), Off(800, 67, 100)}));
}

TEST_F(DirectionTrackTest, PhraseLoopPlaysTheReachedPhraseLoopedAndMovesOnWithTheSong) {
  Write(Loop(0, TrackType::kPhraseLoop).midiData, {{0, 0x92, 60, 100},
                                                   {100, 0x82, 60, 64},
                                                   {200, 0x92, 62, 100},
                                                   {300, 0x82, 62, 64},
                                                   {1500, 0x92, 64, 100},
                                                   {1550, 0x82, 64, 64}});
  Start();
  Press(0, 400);
  Release(0, 1620);
  // The phrase of 60 and 62 runs from its first note-on at 0 to its last note-off at 300, so from
  // the press at 400 it repeats every 300 ticks: 400, 700, 1000 and 1300. At 1500 the song reaches
  // the phrase of 64, which is 50 ticks long and repeats at 1550 and 1600 until the release at
  // 1620.
  EXPECT_EQ(recorder.notes,
            (std::vector<Note>{On(400, 60),  Off(500, 60),  On(600, 62),  Off(700, 62),
                               On(700, 60),  Off(800, 60),  On(900, 62),  Off(1000, 62),
                               On(1000, 60), Off(1100, 60), On(1200, 62), Off(1300, 62),
                               On(1300, 60), Off(1400, 60), On(1500, 64), Off(1550, 64),
                               On(1550, 64), Off(1600, 64), On(1600, 64), Off(1620, 64)}));
}

TEST_F(DirectionTrackTest, PhraseOfNoLengthPlaysOnceAndTheLoopsStopEndsIt) {
  // A chord whose note-offs come after the phrase gap: a phrase of length 0.
  Write(Loop(0, TrackType::kPhraseLoop).midiData, {{0, 0x92, 60, 100},
                                                   {0, 0x92, 64, 100},
                                                   {1200, 0x82, 60, 64},
                                                   {1200, 0x82, 64, 64},
                                                   {2000, 0x92, 67, 100},
                                                   {2100, 0x82, 67, 64}});
  Start();
  Press(0, 100);
  Release(0, 500);
  // Running past 1200 shows that the data's own note-offs there send nothing more and the chord
  // does not sound again.
  Run(1300);
  EXPECT_EQ(recorder.notes,
            (std::vector<Note>{On(100, 60), On(100, 64), Off(500, 60), Off(500, 64)}));
}

TEST_F(DirectionTrackTest, HeldQuantisedPhraseLoopRestartsAtEveryGridLine) {
  Write(Loop(0, TrackType::kQuantisedPhraseLoop).midiData, {{0, 0x92, 60, 100},
                                                            {40, 0x82, 60, 64},
                                                            {100, 0x92, 62, 100},
                                                            {140, 0x82, 62, 64},
                                                            {200, 0x92, 64, 100},
                                                            {230, 0x82, 64, 64},
                                                            {260, 0x92, 65, 100},
                                                            {300, 0x82, 65, 64}});
  Start();
  Press(0, 100);
  Release(0, 750);
  // Pressed at 100, the phrase starts at the line at 240 and plays 60, 62 and 64 at their offsets.
  // At 480 it starts over, so 65, due at 500, never sounds. The same happens at 720 until the
  // release at 750 cuts 60.
  EXPECT_EQ(recorder.notes,
            (std::vector<Note>{On(240, 60), Off(280, 60), On(340, 62), Off(380, 62), On(440, 64),
                               Off(470, 64), On(480, 60), Off(520, 60), On(580, 62), Off(620, 62),
                               On(680, 64), Off(710, 64), On(720, 60), Off(750, 60)}));
}

TEST_F(DirectionTrackTest, OneShotPhrasePressedWhilePlayingStopsAndStartsAgain) {
  Write(Loop(0, TrackType::kOneShotPhrase).midiData,
        {{0, 0x92, 60, 100}, {300, 0x82, 60, 64}, {400, 0x92, 62, 100}, {500, 0x82, 62, 64}});
  Start();
  Press(0, 100);
  Release(0, 150);  // the phrase plays on
  Press(0, 250);
  Release(0, 800);
  Run(1000);
  // The phrase plays at offsets from the press. The second press at 250 ends 60 and starts over,
  // so 60 runs from 250 to 550 and 62 from 650 to 750, both before the release at 800.
  EXPECT_EQ(recorder.notes, (std::vector<Note>{On(100, 60), Off(250, 60), On(250, 60), Off(550, 60),
                                               On(650, 62), Off(750, 62)}));
}

TEST_F(DirectionTrackTest, HeldQuantisedOneShotAlternatelyStopsAndStartsItsPhrase) {
  Write(Loop(0, TrackType::kQuantisedOneShotPhrase).midiData,
        {{0, 0x92, 60, 100}, {300, 0x82, 60, 64}});
  Start();
  Press(0, 50);
  Release(0, 800);
  Run(1100);
  // Held from 50, the phrase starts at the line at 240, stops at 480 and starts again at 720.
  // Released at 800, before the line at 960, it plays out its 300 ticks to 1020.
  EXPECT_EQ(recorder.notes,
            (std::vector<Note>{On(240, 60), Off(480, 60), On(720, 60), Off(1020, 60)}));
}

class CompanionTest : public PerformanceTest {
 protected:
  // Loop 0 plays 60, 61, ... every 240 ticks; its companion plays 30, 31, ... alongside.
  void SetUpLoop(CompanionMode mode) {
    WriteRow(Loop(0, TrackType::kPlainLoop, mode).midiData, 4, 60);
    // Both rows use kLoopChannel, so the companion's notes are expected on channel 2 as well.
    WriteRow(song->companionTracks[0].midiData, 4, 30);
  }
};

TEST_F(CompanionTest, Mode1PlaysTheCompanionAlongsideUntilLatched) {
  SetUpLoop(CompanionMode::kCompanionBeside);
  Start();
  Press(0, 200);
  Press(SongEvent::kLatch, 400);  // the loop's key is down: it becomes latched
  Release(SongEvent::kLatch, 410);
  Release(0, 650);
  // Before the latch, 61 and 31 sound together at 240; once latched at 400, only the loop's 62
  // sounds at 480. The release at 650 is the last step, so nothing later is recorded.
  EXPECT_EQ(recorder.notes, (std::vector<Note>{On(240, 61), On(240, 31), Off(340, 61), Off(340, 31),
                                               On(480, 62), Off(580, 62)}));
}

TEST_F(CompanionTest, Mode2LatchingSwapsToTheCompanionAndUnlatchingSwapsBack) {
  SetUpLoop(CompanionMode::kCompanionInstead);
  Start();
  Press(0, 200);
  Press(SongEvent::kLatch, 400);
  Release(SongEvent::kLatch, 410);
  Press(SongEvent::kLatch, 600);
  Release(SongEvent::kLatch, 610);
  Release(0, 800);
  // Latched at 400, the companion's 32 replaces the loop's 62 at 480. Unlatched at 600, the loop's
  // own 63 returns at 720, and the release at 800 ends it.
  EXPECT_EQ(recorder.notes, (std::vector<Note>{On(240, 61), Off(340, 61), On(480, 32), Off(580, 32),
                                               On(720, 63), Off(800, 63)}));
}

TEST_F(CompanionTest, LeadInSoundsUntilTheLoopsFirstEvent) {
  for (CompanionMode mode :
       {CompanionMode::kCompanionLeadIn, CompanionMode::kCompanionLeadInPlain}) {
    SCOPED_TRACE(mode);
    Write(Loop(0, TrackType::kPlainLoop, mode).midiData,
          {{240, 0x92, 60, 100}, {340, 0x82, 60, 64}, {480, 0x92, 61, 100}, {580, 0x82, 61, 64}});
    Write(song->companionTracks[0].midiData,
          {{100, 0x92, 40, 100}, {150, 0x82, 40, 64}, {180, 0x92, 41, 100}, {300, 0x82, 41, 64}});
    recorder.notes.clear();
    Start();
    Press(0, 99);
    // This is checked at the press, before the loop's first event at 240.
    EXPECT_EQ(song->directionTracks[0].playState, PlayState::leadIn);
    // The companion's 41 would end at 300, but the loop's first note-on at 240 ends it there with
    // velocity 64.
    Run(490);
    EXPECT_EQ(recorder.notes,
              (std::vector<Note>{On(100, 40), Off(150, 40), On(180, 41), Off(240, 41), On(240, 60),
                                 Off(340, 60), On(480, 61)}))
        << "the lead-in sounds in every pass until the loop's own first event ends it";
    Release(0, 500);
    EXPECT_EQ(recorder.notes.back(), Off(500, 61));
    Key(SongEvent::kStop, KeyDirection::kDown, 500);
  }
}

TEST_F(CompanionTest, PlainLoopWithAnUnknownModePlaysNothing) {
  for (CompanionMode mode : {CompanionMode{3}, CompanionMode{6}}) {
    SCOPED_TRACE(mode);
    SetUpLoop(mode);
    recorder.notes.clear();
    Start();
    Press(0, 200);
    Run(600);
    EXPECT_TRUE(recorder.notes.empty());
    // The press leaves the loop waiting to start, and no pass up to 600 moves it on.
    EXPECT_EQ(song->directionTracks[0].playState, PlayState::startRequested);
    Key(SongEvent::kStop, KeyDirection::kDown, 600);
  }
}

}  // namespace
