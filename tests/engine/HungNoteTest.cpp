// Notes a loop starts end, whatever the player does: a capture given a new phrase or started
// again, data that does not loop, a companion that falls silent, own events consumed while
// latched or in the skip window, a loop started again while it sounds; and a note re-sounded
// on a wrap's line is not cut by that wrap. A recorded performance replays as it was played,
// and the engine asks for a pass whenever one would change something.

#include <functional>
#include <map>

#include "tests/engine/EngineTesting.h"

namespace {

using namespace engine_testing;

// The notes left sounding: each note-on pairs with the next note-off of its channel and key.
std::vector<Note> Sounding(const std::vector<Note>& notes) {
  std::map<std::pair<int, int>, std::vector<Note>> open;
  for (const Note& note : notes) {
    std::vector<Note>& ons = open[{note.channel, note.key}];
    if (note.on) {
      ons.push_back(note);
    } else if (!ons.empty()) {
      ons.erase(ons.begin());
    }
  }
  std::vector<Note> left;
  for (const auto& [key, ons] : open) left.insert(left.end(), ons.begin(), ons.end());
  return left;
}

class HungNoteTest : public PerformanceTest {
 public:
  using PerformanceTest::Key;
  using PerformanceTest::Loop;
  using PerformanceTest::Press;
  using PerformanceTest::recorder;
  using PerformanceTest::Release;
  using PerformanceTest::Run;
  using PerformanceTest::song;
  using PerformanceTest::Start;

  // Latches or unlatches loop `n` with the latch key held around its key.
  void Latch(int n, std::uint32_t tick) {
    Press(SongEvent::kLatch, tick);
    Press(static_cast<std::int16_t>(n), tick + 1);
    Release(static_cast<std::int16_t>(n), tick + 2);
    Release(SongEvent::kLatch, tick + 3);
  }
};

struct HungCase {
  const char* what;
  std::function<void(HungNoteTest&)> play;
};

class HungNoteCases : public HungNoteTest, public ::testing::WithParamInterface<HungCase> {};

TEST_P(HungNoteCases, EveryNoteStartedEnds) {
  GetParam().play(*this);
  EXPECT_EQ(Sounding(recorder.notes), std::vector<Note>{}) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Loops, HungNoteCases,
    ::testing::Values(
        HungCase{"a released one-shot whose phrase ends on a held note: the next phrase ends it",
                 [](HungNoteTest& t) {
                   Write(t.Loop(0, TrackType::kOneShotPhrase).midiData, {{0, 0x92, 60, 100},
                                                                         {100, 0x92, 62, 100},
                                                                         {200, 0x82, 60, 64},
                                                                         {1500, 0x82, 62, 64}});
                   t.Start();
                   t.Press(0, 10);
                   t.Release(0, 20);
                   t.Run(2000);
                 }},
        HungCase{"a held quantised phrase loop restarted on every line with a long note",
                 [](HungNoteTest& t) {
                   Write(t.Loop(0, TrackType::kQuantisedPhraseLoop).midiData,
                         {{0, 0x92, 60, 100}, {900, 0x82, 60, 64}});
                   t.Start();
                   t.Press(0, 10);
                   t.Release(0, 3000);
                   t.Run(4000);
                 }},
        HungCase{"a plain loop that does not loop, whose companion's note outlasts its data",
                 [](HungNoteTest& t) {
                   CDirectionTrack& loop =
                       t.Loop(0, TrackType::kPlainLoop, CompanionMode::kCompanionBeside);
                   Write(loop.midiData, {{20, 0x92, 60, 100}, {100, 0x82, 60, 64}});
                   loop.loops = 0;
                   Write(t.song->companionTracks[0].midiData,
                         {{50, 0x92, 40, 100}, {2000, 0x82, 40, 64}});
                   t.Start();
                   t.Press(0, 10);
                   t.Release(0, 3000);
                   t.Run(3500);
                 }},
        HungCase{"a note-memory loop that does not loop, ending while its note is owed",
                 [](HungNoteTest& t) {
                   CDirectionTrack& loop = t.Loop(0, TrackType::kNoteMemory);
                   Write(loop.midiData, {{0, 0x92, 60, 100},
                                         {100, 0x82, 60, 64},
                                         {200, 0x92, 62, 100},
                                         {300, 0x82, 62, 64}});
                   loop.loops = 0;
                   t.Start();
                   t.Press(0, 250);
                   t.Release(0, 1000);
                   t.Run(1500);
                 }},
        HungCase{"a phrase loop that does not loop: its capture stops when the data ends",
                 [](HungNoteTest& t) {
                   CDirectionTrack& loop = t.Loop(0, TrackType::kPhraseLoop);
                   Write(loop.midiData, {{20, 0x92, 60, 100},
                                         {100, 0x82, 60, 64},
                                         {1200, 0x92, 62, 100},
                                         {1300, 0x82, 62, 64}});
                   loop.loops = 0;
                   t.Start();
                   t.Press(0, 10);
                   t.Release(0, 2000);
                   t.Run(2500);
                   ASSERT_FALSE(t.recorder.notes.empty());
                   EXPECT_LE(t.recorder.notes.back().tick, 1201u) << "it stops with its data";
                 }},
        HungCase{"mode 1: latched, released, and unlatched after the companion's wrap",
                 [](HungNoteTest& t) {
                   Write(t.Loop(0, TrackType::kPlainLoop, CompanionMode::kCompanionBeside).midiData,
                         {{0, 0x92, 60, 100}, {100, 0x82, 60, 64}});
                   CTrack& companion = t.song->companionTracks[0];
                   // The loop tracks the first note of the companion's batch, 41, only.
                   Write(companion.midiData, {{200, 0x92, 41, 100},
                                              {200, 0x92, 40, 100},
                                              {250, 0x82, 41, 64},
                                              {1000, 0x82, 40, 64}});
                   companion.loopLength = 1920;
                   t.Start();
                   t.Press(0, 150);
                   t.Press(SongEvent::kLatch, 300);
                   t.Release(SongEvent::kLatch, 310);
                   t.Release(0, 400);
                   t.Latch(0, 2500);
                   t.Run(3000);
                 }},
        HungCase{"mode 2: latched while the loop's own note sounds, past the loop's wrap",
                 [](HungNoteTest& t) {
                   Write(
                       t.Loop(0, TrackType::kPlainLoop, CompanionMode::kCompanionInstead).midiData,
                       {{100, 0x92, 60, 100}, {1000, 0x82, 60, 64}});
                   t.Start();
                   t.Press(0, 50);
                   t.Press(SongEvent::kLatch, 200);
                   t.Release(SongEvent::kLatch, 210);
                   t.Release(0, 220);
                   t.Run(4500);
                   t.Latch(0, 4500);
                   t.Run(5000);
                 }},
        HungCase{"a latched memory loop pressed again with the break down",
                 [](HungNoteTest& t) {
                   Write(t.Loop(0, TrackType::kNoteMemory).midiData, {{0, 0x92, 60, 100},
                                                                      {100, 0x82, 60, 64},
                                                                      {500, 0x92, 62, 100},
                                                                      {800, 0x82, 62, 64}});
                   t.Start();
                   t.Latch(0, 20);
                   t.Press(SongEvent::kBreak, 600);
                   t.Press(0, 650);
                   t.Release(0, 660);
                   t.Release(SongEvent::kBreak, 700);
                   t.Run(4000);
                   t.Latch(0, 4000);
                   t.Run(4500);
                 }},
        HungCase{"a memory loop swapped onto by the bank while it sounds",
                 [](HungNoteTest& t) {
                   Write(t.Loop(0).midiData, {{0, 0x92, 50, 100}, {3000, 0x82, 50, 64}});
                   Write(t.Loop(8, TrackType::kNoteMemory).midiData, {{0, 0x92, 60, 100},
                                                                      {100, 0x82, 60, 64},
                                                                      {500, 0x92, 62, 100},
                                                                      {800, 0x82, 62, 64}});
                   t.Start();
                   t.Latch(8, 20);
                   t.Press(0, 600);
                   t.Press(SongEvent::kBank, 650);
                   t.Release(0, 660);
                   t.Release(SongEvent::kBank, 700);
                   t.Run(4000);
                   t.Latch(8, 4000);
                   t.Run(4500);
                 }}),
    [](const ::testing::TestParamInfo<HungCase>& info) {
      return "Case" + std::to_string(info.index);
    });

TEST_F(HungNoteTest, AMemoryLoopPressedAgainWhileItsNoteIsOwedStartsAgain) {
  // Latched, its re-sounded 60 owed until 62 at 2000; pressed again with the break down.
  Write(Loop(0, TrackType::kNoteMemory).midiData,
        {{0, 0x92, 60, 100}, {100, 0x82, 60, 64}, {2000, 0x92, 62, 100}, {2100, 0x82, 62, 64}});
  Start();
  Latch(0, 300);
  Press(SongEvent::kBreak, 400);
  Press(0, 410);
  Run(500);
  EXPECT_EQ(song->directionTracks[0].playState, PlayState::playing)
      << "not frozen while 60 is owed";
  EXPECT_EQ(recorder.notes, (std::vector<Note>{On(301, 60), Off(410, 60, 100), On(410, 60)}));
}

TEST_F(HungNoteTest, ANoteReSoundedOnTheWrapsLineIsNotCutByTheWrap) {
  // The data ends a tick before the line at 1920; the loop waits for the line, re-sounds 62
  // there, and reads its last event after it: the wrap that follows leaves 62 sounding until
  // the next own note-on, 62 again at 2920.
  CDirectionTrack& loop = Loop(0, TrackType::kQuantisedNoteMemory);
  loop.loopLength = 1920;
  loop.quantum = 480;
  Write(loop.midiData,
        {{0, 0x92, 60, 100}, {100, 0x82, 60, 64}, {1000, 0x92, 62, 100}, {1919, 0x82, 62, 64}});
  Start();
  Press(0, 1700);
  Run(2900);
  EXPECT_EQ(recorder.notes, (std::vector<Note>{On(1920, 62)}));
  Run(2920);
  EXPECT_EQ(recorder.notes, (std::vector<Note>{On(1920, 62), Off(2920, 62, 100), On(2920, 62)}));
}

TEST_F(HungNoteTest, AReplayedMixDecidesAsThePerformanceDid) {
  // Loop 1 stops loop 0, and the latch comes at the same tick: live, the pass after loop 1's
  // key has silenced loop 0, so the latch takes loop 1 only; the replay must do the same.
  for (int n : {0, 1}) WriteRow(Loop(n).midiData, 4, 60 + 10 * n);
  song->directionTracks[0].loopLength = 960;  // it sounds after its release at 900 if latched
  song->directionTracks[1].stopGroup[0] = StopGroupBits::kInStopGroup;
  song->mix.flags = MixSlot::kRecording;
  Start();
  Press(0, 100);
  Press(1, 300);
  Press(SongEvent::kLatch, 300);
  Release(0, 310);
  Release(1, 310);
  Release(SongEvent::kLatch, 320);
  Press(0, 600);  // loop 0 is not latched: its release stops it
  Release(0, 900);
  Key(SongEvent::kStop, KeyDirection::kUp, 2000);
  const std::vector<Note> performed = recorder.notes;
  EXPECT_EQ(song->directionTracks[1].latched, 1u);
  EXPECT_EQ(song->directionTracks[0].latched, 0u);

  recorder.notes.clear();
  Start();
  Run(2000);
  EXPECT_EQ(song->running, 0u);
  EXPECT_EQ(recorder.notes, performed);
}

TEST_F(HungNoteTest, APassIsAskedForWhenDataThatDoesNotLoopHasEnded) {
  // Each ends its data at tick 100 while it still sounds: the pass that makes it silent (and
  // stops its notes) is due at once, not at the song track's far event.
  // One pass a tick, so that the pass after the last event's is the one asked for. The
  // one-shot's loop rests at its end (it has no length); its capture ends at tick 90.
  passesPerTick = 1;
  for (TrackType type : {TrackType::kPlainLoop, TrackType::kOneShotPhrase}) {
    SCOPED_TRACE(type);
    CDirectionTrack& loop = Loop(0, type);
    Write(loop.midiData, {{20, 0x92, 60, 100}, {100, 0x82, 60, 64}});
    loop.loops = type == TrackType::kPlainLoop ? 0 : 1;
    if (type != TrackType::kPlainLoop) loop.loopLength = 0;
    Start();
    Press(0, 10);
    Run(type == TrackType::kPlainLoop ? 100 : 90);
    EXPECT_EQ(song->NextPassNs(), (std::int64_t{clock.now} + 1) * 1000000);
    Key(SongEvent::kStop, KeyDirection::kUp, 101);
  }
}

}  // namespace
