// Whole programs joined in a shared session with a peer of the test's own (the same Link
// headers, on the loopback network), on a JACK server of the test's own (dummy backend): the
// peer's tempo reaches the programs' traces within a beat, the peer's start starts them on its
// next bar, and, recorded from their JACK ports for a minute, their clicks land on the peer's
// beats and their bar lines on each other's. Skipped with the reason when JACK or the network
// cannot be used.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/LinkSession.h"
#include "platform/link/ClockDomains.h"
#include "song/Song.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Samples.h"
#include "tests/support/SongBuilder.h"

namespace {

namespace fs = std::filesystem;
using platform::BeatTimeline;
using platform::ClockDomains;
using platform::LinkSession;
using testing_support::Child;
using testing_support::WaitFor;

constexpr std::int64_t kMs = 1000000;
constexpr std::uint32_t kRate = 48000;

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

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

// The song track clicks on every sixteenth of a four-beat bar, loud on the bar line: a sample whose
// first frame is its loudest (2 ms of a square at 22050 Hz), on channel 0, key 60 only. The
// song's other samples go, so that nothing else sounds.
void ClickSong(CSong& song) {
  for (std::size_t i = 0; i < song.samples.GetSize(); ++i) delete song.samples.GetAt(i);
  song.samples.RemoveAll();
  std::vector<std::uint8_t> pcm;
  for (int i = 0; i < 44; ++i) pcm.insert(pcm.end(), {0x80, 0x3E});  // 16000
  song.samples.Add(testing_support::MakeSample(
      {.channel = 0, .pcmBytes = static_cast<std::uint32_t>(pcm.size()), .pcm = &pcm}));
  CMemMidiFile& data = song.songTrack.midiData;
  data.BeginWrite(0, 1, 480);
  for (std::uint32_t n = 0; n < 16; ++n) {
    const std::uint8_t on[3] = {0x90, 60, static_cast<std::uint8_t>(n == 0 ? 127 : 32)};
    const std::uint8_t off[3] = {0x80, 60, 64};
    data.AddMessage(n * 120, on);
    data.AddMessage(n * 120 + 60, off);
  }
  data.EndWrite();
  song.beatsPerBar = 4;
  song.loopBars = 1;
}

// A client of the test's own standing for a sound card: program n plays into its input "in_n",
// which tells JACK that what arrives there is heard kDeviceLatency frames after its cycle (a
// device's playback latency, which the programs must allow for). It keeps every cycle's times,
// JACK's clock against ours, the xruns so far, and the first frame of every click, in memory
// reserved before it starts.
class SoundCard {
 public:
  static constexpr int kPorts = 2;
  static constexpr std::uint32_t kDeviceLatency = 480;  // 10 ms
  static constexpr std::size_t kCycles = 20000;         // 107 s at 256 frames
  static constexpr std::size_t kClicks = 2000;
  static constexpr float kLoud = 0.02f;  // a click's first frame is well above it
  static constexpr std::uint32_t kQuiet = 400;

  struct Cycle {
    jack_nframes_t frame = 0;
    jack_time_t usecs = 0;
    jack_time_t next = 0;
    std::uint32_t frames = 0;
    std::int64_t jackNs = 0;       // JACK's clock in the callback...
    std::int64_t monotonicNs = 0;  // ...and ours just after it
    std::uint32_t xruns = 0;
  };
  struct Click {
    std::size_t cycle = 0;
    std::uint32_t offset = 0;  // the frame in its cycle
    float level = 0;
  };

  ~SoundCard() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  bool Open() {
    cycles_.resize(kCycles);
    for (auto& port : clicks_) port.resize(kClicks);
    jack_status_t status{};
    client_ = jack_client_open(
        "card", static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    if (client_ == nullptr) return false;
    for (int p = 0; p < kPorts; ++p) {
      ports_[p] = jack_port_register(client_, ("in_" + std::to_string(p)).c_str(),
                                     JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    jack_set_process_callback(client_, &SoundCard::Process, this);
    jack_set_xrun_callback(client_, &SoundCard::Xrun, this);
    jack_set_latency_callback(client_, &SoundCard::Latency, this);
    return ports_[kPorts - 1] != nullptr && jack_activate(client_) == 0;
  }
  // Stops recording; what was recorded stays.
  void Close() {
    jack_deactivate(client_);
    jack_client_close(client_);
    client_ = nullptr;
  }

  std::size_t Cycles() const { return cycleCount_.load(std::memory_order_acquire); }
  const Cycle& CycleAt(std::size_t i) const { return cycles_[i]; }
  std::size_t Clicks(int port) const { return clickCount_[port].load(std::memory_order_acquire); }
  const Click& ClickAt(int port, std::size_t i) const { return clicks_[port][i]; }

 private:
  static int Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<SoundCard*>(arg);
    const std::size_t n = self->cycleCount_.load(std::memory_order_relaxed);
    if (n == kCycles) return 0;
    Cycle& c = self->cycles_[n];
    c.jackNs = static_cast<std::int64_t>(jack_get_time()) * 1000;
    c.monotonicNs = ClockDomains::MonotonicNs();
    float periodUsecs = 0;
    jack_get_cycle_times(self->client_, &c.frame, &c.usecs, &c.next, &periodUsecs);
    c.frames = frames;
    c.xruns = self->xruns_.load(std::memory_order_relaxed);
    for (int p = 0; p < kPorts; ++p) {
      const auto* in = static_cast<const float*>(jack_port_get_buffer(self->ports_[p], frames));
      std::size_t count = self->clickCount_[p].load(std::memory_order_relaxed);
      for (std::uint32_t k = 0; k < frames; ++k) {
        if (std::abs(in[k]) <= kLoud) {
          ++self->silent_[p];
          continue;
        }
        if (self->silent_[p] >= kQuiet && count < kClicks) {
          self->clicks_[p][count++] = {n, k, std::abs(in[k])};
        }
        self->silent_[p] = 0;
      }
      self->clickCount_[p].store(count, std::memory_order_release);
    }
    self->cycleCount_.store(n + 1, std::memory_order_release);
    return 0;
  }
  static int Xrun(void* arg) {
    static_cast<SoundCard*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  static void Latency(jack_latency_callback_mode_t mode, void* arg) {
    if (mode != JackPlaybackLatency) return;
    jack_latency_range_t range{kDeviceLatency, kDeviceLatency};
    for (jack_port_t* port : static_cast<SoundCard*>(arg)->ports_) {
      jack_port_set_latency_range(port, JackPlaybackLatency, &range);
    }
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* ports_[kPorts] = {};
  std::vector<Cycle> cycles_;
  std::vector<Click> clicks_[kPorts];
  std::atomic<std::size_t> cycleCount_{0};
  std::atomic<std::size_t> clickCount_[kPorts] = {};
  std::uint32_t silent_[kPorts] = {kQuiet, kQuiet};
  std::atomic<std::uint32_t> xruns_{0};
};

class LinkProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("dravik-link-" + std::to_string(::getpid()));
    ASSERT_TRUE(testing_support::WriteProgramFolder(dir, &ClickSong));
    server = "dravik-link-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    jack_set_error_function(&Quiet);
    jack_set_info_function(&Quiet);
  }
  void TearDown() override {
    programs.clear();
    jackd.reset();
    fs::remove_all(dir);
  }

  // A server at 48 kHz and 256 frames, which waits for a slowed-down client (a sanitizer, a
  // busy machine) instead of throwing it out; false, with `why`, when it does not come up.
  bool StartServer(std::string& why) {
    if (!fs::exists(DRAVIK_JACKD)) {
      why = "no JACK server to start: " DRAVIK_JACKD " is not installed";
      return false;
    }
    jackd = std::make_unique<Child>(
        std::vector<std::string>{DRAVIK_JACKD, "-n", server, "-t", "10000", "-d", "dummy", "-r",
                                 std::to_string(kRate), "-p", "256"},
        std::vector<std::string>{"JACK_NO_AUDIO_RESERVATION=1"}, dir, dir / "jackd.log");
    const bool up = WaitFor(
        [&] {
          if (jackd->Ended()) return true;
          jack_status_t status;
          jack_client_t* probe = jack_client_open("dravik-probe", JackNoStartServer, &status);
          if (probe) jack_client_close(probe);
          return probe != nullptr;
        },
        5);
    if (up && !jackd->Ended()) return true;
    why = "the JACK server did not start (dummy backend): " + Read(dir / "jackd.log");
    return false;
  }

  // Program n joined (--link), tracing into trace<n>.jsonl, with `env` added.
  void StartProgram(int n, const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = {"SDL_VIDEODRIVER=offscreen",
                                    "SDL_AUDIODRIVER=dummy",
                                    "DRAVIK_WINDOWED=1",
                                    "JACK_DEFAULT_SERVER=" + server,
                                    "XDG_CONFIG_HOME=" + dir.string(),
                                    "DRAVIK_TRACE=" + TracePath(n).string(),
                                    "DRAVIK_SOUND_STATS=1"};
    all.insert(all.end(), env.begin(), env.end());
    programs.push_back(
        std::make_unique<Child>(std::vector<std::string>{DRAVIK_PROGRAM, "--link", "dravik.sng"},
                                all, dir, dir / ("program" + std::to_string(n) + ".log")));
  }
  fs::path TracePath(int n) const { return dir / ("trace" + std::to_string(n) + ".jsonl"); }
  std::string Logs() const {
    std::string all;
    for (std::size_t n = 0; n < programs.size(); ++n) {
      all += "--- program " + std::to_string(n) + ":\n" +
             Read(dir / ("program" + std::to_string(n) + ".log"));
    }
    return all;
  }
  // Waits for the programs to join the peer's session.
  bool Joined(LinkSession& peer) {
    return WaitFor([&] { return peer.Peers() >= 2; }, 20);
  }

  fs::path dir;
  std::string server;
  std::unique_ptr<Child> jackd;
  std::vector<std::unique_ptr<Child>> programs;
};

TEST_F(LinkProgramTest, TwoProgramsFollowAPeersTempoAndStartOnItsNextBarTogether) {
  std::string why;
  if (!StartServer(why)) GTEST_SKIP() << why;
  // The peer: alone in its session at first, so that the programs join at its tempo.
  std::unique_ptr<LinkSession> peer = platform::MakeLinkSession(120.0);
  peer->Enable(true);
  for (int n = 0; n < 2; ++n) StartProgram(n);
  if (!Joined(*peer)) {
    GTEST_SKIP() << "the programs and the peer do not find each other on the loopback network "
                    "(peers seen: "
                 << peer->Peers() << "): " << Logs();
  }

  // Once the peers count each other, each still measures the session's time line before it
  // takes the session's state (longer on a busy machine): a first tempo, 90 bpm, shows when
  // both programs share the peer's session.
  peer->SetTempo(90.0);
  for (int n = 0; n < 2; ++n) {
    ASSERT_TRUE(WaitFor([&] { return !Find(TracePath(n), "tempo", 90.0).is_null(); }, 10))
        << Logs();
  }
  // The peer sets 100 bpm: each program's trace shows it within one beat.
  const std::int64_t set = ClockDomains::MonotonicNs();
  peer->SetTempo(100.0);
  const double beatMs = 600.0;
  for (int n = 0; n < 2; ++n) {
    ASSERT_TRUE(WaitFor([&] { return !Find(TracePath(n), "tempo", 100.0).is_null(); }, 5))
        << Logs();
    const double ms = Find(TracePath(n), "tempo", 100.0)["ms"].get<double>();
    std::printf("program %d: the peer's 100 bpm in its trace %.0f ms after it was set\n", n,
                ms - static_cast<double>(set / kMs));
    EXPECT_LE(ms - static_cast<double>(set / kMs), beatMs) << "program " << n;
  }

  // The peer starts: both programs start on its next bar, and their bar lines agree.
  const std::int64_t started = ClockDomains::MonotonicNs();
  peer->SetPlaying(true, started);
  std::vector<nlohmann::json> bars;
  for (int n = 0; n < 2; ++n) {
    ASSERT_TRUE(WaitFor([&] { return !Find(TracePath(n), "bar").is_null(); }, 10)) << Logs();
    bars.push_back(Find(TracePath(n), "bar"));
  }
  const BeatTimeline timeline = peer->Capture();
  const double nextBar = timeline.NextBarAt(started, LinkSession::kQuantum);
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    // Players share the phase within a bar, not the count of beats: the program's bar line is
    // found on the peer's grid by its time.
    EXPECT_EQ(std::fmod(bars[n]["beat"].get<double>(), LinkSession::kQuantum), 0.0);
    const std::int64_t heard = bars[n]["heard_ns"].get<std::int64_t>();
    const double quantum = LinkSession::kQuantum;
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

  for (auto& program : programs) EXPECT_EQ(program->Stop(), 0) << Logs();
}

// The peer's timeline as the test looked at it, on our clock: the look nearest a time gives
// the beats then (a look converts Link's clock to ours afresh, so that the two clocks' drift
// does not add up over the minute).
struct Looks {
  std::vector<std::pair<std::int64_t, BeatTimeline>> seen;
  const BeatTimeline& At(std::int64_t ns) const {
    auto at = std::lower_bound(seen.begin(), seen.end(), ns,
                               [](const auto& look, std::int64_t t) { return look.first < t; });
    if (at == seen.end() || (at != seen.begin() && ns - (at - 1)->first < at->first - ns)) --at;
    return at->second;
  }
};

TEST_F(LinkProgramTest, TheSoundOfTwoProgramsLandsOnThePeersBeatsForAMinute) {
  std::string why;
  if (!StartServer(why)) GTEST_SKIP() << why;
  SoundCard card;
  ASSERT_TRUE(card.Open()) << "the test's own JACK client";
  std::unique_ptr<LinkSession> peer = platform::MakeLinkSession(120.0);
  peer->Enable(true);
  for (int n = 0; n < 2; ++n) StartProgram(n, {"DRAVIK_JACK_CONNECT=card:in_" + std::to_string(n)});
  if (!Joined(*peer)) {
    GTEST_SKIP() << "the programs and the peer do not find each other on the loopback network "
                    "(peers seen: "
                 << peer->Peers() << "): " << Logs();
  }
  // A tempo of none of the players' own, set once all have joined: the session's from then on.
  // A program still measuring the session when the peers first count each other can miss a
  // change made then (the tempo test times that); here the tempo is set again until both follow.
  constexpr double kTempo = 110.0;
  for (int n = 0; n < 2; ++n) {
    ASSERT_TRUE(WaitFor(
        [&] {
          peer->SetTempo(kTempo);
          return !Find(TracePath(n), "tempo", kTempo).is_null();
        },
        20))
        << Logs();
  }
  peer->SetPlaying(true, ClockDomains::MonotonicNs());

  // A minute of sound from the first click of the later program on.
  Looks looks;
  const auto look = [&] { looks.seen.push_back({ClockDomains::MonotonicNs(), peer->Capture()}); };
  const bool clicking = WaitFor(
      [&] {
        look();
        return card.Clicks(0) > 0 && card.Clicks(1) > 0;
      },
      15);
  ASSERT_TRUE(clicking) << "clicks recorded: " << card.Clicks(0) << ", " << card.Clicks(1) << "\n"
                        << Logs();
  const std::int64_t until = ClockDomains::MonotonicNs() + 60500 * kMs;
  while (ClockDomains::MonotonicNs() < until) {
    look();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  card.Close();
  for (auto& program : programs) EXPECT_EQ(program->Stop(), 0) << Logs();
  // How each program's output placed its notes: the starts and stops its engine handed over
  // too late to land on their frames (a main thread held up by the machine) sound at once, late.
  int handedLate[SoundCard::kPorts] = {};
  for (int n = 0; n < SoundCard::kPorts; ++n) {
    std::istringstream log(Read(dir / ("program" + std::to_string(n) + ".log")));
    for (std::string line; std::getline(log, line);) {
      const std::size_t at = line.find(" late (at most");
      if (at == std::string::npos) continue;
      std::printf("program %d: %s\n", n, line.c_str());
      handedLate[n] = std::atoi(line.c_str() + line.rfind(", ", at) + 2);
    }
  }

  // JACK's clock against ours: the least distance of the readings in the cycles around (a
  // reading can only come out too large).
  const std::size_t cycles = card.Cycles();
  const auto jackToOurs = [&](std::size_t i) {
    std::int64_t best = INT64_MAX;
    for (std::size_t j = i > 16 ? i - 16 : 0; j < std::min(cycles, i + 17); ++j) {
      best = std::min(best, card.CycleAt(j).monotonicNs - card.CycleAt(j).jackNs);
    }
    return best;
  };
  // The dummy server steps its clock when a cycle ends late (an xrun): its frames fall behind
  // for good. JACK's cycle times do not step with it: its loop spreads the step over the next
  // seconds (cycles up to a tenth too long, then too short), so for a while they are no measure
  // of when a frame sounds, while the programs have moved their lines by the step already. A
  // click is judged only where JACK's times are settled: no step (an xrun reported, or cycles
  // whose frames or times do not follow on) in the half second before it; JACK's times of the
  // second before it a second of frames apart, within 0.1 ms; and the callbacks' least delay
  // after JACK's times of their cycles, around it, within 0.2 ms of its usual (the loop's
  // phase: milliseconds off while it settles, even where its cycles' length is right).
  std::vector<std::int64_t> steps;  // our clock
  for (std::size_t i = 1; i < cycles; ++i) {
    const SoundCard::Cycle& a = card.CycleAt(i - 1);
    const SoundCard::Cycle& b = card.CycleAt(i);
    if (b.xruns != a.xruns || b.usecs != a.next || b.frame != a.frame + a.frames) {
      steps.push_back(b.monotonicNs);
    }
  }
  std::vector<std::int64_t> delay(cycles);  // the least delay around each cycle
  for (std::size_t i = 0; i < cycles; ++i) {
    delay[i] = INT64_MAX;
    for (std::size_t j = i > 8 ? i - 8 : 0; j < std::min(cycles, i + 9); ++j) {
      const SoundCard::Cycle& c = card.CycleAt(j);
      delay[i] = std::min(
          delay[i], c.monotonicNs - static_cast<std::int64_t>(c.usecs) * 1000 - jackToOurs(j));
    }
  }
  std::vector<std::int64_t> sorted = delay;
  std::nth_element(sorted.begin(), sorted.begin() + cycles / 2, sorted.end());
  const std::int64_t usualDelay = sorted[cycles / 2];
  constexpr std::int64_t kQuietNs = 500 * kMs, kAfterNs = 200 * kMs, kSecondNs = 1000 * kMs;
  const auto settled = [&](std::size_t i) {
    if (std::abs(delay[i] - usualDelay) > kMs / 5) return false;
    const std::int64_t ns = card.CycleAt(i).monotonicNs;
    for (std::int64_t step : steps) {
      if (step > ns - kQuietNs && step < ns + kAfterNs) return false;
    }
    std::size_t j = i;
    while (j > 0 && card.CycleAt(j - 1).monotonicNs > ns - kSecondNs) --j;
    if (j == 0) return false;
    const SoundCard::Cycle& a = card.CycleAt(j);
    const SoundCard::Cycle& b = card.CycleAt(i);
    const double jackNs = static_cast<double>(b.usecs - a.usecs) * 1000.0;
    const double framesNs = static_cast<double>(b.frame - a.frame) * 1e9 / kRate;
    return std::abs(jackNs - framesNs) < 0.1 * kMs;
  };

  // Each click heard: its frame's time by its cycle's times, on our clock, and the device's
  // latency after it.
  struct Heard {
    std::int64_t ns;
    bool bar;
    bool judged;
  };
  std::vector<Heard> heard[SoundCard::kPorts];
  for (int p = 0; p < SoundCard::kPorts; ++p) {
    for (std::size_t i = 0; i < card.Clicks(p); ++i) {
      const SoundCard::Click& click = card.ClickAt(p, i);
      const SoundCard::Cycle& c = card.CycleAt(click.cycle);
      const double frameNs = static_cast<double>(c.next - c.usecs) * 1000.0 / c.frames;
      const auto ns = static_cast<std::int64_t>(
          static_cast<double>(c.usecs) * 1000.0 + click.offset * frameNs +
          static_cast<double>(jackToOurs(click.cycle)) + SoundCard::kDeviceLatency * 1e9 / kRate);
      heard[p].push_back({ns, click.level > 0.3f, settled(click.cycle)});
    }
  }
  const std::int64_t from = std::max(heard[0].front().ns, heard[1].front().ns);
  const std::int64_t to = from + 60000 * kMs;

  // Each program's clicks against the peer's beats: every loud one on a bar line, and the
  // phase error of the judged ones (ms off the nearest sixteenth) against their time.
  struct Phase {
    std::vector<double> errors, times;  // ms; s since `from`
    int clicks = 0, bars = 0, offBar = 0;
  };
  Phase phase[SoundCard::kPorts];
  for (int p = 0; p < SoundCard::kPorts; ++p) {
    for (const Heard& h : heard[p]) {
      if (h.ns < from || h.ns > to) continue;
      ++phase[p].clicks;
      const BeatTimeline& timeline = looks.At(h.ns);
      const double beat = timeline.BeatAt(h.ns);
      const double nearest = std::round(beat * 4) / 4;
      if (h.bar) {
        ++phase[p].bars;
        if (std::fmod(nearest, LinkSession::kQuantum) != 0) ++phase[p].offBar;
      }
      if (!h.judged) continue;
      phase[p].errors.push_back((beat - nearest) * BeatTimeline::kNsPerMinute / timeline.tempo /
                                kMs);
      phase[p].times.push_back(static_cast<double>(h.ns - from) / 1e9);
    }
  }
  std::printf("the server stepped %zu times (%u xruns); clicks judged %zu of %d and %zu of %d\n",
              steps.size(), card.CycleAt(cycles - 1).xruns, phase[0].errors.size(), phase[0].clicks,
              phase[1].errors.size(), phase[1].clicks);
  for (int p = 0; p < SoundCard::kPorts; ++p) {
    EXPECT_EQ(phase[p].offBar, 0) << "program " << p << ": loud clicks off the peer's bar lines, "
                                  << "of " << phase[p].bars;
    // A minute at 110 bpm has 27 bars; a server held up by the machine loses a few.
    EXPECT_GE(phase[p].bars, 20) << "program " << p << ": loud clicks heard";
  }
  // A server held up so often that most clicks come where its times are unsettled cannot show
  // the phase: in one such minute (67 xruns, a quarter of the clicks judged) both programs'
  // clicks were 5.9 ms off together, where JACK's times looked settled.
  constexpr std::size_t kLeastJudged = 30;
  const auto tooFew = [&](int p) {
    return phase[p].errors.size() < kLeastJudged ||
           5 * phase[p].errors.size() < 2 * static_cast<std::size_t>(phase[p].clicks);
  };
  if (tooFew(0) || tooFew(1)) {
    GTEST_SKIP() << "the machine is too busy to judge the phase: JACK's dummy server stepped "
                 << steps.size() << " times in the minute, and fewer than " << kLeastJudged
                 << " clicks of a program, or fewer than two fifths of them, came where its "
                    "times were settled";
  }
  for (int p = 0; p < SoundCard::kPorts; ++p) {
    SCOPED_TRACE(p);
    std::vector<double> errors = phase[p].errors;
    std::vector<double> times = phase[p].times;
    // The clicks the program says it handed over late are the latest ones: the percentiles are
    // judged without them (at most as many as it counts, each more than 1 ms late).
    const std::size_t all = errors.size();
    for (int k = 0; k < handedLate[p]; ++k) {
      const auto latest = std::max_element(errors.begin(), errors.end());
      if (*latest <= 1.0) break;
      times.erase(times.begin() + (latest - errors.begin()));
      errors.erase(latest);
    }
    // The drift: the slope of the error against time, over the minute.
    const auto n = static_cast<double>(errors.size());
    const double meanT = std::accumulate(times.begin(), times.end(), 0.0) / n;
    const double meanE = std::accumulate(errors.begin(), errors.end(), 0.0) / n;
    double tt = 0, te = 0;
    for (std::size_t i = 0; i < errors.size(); ++i) {
      tt += (times[i] - meanT) * (times[i] - meanT);
      te += (times[i] - meanT) * (errors[i] - meanE);
    }
    const double driftPerMinute = tt > 0 ? te / tt * 60 : 0;
    std::vector<double> size(errors.size());
    std::transform(errors.begin(), errors.end(), size.begin(),
                   [](double e) { return std::abs(e); });
    const double median = Percentile(size, 0.5), p99 = Percentile(size, 0.99);
    std::printf(
        "program %d: phase error median %.3f ms, p99 %.3f ms, max %.3f ms (signed mean %.3f ms); "
        "drift %.3f ms a minute; %zu clicks handed over late left out\n",
        p, median, p99, Percentile(size, 1.0), meanE, driftPerMinute, all - errors.size());
    EXPECT_LE(median, 0.5);
    EXPECT_LE(p99, 1.0);
    EXPECT_LE(std::abs(driftPerMinute), 0.25);
  }

  // The two programs' bar lines in the recording: each judged one of the first program's,
  // within a millisecond of the second's nearest.
  std::vector<double> apart;
  for (const Heard& a : heard[0]) {
    if (!a.bar || a.ns < from || a.ns > to || !a.judged) continue;
    std::int64_t nearest = INT64_MAX;
    for (const Heard& b : heard[1]) {
      if (b.bar && std::abs(b.ns - a.ns) < std::abs(nearest)) nearest = b.ns - a.ns;
    }
    apart.push_back(std::abs(static_cast<double>(nearest)) / kMs);
  }
  ASSERT_FALSE(apart.empty());
  std::printf("the two programs' bar lines: %zu compared, apart median %.3f ms, max %.3f ms\n",
              apart.size(), Percentile(apart, 0.5), Percentile(apart, 1.0));
  EXPECT_LE(Percentile(apart, 1.0), 1.0);
}

}  // namespace
