#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "song/Song.h"
#include "tests/engine/EngineTesting.h"

namespace {

using namespace engine_testing;
using platform::BeatTimeline;

using ClockTest = PerformanceTest;

constexpr std::int64_t kMs = 1000000;

TEST_F(ClockTest, ATempoChangeWhilePlayingKeepsTheTickCountAndRunsAtTheNewRate) {
  struct Case {
    float to;
    std::uint32_t ticksInASecond;  // at the new rate, truncated to whole ticks per 256 ms
  };
  for (const Case& c : {Case{60.0f, 476}, Case{100.0f, 796}, Case{180.0f, 1437}}) {
    SCOPED_TRACE(c.to);
    song->tempo = 120.0f;
    Start();
    clock.now = 1234;
    const std::uint32_t before = song->CurrentTick();
    song->ChangeTempo(c.to);
    EXPECT_EQ(song->CurrentTick(), before) << "no jump at the change";
    EXPECT_EQ(song->tempo, c.to);
    clock.now += 1000;
    EXPECT_EQ(song->CurrentTick() - before, c.ticksInASecond);
    // Due times of the new piece lie on its rate; of the old piece's ticks, before the change.
    EXPECT_EQ(song->performance.DueNs(before), std::int64_t{1234} * kMs);
    EXPECT_LT(song->performance.DueNs(before - 10), std::int64_t{1234} * kMs);
    const std::int64_t next = song->NextPassNs();
    EXPECT_GT(next, std::int64_t{clock.now} * kMs - 1);
  }
}

TEST_F(ClockTest, AMixRecordedAcrossATempoChangePlaysBackWithTheSameEventsAtTheSameTicks) {
  WriteRow(Loop(0).midiData, 8, 60);
  WriteRow(Loop(1).midiData, 8, 70);
  song->mix.flags = MixSlot::kRecording;
  Start();
  // Keys at times on either side of a change from 120 to 90 beats per minute.
  struct Typed {
    std::uint32_t ms;
    std::int16_t code, direction;
    float tempoBefore;  // 0: none
  };
  const Typed typed[] = {
      {300, 0, KeyDirection::kDown, 0},
      {900, 0, KeyDirection::kUp, 0},
      {1100, 1, KeyDirection::kDown, 90.0f},
      {1700, 1, KeyDirection::kUp, 0},
      {2300, SongEvent::kLatch, KeyDirection::kDown, 0},
      {2301, 0, KeyDirection::kDown, 0},
      {2500, SongEvent::kLatch, KeyDirection::kUp, 0},
      {2600, 0, KeyDirection::kUp, 0},
  };
  for (const Typed& t : typed) {
    for (std::uint32_t ms = clock.now + 1; ms <= t.ms; ++ms) {
      clock.now = ms;
      song->HandleEvent(SongEvent::kTick, KeyDirection::kNone);
    }
    if (t.tempoBefore != 0) song->ChangeTempo(t.tempoBefore);
    song->HandleEvent(t.code, t.direction);
  }
  clock.now += 10;
  song->HandleEvent(SongEvent::kStop, KeyDirection::kUp);
  ASSERT_EQ(song->running, 0u);
  const std::vector<RecordingView::Handled> recorded = view.handled;
  ASSERT_EQ(recorded.size(), std::size(typed) + 1);
  EXPECT_EQ(recorded[2].tick, 1100u * 245 >> 8) << "at 120 bpm until the change";
  EXPECT_EQ(recorded[3].tick, recorded[2].tick + (600u * 184 >> 8)) << "then at 90 bpm";

  // Played back at another tempo, each recorded event comes at its own tick.
  view.handled.clear();
  song->tempo = 140.0f;
  clock.now = 50000;
  song->StartPerformance();
  while (song->running && clock.now < 60000) {
    ++clock.now;
    song->HandleEvent(SongEvent::kTick, KeyDirection::kNone);
  }
  ASSERT_GE(view.handled.size(), recorded.size() - 1);
  for (std::size_t i = 0; i + 1 < recorded.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(view.handled[i], recorded[i]);
  }
}

// A timeline at `tempo` whose beat 0 falls at 10 s.
BeatTimeline Timeline(double tempo) {
  BeatTimeline timeline;
  timeline.tempo = tempo;
  timeline.originNs = 10000 * kMs;
  timeline.originBeat = 0.0;
  return timeline;
}

TEST_F(ClockTest, OnASharedTimelineTickZeroSoundsOnTheNextBarAndTicksFollowItsBeats) {
  WriteRow(Loop(0).midiData, 8, 60);
  const std::int64_t latency = 7 * kMs;
  const BeatTimeline timeline = Timeline(100.0);  // 600 ms a beat, 2.4 s a bar
  ASSERT_EQ(song->InitSound(0, "drivers\\", 2), 0);
  clock.now = 10000 + 2400 + 100;  // just past the bar line at beat 4
  song->StartPerformanceOn(timeline, latency);
  EXPECT_EQ(song->tempo, 100.0f);
  const Performance& p = song->performance;
  EXPECT_EQ(p.StartBeat(), 8.0);
  EXPECT_EQ(p.DueNs(0), timeline.NsAt(8.0) - latency) << "heard on the bar line";
  EXPECT_EQ(p.DueNs(480), timeline.NsAt(9.0) - latency);
  EXPECT_EQ(song->NextPassNs(), p.DueNs(0)) << "the first pass waits for the bar line";
  song->HandleEvent(SongEvent::kTick, KeyDirection::kNone);
  EXPECT_TRUE(view.beats.empty()) << "no pass before the start";

  clock.now = static_cast<std::uint32_t>(p.DueNs(0) / kMs) + 1;
  song->HandleEvent(SongEvent::kTick, KeyDirection::kNone);
  EXPECT_EQ(view.beats.size(), 1u);
  clock.now = static_cast<std::uint32_t>((timeline.NsAt(10.5) - latency) / kMs) - 1;
  EXPECT_EQ(song->CurrentTick(), 1199u) << "a millisecond before 2.5 beats";
  ++clock.now;
  EXPECT_EQ(song->CurrentTick(), 1200u);
}

TEST_F(ClockTest, ASharedTimelineThatChangesTempoKeepsTheTickCount) {
  ASSERT_EQ(song->InitSound(0, "drivers\\", 2), 0);
  clock.now = 10000;
  BeatTimeline timeline = Timeline(120.0);
  song->StartPerformanceOn(timeline, 0);
  clock.now = 10000 + 1500;
  const std::uint32_t before = song->CurrentTick();
  EXPECT_EQ(before, 1440u);
  // The session moves to 90 bpm at this moment: the beat then stays where it was.
  const std::int64_t at = std::int64_t{clock.now} * kMs;
  timeline.originBeat = timeline.BeatAt(at);
  timeline.originNs = at;
  timeline.tempo = 90.0;
  song->FollowTimeline(timeline, 0);
  EXPECT_EQ(song->tempo, 90.0f);
  EXPECT_EQ(song->CurrentTick(), before);
  clock.now += 1000;
  EXPECT_EQ(song->CurrentTick(), before + 720);
}

TEST_F(ClockTest, JoiningAndLeavingWhilePlayingNeverTakesTheTickCountBack) {
  Start();
  clock.now = 5000;
  const std::uint32_t played = song->CurrentTick();  // 4785
  // Joined: tick 0 goes to the bar line nearest to where the tick count puts it.
  BeatTimeline timeline = Timeline(120.0);
  song->FollowTimeline(timeline, 0);
  const double startBeat = song->performance.StartBeat();
  EXPECT_EQ(std::fmod(startBeat, 4.0), 0.0);
  const std::uint32_t joined = song->CurrentTick();
  EXPECT_GE(joined, played);
  EXPECT_LE(joined, played + 2 * 480) << "within half a bar";
  // Until the timeline's tick count passes the one reached, the clock holds.
  clock.now += 100;
  const std::uint32_t later = song->CurrentTick();
  EXPECT_GE(later, joined);
  // Left: the song's own clock goes on from there.
  song->LeaveTimeline();
  EXPECT_FALSE(song->performance.Following());
  EXPECT_EQ(song->CurrentTick(), later);
  clock.now += 1000;
  EXPECT_EQ(song->CurrentTick(), later + 957);
  EXPECT_EQ(song->running, 1u) << "the sound goes on throughout";
}

}  // namespace
