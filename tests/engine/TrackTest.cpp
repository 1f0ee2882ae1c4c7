/*
 * Plays a CTrack pass by pass and checks what it sends: Play(tick, buffer) appends the three-byte
 * messages due by `tick` to a PassBuffer and answers a PlayResult. Between passes the track keeps
 * its place, a base tick for looping, and up to six sounding notes counted in activeCount. The
 * fixture rewrites the data with Write or with BeginWrite, AddMessage and EndWrite, then Begin
 * sets the track playing and rewinds it to tick 0. Setting playState to stopRequested makes the
 * next pass send note-offs for the tracked notes and turn the track silent, and a silent track
 * still consumes its events without sending them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/Track.h"
#include "tests/engine/EngineTesting.h"

namespace {

using namespace engine_testing;

// One sent message, compared field by field in expectations.
struct Message {
  int status, key, velocity;
  bool operator==(const Message&) const = default;
};

// Lets gtest print a message in failures, with the status in hex.
void PrintTo(const Message& m, std::ostream* out) {
  *out << std::hex << "{" << m.status << " " << std::dec << m.key << " " << m.velocity << "}";
}

// Splits the buffer into three-byte messages; a partial group at the end is left out.
std::vector<Message> Messages(const PassBuffer& buffer) {
  std::vector<Message> result;
  for (int i = 0; i + 3 <= buffer.Length(); i += 3) {
    result.push_back({buffer.Data()[i], buffer.Data()[i + 1], buffer.Data()[i + 2]});
  }
  return result;
}

class TrackTest : public SongPoolTest {
 protected:
  // Plays the track at `tick` and answers what it sent; `result` gets Play's answer.
  std::vector<Message> PlayAt(std::uint32_t tick, PlayResult* result = nullptr) {
    PassBuffer buffer;
    const PlayResult r = track.Play(tick, buffer);
    if (result) *result = r;
    return Messages(buffer);
  }
  // Called after each change of data, so playback restarts from the data's first event.
  void Begin() {
    track.playState = PlayState::playing;
    track.Rewind(0);
  }

  // Shared by every case of a test, so each case rewrites the data and begins again.
  CTrack track;
};

// Velocity is offset, wrapped to a byte, clamped to 127 and raised from 0 to 1; with ringOnNoteOff
// set, a note-off from the data goes out at 128 instead of its own velocity.
TEST_F(TrackTest, VelocityRules) {
  struct Case {
    int status, velocity, offset;
    std::uint32_t ringOnNoteOff;
    int expected;
  };
  const Case cases[] = {
      {0x90, 120, 10, 0, 127},  // clamped at 127
      {0x90, 250, 6, 0, 1},     // wraps to 0, which becomes 1
      {0x90, 0, 0, 0, 1},       // a zero velocity is never sent
      {0x90, 100, -30, 0, 70},  //
      {0x90, 10, -20, 0, 127},  // -10 wraps to 246, then clamped
      {0x80, 64, 0, 1, 128},    // note-offs from the data ring on
      {0x90, 64, 0, 1, 64},     // ...but note-ons keep theirs
      {0x80, 64, 5, 0, 69},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status << std::dec << " velocity "
                                    << c.velocity << " offset " << c.offset);
    // Replaces the data with one event at tick 0 on key 60, so no case sees another's event.
    Write(track.midiData,
          {{0, static_cast<std::uint8_t>(c.status), 60, static_cast<std::uint8_t>(c.velocity)}});
    track.velocityOffset = static_cast<std::int16_t>(c.offset);
    track.ringOnNoteOff = c.ringOnNoteOff;
    Begin();
    EXPECT_EQ(PlayAt(0), (std::vector<Message>{{c.status, 60, c.expected}}));
  }
}

// Seven note-ons at tick 0 are all sent, but only six are tracked. A stop then sends note-offs for
// keys 60 to 65 only, at velocity 128 when ringOnStop is set and 64 otherwise, whatever
// ringOnNoteOff holds.
TEST_F(TrackTest, SeventhNoteIsPlayedButNotTrackedAndStopEndsTheFirstSix) {
  struct Case {
    std::uint32_t ringOnStop, ringOnNoteOff;
  };
  // The stop's note-offs ring on by ringOnStop alone.
  for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{0, 1}}) {
    SCOPED_TRACE(testing::Message()
                 << "ring on stop " << c.ringOnStop << ", on note-off " << c.ringOnNoteOff);
    track.midiData.BeginWrite(0, 1, 480);
    for (int key = 60; key < 67; ++key) {
      const std::uint8_t on[3] = {0x93, static_cast<std::uint8_t>(key), 100};
      track.midiData.AddMessage(0, on);
    }
    const std::uint8_t later[3] = {0xB3, 1, 1};  // keeps the data from ending (and rewinding)
    track.midiData.AddMessage(1000, later);
    track.midiData.EndWrite();
    track.ringOnStop = c.ringOnStop;
    track.ringOnNoteOff = c.ringOnNoteOff;
    // With the override off, the data's status 0x93 stays on every message.
    track.chanOverride = 0;
    Begin();
    PlayResult result = PlayResult::sentNone;
    EXPECT_EQ(PlayAt(0, &result).size(), 7u);
    EXPECT_EQ(result, PlayResult::sentSeveral);
    EXPECT_EQ(track.activeCount, 6);

    // The stop is taken in the pass at tick 10, before the controller at tick 1000 is due.
    track.playState = PlayState::stopRequested;
    const int velocity = c.ringOnStop ? 128 : 64;
    std::vector<Message> offs;
    for (int key = 60; key < 66; ++key) offs.push_back({0x83, key, velocity});
    EXPECT_EQ(PlayAt(10, &result), offs);
    EXPECT_EQ(result, PlayResult::sentSeveral);
    EXPECT_EQ(track.playState, PlayState::silent);
    // Stopping empties the tracked notes.
    EXPECT_EQ(track.activeCount, 0);
    EXPECT_TRUE(PlayAt(20).empty()) << "nothing is left to stop";
  }
}

// A note-off matches a tracked note by key: the channel-2 note-off at tick 10 frees the first slot
// holding key 60, the channel-1 one, so the stop sends the note-off for the channel-2 note still
// tracked.
TEST_F(TrackTest, SameNoteOnTwoChannelsIsTrackedTwiceAndANoteOffFreesTheFirst) {
  Write(track.midiData,
        {{0, 0x91, 60, 100}, {0, 0x92, 60, 100}, {10, 0x82, 60, 64}, {1000, 0xB1, 1, 1}});
  track.chanOverride = 0;
  Begin();
  PlayAt(0);
  EXPECT_EQ(track.activeCount, 2);
  PlayAt(10);
  EXPECT_EQ(track.activeCount, 1);
  track.playState = PlayState::stopRequested;
  PlayResult result = PlayResult::sentNone;
  EXPECT_EQ(PlayAt(20, &result), (std::vector<Message>{{0x82, 60, 64}}))
      << "the channel-1 slot was freed by the channel-2 note-off";
  EXPECT_EQ(result, PlayResult::sentOne);
}

// Calls TrackNote directly: a note-on fills a slot, a note-off whose key equals the kFreeSlot mark
// frees nothing, and a controller is ignored even with key 60 and value 0. AllNotesOff then sends
// one note-off at velocity 64 and answers 1.
TEST_F(TrackTest, NoteOffForTheFreeMarkFreesNothing) {
  const std::uint8_t on[3] = {0x90, 60, 100};
  const std::uint8_t offFree[3] = {0x80, CTrack::kFreeSlot, 64};
  track.TrackNote(on);
  track.TrackNote(offFree);
  EXPECT_EQ(track.activeCount, 1);
  const std::uint8_t controller[3] = {0xB0, 60, 0};
  track.TrackNote(controller);
  EXPECT_EQ(track.activeCount, 1);
  PassBuffer buffer;
  EXPECT_EQ(track.AllNotesOff(buffer), 1);
  EXPECT_EQ(Messages(buffer), (std::vector<Message>{{0x80, 60, 64}}));
}

// Fifty controllers are due at tick 0 and one at tick 5: the first pass sends 42, a second pass at
// the same tick sends the other 8, and nothing more goes out until tick 5.
TEST_F(TrackTest, PlaySendsAtMost42MessagesAndKeepsTheRestForLaterPasses) {
  track.midiData.BeginWrite(0, 1, 480);
  for (int i = 0; i < 50; ++i) {
    const std::uint8_t controller[3] = {0xB0, static_cast<std::uint8_t>(i), 1};
    track.midiData.AddMessage(0, controller);
  }
  const std::uint8_t late[3] = {0xB0, 99, 1};
  track.midiData.AddMessage(5, late);
  track.midiData.EndWrite();
  Begin();
  PlayResult result = PlayResult::sentNone;
  const auto first = PlayAt(0, &result);
  ASSERT_EQ(first.size(), 42u) << "126 bytes: collecting stops once the length exceeds 125";
  EXPECT_EQ(first.back().key, 41);
  const auto second = PlayAt(0, &result);
  ASSERT_EQ(second.size(), 8u);
  EXPECT_EQ(second.front().key, 42);
  EXPECT_EQ(result, PlayResult::sentSeveral);
  // Nothing is due at tick 4, so the result is sentNone.
  EXPECT_TRUE(PlayAt(4, &result).empty());
  EXPECT_EQ(result, PlayResult::sentNone);
  EXPECT_EQ(PlayAt(5, &result), (std::vector<Message>{{0xB0, 99, 1}}));
  EXPECT_EQ(result, PlayResult::sentOne);
}

// Append answers 1 when the three bytes fit and 0 once the buffer is full, so exactly kCapacity /
// 3 messages fill kCapacity bytes; AppendAll into a full buffer adds none.
TEST(PassBufferTest, AppendsBeyondTheCapacityAreDropped) {
  PassBuffer buffer;
  const std::uint8_t message[3] = {0x90, 60, 100};
  int appended = 0;
  for (int i = 0; i < 400; ++i) appended += buffer.Append(message);
  EXPECT_EQ(appended, PassBuffer::kCapacity / 3);
  EXPECT_EQ(buffer.Length(), PassBuffer::kCapacity);
  PassBuffer more;
  more.Append(message);
  EXPECT_EQ(buffer.AppendAll(more), 0);
}

// chanOverride is on for a new track: status 0x95 goes out as 0x99 on midiChan 9, and once it is
// switched off the data's 0x95 is kept. Begin rewinds so the same event plays again.
TEST_F(TrackTest, ChannelOverridePutsEventsOnTheTrackChannel) {
  Write(track.midiData, {{0, 0x95, 60, 100}});
  track.midiChan = 9;
  Begin();
  EXPECT_EQ(PlayAt(0), (std::vector<Message>{{0x99, 60, 100}}));
  track.chanOverride = 0;
  Begin();
  EXPECT_EQ(PlayAt(0), (std::vector<Message>{{0x95, 60, 100}}));
}

// With loopLength 480 the data starts again at baseTick 480, so each event then falls at 480 plus
// its own tick: the note-on at 300 comes due at 780.
TEST_F(TrackTest, LoopsByMovingItsBaseAndASilentTrackKeepsItsPlace) {
  Write(track.midiData, {{0, 0x90, 60, 100}, {100, 0x80, 60, 64}, {300, 0x90, 62, 100}});
  track.loopLength = 480;
  Begin();
  EXPECT_EQ(PlayAt(0).size(), 1u);
  // The pass at 150 sends the note-off due at 100, since every event due by a pass's tick is sent
  // in it.
  EXPECT_EQ(PlayAt(150).size(), 1u);
  track.playState = PlayState::silent;
  EXPECT_TRUE(PlayAt(300).empty()) << "consumed in silence";
  track.playState = PlayState::playing;
  EXPECT_TRUE(PlayAt(479).empty()) << "the data ended: the next pass starts it again at 480";
  EXPECT_EQ(track.baseTick, 480u);
  EXPECT_EQ(PlayAt(480), (std::vector<Message>{{0x90, 60, 100}}));
  EXPECT_EQ(track.NextNoteOnTime(), 780u) << "the pending note-off is skipped";
  EXPECT_EQ(PlayAt(580), (std::vector<Message>{{0x80, 60, 64}}));
  EXPECT_EQ(PlayAt(780), (std::vector<Message>{{0x90, 62, 100}}));
}

// Empty data ends the track in its first pass, answering dataEnded and turning the track silent.
TEST_F(TrackTest, DataThatEndsWithoutLoopingEndsTheTrack) {
  Begin();  // no data at all
  EXPECT_EQ(track.loops, 0u);
  PlayResult result = PlayResult::sentNone;
  EXPECT_TRUE(PlayAt(0, &result).empty());
  EXPECT_EQ(result, PlayResult::dataEnded);
  EXPECT_EQ(track.playState, PlayState::silent);

  // The one note plays at tick 0; the pass at tick 1 finds the data at its end and, with loops at
  // 0, does not start it again.
  Write(track.midiData, {{0, 0x90, 60, 100}});
  Begin();
  EXPECT_EQ(PlayAt(0, &result).size(), 1u);
  EXPECT_EQ(result, PlayResult::sentOne);
  PlayAt(1, &result);
  EXPECT_EQ(result, PlayResult::dataEnded) << "loops stays off once the track was found empty";
}

// Both cases play once: at tick 100 the note-off for key 64 is sent, the next pass finds the end,
// and later passes keep answering dataEnded.
TEST_F(TrackTest, DataWithoutALoopLengthPlaysOnceAndAStopStillEndsItsNotes) {
  // A loop of no length would start again at the same tick in every pass.
  struct Case {
    std::uint32_t loops, loopLength;
  };
  for (const Case& c : {Case{0, 480}, Case{1, 0}}) {
    SCOPED_TRACE(testing::Message() << "loops " << c.loops << " length " << c.loopLength);
    // Key 60 is never turned off by the data, so it is still tracked when the track goes silent.
    Write(track.midiData, {{0, 0x90, 60, 100}, {0, 0x90, 64, 100}, {100, 0x80, 64, 64}});
    track.loops = c.loops;
    track.loopLength = c.loopLength;
    Begin();
    EXPECT_EQ(PlayAt(0).size(), 2u);
    EXPECT_EQ(PlayAt(100).size(), 1u);
    PlayResult result = PlayResult::sentNone;
    EXPECT_TRUE(PlayAt(100, &result).empty());
    EXPECT_EQ(result, PlayResult::dataEnded);
    EXPECT_EQ(track.playState, PlayState::silent);
    EXPECT_TRUE(PlayAt(200, &result).empty());
    EXPECT_EQ(result, PlayResult::dataEnded);
    // A stop on a silent track still ends the note it tracks.
    track.playState = PlayState::stopRequested;
    EXPECT_EQ(PlayAt(300, &result), (std::vector<Message>{{0x80, 60, 64}}))
        << "the note left sounding at the end";
    EXPECT_EQ(result, PlayResult::sentOne);
    EXPECT_EQ(track.playState, PlayState::silent);
  }
}

// Rewind(1000) puts the data's start at tick 1000, so the note-off at 0 is due at 1000 and the
// note-on at 200 is due at 1200; the note-off and the controller are passed over.
TEST_F(TrackTest, NextNoteOnTime) {
  Write(track.midiData, {{0, 0x80, 60, 64}, {50, 0xB0, 1, 1}, {200, 0x90, 61, 100}});
  track.playState = PlayState::playing;
  track.Rewind(1000);
  EXPECT_EQ(track.NextNoteOnTime(), 1200u) << "the pending note-off is skipped";
  // The pass at 1100 sends the note-off and the controller, which leaves the note-on as the next
  // event at its unchanged time.
  PlayAt(1100);
  EXPECT_EQ(track.NextNoteOnTime(), 1200u) << "the pending note-on itself";
}

// SetLoop sets beatsPerBar and a loop of bars × beats × division: 2 × 3 × 480 = 2880 and 5 × 4 ×
// 96 = 1920. BeginWrite sets the division that SetLoop measures with.
TEST_F(TrackTest, LoopLengthsFromBarsAndBeats) {
  track.midiData.BeginWrite(0, 1, 480);
  track.SetLoop(2, 3);
  EXPECT_EQ(track.beatsPerBar, 3u);
  EXPECT_EQ(track.loopLength, 2880u);
  track.midiData.BeginWrite(0, 1, 96);
  track.SetLoop(5, 4);
  EXPECT_EQ(track.loopLength, 1920u);

  struct Case {
    std::int16_t division;
    std::uint32_t beatsPerBar, ticks, expected;
  };
  // AlignLoopToBar rounds the ticks down to whole bars of beatsPerBar × division: a 1920-tick bar
  // turns 1919 into 0 and 5000 into 3840, a 1440-tick bar turns 5000 into 4320, a 384-tick bar
  // turns 800 into 768, and a division of 0 gives 0.
  const Case cases[] = {
      {480, 4, 1919, 0},    {480, 4, 1920, 1920}, {480, 4, 5000, 3840},
      {480, 3, 5000, 4320}, {96, 4, 800, 768},    {0, 4, 5000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.division << " " << c.beatsPerBar << " " << c.ticks);
    track.midiData.BeginWrite(0, 1, c.division);
    track.beatsPerBar = c.beatsPerBar;
    track.AlignLoopToBar(c.ticks);
    EXPECT_EQ(track.loopLength, c.expected);
  }
}

}  // namespace
