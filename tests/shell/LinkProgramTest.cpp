// Two whole programs joined in a shared session with a peer of the test's own (the same Link
// headers, on the loopback network), on a JACK server of the test's own (dummy backend): the
// peer's tempo reaches both traces within a beat, the peer's start starts both on its next bar,
// and their bar lines agree. Skipped with the reason when JACK or the network cannot be used.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/Archive.h"
#include "memory/Pools.h"
#include "platform/LinkSession.h"
#include "platform/link/ClockDomains.h"
#include "song/Song.h"
#include "tests/support/Bitmaps.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SongBuilder.h"

namespace {

namespace fs = std::filesystem;
using platform::ClockDomains;
using testing_support::Child;
using testing_support::WaitFor;

constexpr std::int64_t kMs = 1000000;

std::string Read(const fs::path& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

void Quiet(const char*) {}

std::vector<nlohmann::json> Trace(const fs::path& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '}') lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

// The first line of the trace with `ev` (and `bpm`, when given); null when none.
nlohmann::json Find(const fs::path& path, const std::string& ev, double bpm = 0) {
  for (const auto& line : Trace(path)) {
    if (line["ev"] != ev) continue;
    if (bpm != 0 && std::abs(line.value("bpm", 0.0) - bpm) > 1e-6) continue;
    return line;
  }
  return nullptr;
}

class LinkProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("dravik-link-" + std::to_string(::getpid()));
    ASSERT_TRUE(testing_support::WriteProgramFolder(dir));
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
};

TEST_F(LinkProgramTest, TwoProgramsFollowAPeersTempoAndStartOnItsNextBarTogether) {
  if (!fs::exists(DRAVIK_JACKD))
    GTEST_SKIP() << "no JACK server to start: " DRAVIK_JACKD " is not installed";
  const std::string server = "dravik-link-" + std::to_string(::getpid());
  const std::string serverEnv = "JACK_DEFAULT_SERVER=" + server;
  ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  jack_set_error_function(&Quiet);
  jack_set_info_function(&Quiet);
  Child jackd({DRAVIK_JACKD, "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"},
              {"JACK_NO_AUDIO_RESERVATION=1"}, dir, dir / "jackd.log");
  const bool up = WaitFor(
      [&] {
        if (jackd.Ended()) return true;
        jack_status_t status;
        jack_client_t* probe = jack_client_open("dravik-probe", JackNoStartServer, &status);
        if (probe) jack_client_close(probe);
        return probe != nullptr;
      },
      5);
  if (!up || jackd.Ended()) {
    GTEST_SKIP() << "the JACK server did not start (dummy backend): " << Read(dir / "jackd.log");
  }

  // The peer: alone in its session at first, so that the programs join at its tempo.
  std::unique_ptr<platform::LinkSession> peer = platform::MakeLinkSession(120.0);
  peer->Enable(true);

  std::vector<std::unique_ptr<Child>> programs;
  for (int n = 0; n < 2; ++n) {
    const fs::path trace = dir / ("trace" + std::to_string(n) + ".jsonl");
    programs.push_back(std::make_unique<Child>(
        std::vector<std::string>{DRAVIK_PROGRAM, "--link", "dravik.sng"},
        std::vector<std::string>{"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                 "DRAVIK_WINDOWED=1", serverEnv, "XDG_CONFIG_HOME=" + dir.string(),
                                 "DRAVIK_TRACE=" + trace.string()},
        dir, dir / ("program" + std::to_string(n) + ".log")));
  }
  const auto logs = [&] {
    return Read(dir / "program0.log") + "\n---\n" + Read(dir / "program1.log");
  };
  if (!WaitFor([&] { return peer->Peers() >= 2; }, 20)) {
    GTEST_SKIP() << "the programs and the peer do not find each other on the loopback network "
                    "(peers seen: "
                 << peer->Peers() << "): " << logs();
  }

  // The peer sets 100 bpm: each program's trace shows it within one beat.
  const std::int64_t set = ClockDomains::MonotonicNs();
  peer->SetTempo(100.0);
  const double beatMs = 600.0;
  for (int n = 0; n < 2; ++n) {
    const fs::path trace = dir / ("trace" + std::to_string(n) + ".jsonl");
    ASSERT_TRUE(WaitFor([&] { return !Find(trace, "tempo", 100.0).is_null(); }, 5)) << logs();
    const double ms = Find(trace, "tempo", 100.0)["ms"].get<double>();
    EXPECT_LE(ms - static_cast<double>(set / kMs), beatMs) << "program " << n;
  }

  // The peer starts: both programs start on its next bar, and their bar lines agree.
  const std::int64_t started = ClockDomains::MonotonicNs();
  peer->SetPlaying(true, started);
  std::vector<nlohmann::json> bars;
  for (int n = 0; n < 2; ++n) {
    const fs::path trace = dir / ("trace" + std::to_string(n) + ".jsonl");
    ASSERT_TRUE(WaitFor([&] { return !Find(trace, "bar").is_null(); }, 10)) << logs();
    bars.push_back(Find(trace, "bar"));
  }
  const platform::BeatTimeline timeline = peer->Capture();
  const double nextBar = timeline.NextBarAt(started, platform::LinkSession::kQuantum);
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    // Players share the phase within a bar, not the count of beats: the program's bar line is
    // found on the peer's grid by its time.
    EXPECT_EQ(std::fmod(bars[n]["beat"].get<double>(), platform::LinkSession::kQuantum), 0.0);
    const std::int64_t heard = bars[n]["heard_ns"].get<std::int64_t>();
    const double quantum = platform::LinkSession::kQuantum;
    const double bar = std::round(timeline.BeatAt(heard) / quantum) * quantum;
    // The next bar, or the one after when the start came too close to it to be heard on it.
    EXPECT_TRUE(bar == nextBar || bar == nextBar + quantum)
        << "bar line at the peer's beat " << bar << " after a start at its beat "
        << timeline.BeatAt(started);
    const double offMs = static_cast<double>(heard - timeline.NsAt(bar)) / kMs;
    std::printf("program %d: tick 0 heard %.3f ms from the peer's bar line\n", n, offMs);
    EXPECT_LE(std::abs(offMs), 1.0);
  }
  // The same beat grid: their bar lines lie whole bars apart, within a millisecond.
  const double barNs = 4 * 60e9 / timeline.tempo;
  const double apart = static_cast<double>(bars[0]["heard_ns"].get<std::int64_t>() -
                                           bars[1]["heard_ns"].get<std::int64_t>());
  const double offBar = apart - std::round(apart / barNs) * barNs;
  std::printf("the two programs' bar lines: %.3f ms apart\n", offBar / kMs);
  EXPECT_LE(std::abs(offBar) / kMs, 1.0);

  for (auto& program : programs) EXPECT_EQ(program->Stop(), 0) << logs();
}

}  // namespace
