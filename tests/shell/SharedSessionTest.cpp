// Playing together: the shared session's starts, stops and tempo against the song (a fake
// session), and the MIDI clock's thread against the time its messages are due.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/fake/FakeLinkSession.h"
#include "shell/MidiClock.h"
#include "shell/SharedSession.h"
#include "song/Song.h"
#include "tests/engine/EngineTesting.h"

namespace {

using engine_testing::PerformanceTest;
constexpr std::int64_t kMs = 1000000;

class SharedSessionTest : public PerformanceTest {
 protected:
  void SetUp() override {
    PerformanceTest::SetUp();
    auto owned = std::make_unique<platform::FakeLinkSession>();
    fake = owned.get();
    fake->timeline.tempo = 120.0;
    fake->timeline.originNs = 0;
    shared = std::make_unique<SharedSession>(std::move(owned));
    ASSERT_EQ(song->InitSound(0, "drivers\\", 2), 0);
  }
  SharedSession::Action Poll() {
    fake->now = std::int64_t{clock.now} * kMs;
    return shared->Poll(*song, fake->now, kLatency);
  }

  static constexpr std::int64_t kLatency = 5 * kMs;
  platform::FakeLinkSession* fake = nullptr;
  std::unique_ptr<SharedSession> shared;
};

TEST_F(SharedSessionTest, JoiningAloneGivesTheSessionTheSongsTempoAndThenTheSongFollowsIt) {
  song->tempo = 97.0f;
  shared->Join(*song);
  EXPECT_TRUE(fake->enabled);
  EXPECT_EQ(fake->tempos, std::vector<double>{97.0});
  EXPECT_EQ(shared->FootLine(), "LINK 0  97.0 BPM");
  fake->peers = 2;
  fake->timeline.tempo = 100.0;
  EXPECT_EQ(Poll(), SharedSession::Action::none);
  EXPECT_EQ(song->tempo, 100.0f);
  EXPECT_EQ(shared->FootLine(), "LINK 2  100.0 BPM");
  shared->TempoSet(133.0);
  EXPECT_EQ(fake->tempos.back(), 133.0) << "the tempo dialog sets the session's tempo";
  shared->Leave(*song);
  EXPECT_FALSE(fake->enabled);
  EXPECT_EQ(shared->FootLine(), "");
}

TEST_F(SharedSessionTest, StartsAndStopsPassBothWaysEachOnTheNextBar) {
  shared->Join(*song);
  clock.now = 1000;
  EXPECT_EQ(Poll(), SharedSession::Action::none);
  // Another player starts: the song starts, tick 0 heard on the next bar line (beat 4, 2 s).
  fake->timeline.playing = true;
  EXPECT_EQ(Poll(), SharedSession::Action::start);
  shared->StartSong(*song, std::int64_t{clock.now} * kMs, kLatency);
  EXPECT_EQ(song->running, 1u);
  EXPECT_EQ(song->performance.StartBeat(), 4.0);
  EXPECT_EQ(song->performance.DueNs(0) + kLatency, 2000 * kMs);
  EXPECT_TRUE(fake->starts.empty()) << "the session plays already";
  EXPECT_EQ(Poll(), SharedSession::Action::none);

  // It stops at 3.1 s: the song stops once the bar line at 4 s is due.
  clock.now = 3100;
  fake->timeline.playing = false;
  EXPECT_EQ(Poll(), SharedSession::Action::none);
  clock.now = 3994;
  EXPECT_EQ(Poll(), SharedSession::Action::none);
  clock.now = 3995;
  EXPECT_EQ(Poll(), SharedSession::Action::stop);

  // Our own start starts the session; our own stop stops it.
  song->StartPerformance();
  song->running = 0;
  fake->starts.clear();
  clock.now = 5000;
  shared->StartSong(*song, std::int64_t{clock.now} * kMs, kLatency);
  EXPECT_EQ(song->performance.StartBeat(), 12.0) << "beat 10 at 5 s; the next bar is at 12";
  EXPECT_EQ(fake->starts, std::vector<bool>{true});
  EXPECT_EQ(Poll(), SharedSession::Action::none);
  song->HandleEvent(SongEvent::kStop, KeyDirection::kUp);  // stops at its pass, once tick 0 is due
  clock.now = 6000;
  song->HandleEvent(SongEvent::kTick, KeyDirection::kNone);
  ASSERT_EQ(song->running, 0u);
  EXPECT_EQ(Poll(), SharedSession::Action::none);
  EXPECT_EQ(fake->starts, (std::vector<bool>{true, false}));
}

// An output that notes when each message was sent.
class StampedOutput final : public platform::MidiOutput {
 public:
  struct Sent {
    std::int64_t ns;
    std::uint8_t status;
  };
  bool Open(std::string_view, std::string_view name, std::string&) override {
    name_ = name;
    return true;
  }
  std::string PortName() const override { return name_; }
  void Send(const std::uint8_t* bytes, std::size_t) override {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    std::lock_guard lock(mutex);
    sent.push_back({now, bytes[0]});
  }
  std::vector<Sent> Taken() {
    std::lock_guard lock(mutex);
    return sent;
  }

  std::mutex mutex;
  std::vector<Sent> sent;

 private:
  std::string name_;
};

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST(MidiClockTest, StartOnTheBarThen24ClocksABeatOnTimeAndStop) {
  auto owned = std::make_unique<StampedOutput>();
  StampedOutput& out = *owned;
  MidiClock clock(std::move(owned), 480);
  // 150 bpm: 400 ms a beat; tick 0 heard 100 ms from now.
  const double nsPerTick = 400.0 * kMs / 480;
  const std::int64_t zero = SteadyNs() + 100 * kMs;
  clock.Start(0, zero, nsPerTick);
  // A tempo change at 12 beats, told 5 ms after: 120 bpm from there on, for 10 beats more
  // (some 500 clocks in all, so that the 99th percentile is not one unlucky wake-up).
  constexpr int kBeatsBefore = 12, kBeatsAfter = 10;
  constexpr std::size_t kClocksBefore = kBeatsBefore * 24;
  const std::int64_t change = zero + kBeatsBefore * 400 * kMs;
  std::this_thread::sleep_until(
      std::chrono::steady_clock::time_point(std::chrono::nanoseconds(change + 5 * kMs)));
  clock.Follow(kBeatsBefore * 480, change, 500.0 * kMs / 480);
  std::this_thread::sleep_for(std::chrono::milliseconds(kBeatsAfter * 500));
  clock.Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<StampedOutput::Sent> sent = out.Taken();

  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0].status, MidiClock::kSongPosition);
  EXPECT_EQ(sent[1].status, MidiClock::kStart);
  EXPECT_GE(sent[1].ns, zero - MidiClock::kStartLeadNs) << "Start just before the bar";
  EXPECT_EQ(sent.back().status, MidiClock::kStop);
  std::vector<std::int64_t> clocks;
  for (const auto& s : sent) {
    if (s.status == MidiClock::kClock) clocks.push_back(s.ns);
  }
  ASSERT_GE(clocks.size(), 24u * (kBeatsBefore + kBeatsAfter));
  EXPECT_LT(sent[1].ns, clocks[0]) << "the first clock, on the bar, follows Start";
  std::vector<double> errors;  // from each clock's due time, in ms
  for (std::size_t i = 0; i < clocks.size(); ++i) {
    const std::int64_t due =
        i <= kClocksBefore
            ? zero + static_cast<std::int64_t>(i * 20 * nsPerTick)
            : change + static_cast<std::int64_t>((i - kClocksBefore) * 20 * (500.0 * kMs / 480));
    errors.push_back(std::abs(static_cast<double>(clocks[i] - due)) / kMs);
  }
  // The clocks the thread came to only after they were due (the machine held it: the thread
  // counts them) are the latest ones; the spacing is judged between the others.
  std::vector<std::size_t> byError(clocks.size());
  std::iota(byError.begin(), byError.end(), 0);
  std::sort(byError.begin(), byError.end(),
            [&](std::size_t a, std::size_t b) { return errors[a] > errors[b]; });
  std::vector<bool> held(clocks.size(), false);
  const std::size_t heldUp = std::min<std::size_t>(clock.HeldUp(), clocks.size());
  for (std::size_t k = 0; k < heldUp; ++k) held[byError[k]] = true;
  std::vector<double> spacing;  // jitter of the spacing against its due spacing
  for (std::size_t i = 1; i < clocks.size(); ++i) {
    if (held[i] || held[i - 1]) continue;
    const double due = i <= kClocksBefore ? 20 * nsPerTick : 20 * 500.0 * kMs / 480;
    spacing.push_back(std::abs(static_cast<double>(clocks[i] - clocks[i - 1]) - due) / kMs);
  }
  std::sort(spacing.begin(), spacing.end());
  std::sort(errors.begin(), errors.end());
  const double p99 = spacing[spacing.size() * 99 / 100];
  std::printf(
      "MIDI clock: %zu clocks%s, %zu held up by the machine; spacing jitter between the others "
      "p99 %.3f ms, max %.3f ms; error from due median %.3f ms, p99 %.3f ms\n",
      clocks.size(), clock.Realtime() ? " (real-time thread)" : "", heldUp, p99, spacing.back(),
      errors[errors.size() / 2], errors[errors.size() * 99 / 100]);
  EXPECT_LE(errors[errors.size() / 2], 0.5);
  // Without a real-time priority the thread is at the mercy of every other on a busy machine;
  // and a machine that holds it up for a tenth of the clocks leaves too little to judge.
  if (!clock.Realtime() || heldUp > clocks.size() / 10) {
    GTEST_SKIP() << "the clock's thread " << (clock.Realtime() ? "" : "has no real-time priority, ")
                 << "was held up by the machine " << heldUp << " times: its spacing jitter (p99 "
                 << p99 << " ms) is not judged";
  }
  EXPECT_LE(p99, 1.0);
}

}  // namespace
