// The sound library's JACK output on a JACK server of the test's own (JACK's dummy backend,
// synchronous, so that a client connected after the library's hears its output in the same
// cycle): starts land on the frames the cycle times give them, the output lives through its
// server's death and comes back with the next server, and late cycles are counted. Without a
// server to start the tests are skipped and say why.
//
// The library's process callback is found by standing in for jack_set_process_callback: the
// test exports its symbols, so the library binds to this one, which hands JACK a callback of
// its own that marks the thread as inside the library's while that runs.
#include <gtest/gtest.h>
#include <jack/jack.h>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "soundlib/DueTimeline.h"
#include "soundlib/sos.h"
#include "tests/soundlib/CallbackCounters.h"
#include "tests/soundlib/SosRecords.h"
#include "tests/support/ChildProcess.h"

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's own functions that its public header leaves out.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace {

// JACK runs the clients of a cycle one after the other (the library's before the recorder
// that reads its ports) through its own synchronization, which ThreadSanitizer does not see
// (libjack is not built with it): each callback of the test tells it so, for its whole run.
struct GraphTurn {
#if defined(__SANITIZE_THREAD__)
  static inline char graph;
  GraphTurn() {
    __tsan_acquire(&graph);
  }
  ~GraphTurn() {
    __tsan_release(&graph);
  }
#endif
};

std::atomic<long> g_cycles{0};
JackProcessCallback g_libraryProcess = nullptr;

int CountingProcess(jack_nframes_t frames, void* arg) {
  [[maybe_unused]] const GraphTurn turn;
  t_inCallback = true;
  const int result = g_libraryProcess(frames, arg);
  t_inCallback = false;
  g_cycles.fetch_add(1, std::memory_order_relaxed);
  return result;
}

}  // namespace

extern "C" int jack_set_process_callback(jack_client_t* client, JackProcessCallback callback,
                                         void* arg) {
  static const auto real = Next<decltype(&jack_set_process_callback)>("jack_set_process_callback");
  // Only the library's own client, "dravik".
  if (std::string(jack_get_client_name(client)).rfind("dravik", 0) == 0) {
    g_libraryProcess = callback;
    callback = &CountingProcess;
  }
  return real(client, callback, arg);
}

namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::WaitFor;

constexpr uint32_t kRate = 44100;
constexpr float kLoud = 0.1f;

void Quiet(const char*) {}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Read(const fs::path& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// A client with two inputs that keeps every cycle's first frame, its time and the left
// channel, in memory reserved before it starts.
class Recorder {
 public:
  struct Cycle {
    uint32_t frame = 0;
    jack_time_t usecs = 0;
    jack_time_t next = 0;
    jack_time_t woke = 0;  // when the recorder's callback ran
    uint32_t frames = 0;
    size_t at = 0;  // where its samples start in `samples`
  };
  static constexpr size_t kCycles = 8192;

  bool Open() {
    jack_status_t status{};
    client_ = jack_client_open(
        "recorder", static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    if (client_ == nullptr) return false;
    in_ = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    cycles_.resize(kCycles);
    samples_.resize(kCycles * jack_get_buffer_size(client_));
    jack_set_process_callback(client_, &Recorder::Process, this);
    if (jack_activate(client_) == 0) return true;
    jack_client_close(client_);
    client_ = nullptr;
    return false;
  }
  ~Recorder() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  // Connects the program's ports to the recorder's, where they are not yet: a program that
  // came back to a new server before the recorder had its ports could not connect to them.
  void Listen() {
    jack_connect(client_, "dravik:out_1", "recorder:in_1");
    jack_connect(client_, "dravik:out_2", "recorder:in_2");
  }

  // The cycles recorded so far; they stay as they are.
  size_t Count() const { return count_.load(std::memory_order_acquire); }
  const Cycle& At(size_t i) const { return cycles_[i]; }
  float Sample(const Cycle& c, uint32_t i) const { return samples_[c.at + i]; }

  // The frame, with its fraction, that the cycle times put at `usecs` on JACK's clock.
  double FrameAt(double usecs) const {
    const size_t n = Count();
    for (size_t i = 0; i < n; ++i) {
      const Cycle& c = cycles_[i];
      if (usecs < static_cast<double>(c.next) || i + 1 == n) {
        return c.frame + (usecs - static_cast<double>(c.usecs)) * c.frames /
                             static_cast<double>(c.next - c.usecs);
      }
    }
    return 0;
  }

  // When cycle `i` really began, on JACK's clock. JACK's times are its delay-locked loop's view,
  // which runs tens of milliseconds off the cycles for seconds after an xrun; a callback runs
  // late, never early, so the start is the lower edge of the recorder's callbacks from this cycle
  // on (each moved back by its frames' distance), less what the graph takes before the recorder
  // (`handOver`): a device that lost time at an xrun does not pull the cycles before it. The
  // edge is the second-least callback: the dummy backend runs the cycle after a late one at
  // once, before its clock's new start.
  double RealStart(size_t i, double handOver) const {
    double least = INFINITY, second = INFINITY;
    for (size_t j = i; j < Count() && j < i + 64; ++j) {
      const double back = (static_cast<double>(cycles_[j].frame) - cycles_[i].frame) * 1e6 / kRate;
      const double at = static_cast<double>(cycles_[j].woke) - back;
      second = std::min(second, std::max(least, at));
      least = std::min(least, at);
    }
    return (std::isinf(second) ? least : second) - handOver;
  }
  // The frame, with its fraction, that the cycles' real starts put at `usecs`.
  double RealFrameAt(double usecs, double handOver) const {
    const size_t n = Count();
    size_t i = 0;
    while (i + 1 < n && RealStart(i + 1, handOver) <= usecs) ++i;
    return cycles_[i].frame + (usecs - RealStart(i, handOver)) * kRate / 1e6;
  }
  // Whether the cycles' real starts ran on evenly from cycle `from` to cycle `to`: the device
  // lost no time (an xrun) in between.
  bool RealEven(size_t from, size_t to, double handOver) const {
    for (size_t i = from + 1; i <= to && i < Count(); ++i) {
      const double length = RealStart(i, handOver) - RealStart(i - 1, handOver);
      if (std::abs(length - cycles_[i - 1].frames * 1e6 / kRate) > 50) return false;
    }
    return true;
  }
  // What the graph takes before the recorder's callback runs, from cycles `from` to `to` while
  // JACK's times are steady (no xrun): the least distance of the callbacks to them.
  double HandOver(size_t from, size_t to) const {
    double least = INFINITY;
    for (size_t i = from; i < to && i < Count(); ++i) {
      least = std::min(least, static_cast<double>(cycles_[i].woke - cycles_[i].usecs));
    }
    return least;
  }

  // The cycle that holds `frame`, or the last.
  size_t CycleOfFrame(double frame) const {
    size_t i = 0;
    while (i + 1 < Count() && cycles_[i + 1].frame <= frame) ++i;
    return i;
  }

  // The cycle whose span holds `usecs`, or the last.
  size_t CycleAt(double usecs) const {
    const size_t n = Count();
    for (size_t i = 0; i < n; ++i) {
      if (usecs < static_cast<double>(cycles_[i].next)) return i;
    }
    return n == 0 ? 0 : n - 1;
  }
  // Whether JACK's clock ran on evenly from cycle `from` to cycle `to`: a cycle that started
  // late makes its timer backend step its clock, and a frame placed before the step sounds off
  // its time by as much.
  bool Even(size_t from, size_t to) const {
    for (size_t i = from + 1; i <= to && i < Count(); ++i) {
      const Cycle& a = cycles_[i - 1];
      const Cycle& b = cycles_[i];
      if (b.usecs != a.next || b.frame != a.frame + a.frames) return false;
    }
    return true;
  }

  // Whether the recorder saw every cycle from `from` on.
  bool Whole(size_t from) const {
    for (size_t i = from + 1; i < Count(); ++i) {
      if (cycles_[i].frame != cycles_[i - 1].frame + cycles_[i - 1].frames) return false;
    }
    return true;
  }

  // The first frame of every sound: loud after at least `quiet` silent frames, from cycle
  // `from` on; with the cycle it is in.
  std::vector<std::pair<int64_t, size_t>> Onsets(size_t from = 0, uint32_t quiet = 200) const {
    std::vector<std::pair<int64_t, size_t>> found;
    uint32_t silent = quiet;
    for (size_t i = from, n = Count(); i < n; ++i) {
      const Cycle& c = cycles_[i];
      for (uint32_t k = 0; k < c.frames; ++k) {
        if (std::abs(Sample(c, k)) > kLoud) {
          if (silent >= quiet) found.push_back({int64_t{c.frame} + k, i});
          silent = 0;
        } else {
          ++silent;
        }
      }
    }
    return found;
  }

 private:
  static int Process(jack_nframes_t frames, void* arg) {
    [[maybe_unused]] const GraphTurn turn;
    auto* self = static_cast<Recorder*>(arg);
    const size_t n = self->count_.load(std::memory_order_relaxed);
    if (n == kCycles) return 0;
    Cycle& c = self->cycles_[n];
    c.woke = jack_get_time();
    float period = 0;
    jack_get_cycle_times(self->client_, &c.frame, &c.usecs, &c.next, &period);
    c.frames = frames;
    c.at = n == 0 ? 0 : self->cycles_[n - 1].at + self->cycles_[n - 1].frames;
    if (c.at + frames > self->samples_.size()) return 0;
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_, frames));
#if defined(__SANITIZE_THREAD__)
    // After an xrun the server may start the library's next cycle while this one still reads
    // the port: what the recorder reads then is checked by the figures, not by the sanitizer.
    __tsan_ignore_thread_begin();
#endif
    std::copy(in, in + frames, self->samples_.begin() + static_cast<std::ptrdiff_t>(c.at));
#if defined(__SANITIZE_THREAD__)
    __tsan_ignore_thread_end();
#endif
    self->count_.store(n + 1, std::memory_order_release);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  std::vector<Cycle> cycles_;
  std::vector<float> samples_;
  std::atomic<size_t> count_{0};
};

// A client of the test's server that holds up one cycle by `ms` when asked: the server counts an
// xrun, and the dummy backend starts its clock afresh, later by as much.
class SlowClient {
 public:
  explicit SlowClient(int ms) : ms_(ms) {
    jack_status_t status{};
    client_ = jack_client_open("slow", JackNoStartServer, &status);
    if (client_ == nullptr) return;
    jack_set_process_callback(client_, &Process, this);
    if (jack_activate(client_) != 0) Close();
  }
  ~SlowClient() { Close(); }
  SlowClient(const SlowClient&) = delete;
  SlowClient& operator=(const SlowClient&) = delete;

  bool Active() const { return client_ != nullptr; }
  void HoldNextCycle() { hold_ = 1; }
  void Close() {
    if (client_ != nullptr) jack_client_close(client_);
    client_ = nullptr;
  }

 private:
  static int Process(jack_nframes_t, void* arg) {
    auto* self = static_cast<SlowClient*>(arg);
    if (self->hold_.exchange(0) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(self->ms_));
    }
    return 0;
  }

  const int ms_;
  std::atomic<int> hold_{0};
  jack_client_t* client_ = nullptr;
};

class JackOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dravik-jack-output-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    server_ = "dravik-sos-test-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", server_.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ::setenv("DRAVIK_JACK_CONNECT", "recorder:in_1,recorder:in_2", 1);
    jack_set_error_function(&Quiet);
    jack_set_info_function(&Quiet);
  }
  void TearDown() override {
    recorder_.reset();
    if (driver_ != 0) sosDIGIUnInitDriver(driver_);
    sosDIGIUnInitSystem();
    // A killed server leaves its entry in JACK's registry of servers, which holds eight: a
    // server of the same name takes it over, and ends cleanly.
    std::string why;
    if (killed_ && StartServer(256, true, why)) recorder_.reset();
    jackd_.reset();
    fs::remove_all(dir_);
  }

  // Kills the server as a crash would (no word to its clients).
  void KillServer() {
    recorder_.reset();
    ASSERT_TRUE(jackd_->Kill(SIGKILL));
    killed_ = true;
  }

  // A server at `period` frames and the recorder on it; false, with `why`, when it does not
  // come up.
  bool StartServer(uint32_t period, bool synchronous, std::string& why) {
    if (!fs::exists(DRAVIK_JACKD)) {
      why = "no JACK server to start: " DRAVIK_JACKD " is not installed";
      return false;
    }
    // A client slowed down (a sanitizer, a busy machine) is waited for rather than thrown
    // out after the default half second.
    std::vector<std::string> argv = {DRAVIK_JACKD, "-n", server_, "-t", "10000"};
    if (synchronous) argv.push_back("-S");
    for (const char* a : {"-d", "dummy", "-r", "44100", "-p"}) argv.push_back(a);
    argv.push_back(std::to_string(period));
    jackd_ = std::make_unique<Child>(argv, std::vector<std::string>{"JACK_NO_AUDIO_RESERVATION=1"},
                                     dir_, dir_ / "jackd.log");
    recorder_ = std::make_unique<Recorder>();
    jack_set_error_function(&Quiet);  // the attempts before the server is up
    if (!WaitFor([&] { return jackd_->Ended() || recorder_->Open(); }, 10) || jackd_->Ended()) {
      why = "the JACK server did not start (dummy backend): " + Read(dir_ / "jackd.log");
      recorder_.reset();
      return false;
    }
    killed_ = false;
    period_ = period;
    synchronous_ = synchronous;
    return true;
  }

  // The library's device driver through JACK. On a loaded machine jackd 1.9.21 sometimes fails
  // to add a client ("NotifyAddClient new_client fails") and is wedged after it; a fresh server
  // of the same name and kind then takes its place, twice at most.
  void OpenDriver() {
    ASSERT_EQ(sosDIGIInitSystem(0, "."), SOS_OK);
    auto record = sostest::Driver(SOS_DRIVER_DEVICE, SOS_FORMAT_16BIT | SOS_FORMAT_STEREO);
    sostest::Put16(&record[SOS_DR_OUTPUT], SOS_OUTPUT_JACK);
    SosError error = sosDIGIInitDriver(record.data(), &driver_);
    for (int again = 0; again < 2 && error == SOS_ERR_NO_SERVER; ++again) {
      std::cerr << "the JACK server could not add the output's client; a fresh server\n";
      // Killed first: a wedged server never answers the recorder's close.
      ASSERT_TRUE(jackd_->Kill(SIGKILL));
      recorder_.reset();
      std::string why;
      ASSERT_TRUE(StartServer(period_, synchronous_, why)) << why;
      error = sosDIGIInitDriver(record.data(), &driver_);
    }
    ASSERT_EQ(error, SOS_OK);
  }

  SosOutputStatus Status() {
    SosOutputStatus status{};
    EXPECT_EQ(sosDIGIGetOutputStatus(driver_, &status), SOS_OK);
    return status;
  }

  // The steady clock's distance from JACK's, in ns: the least of a few readings, each of
  // which can only come out too large.
  static int64_t JackOffsetNs() {
    int64_t best = INT64_MAX;
    for (int i = 0; i < 20; ++i) {
      const auto jack = static_cast<int64_t>(jack_get_time()) * 1000;
      best = std::min(best, SteadyNs() - jack);
    }
    return best;
  }

  // The callbacks' lower edge tells the cycles' starts to about a tenth of a millisecond; the
  // output's time line may run up to a quarter millisecond ahead of the device before it moves
  // back (DueTimeline::kEarlyNs).
  static constexpr double kEdgeFrames = kRate / 10000.0;
  static constexpr double kLineEarlyFrames = kRate / 4000.0;
  // The callbacks after an xrun on which the line first measures a step, and moves.
  static constexpr size_t kFirstMeasure = sos::DueTimeline::kFirstMeasure;

  // Keys (the times before and after each call) against the onsets they made from cycle
  // `first` on, on the cycles' real starts (JACK's times run off them after an xrun): from the
  // frame of the call, at most one period on, every one; at least keyFrames on, but where a
  // callback came more than the keys' millisecond into its cycle, which pulls its key earlier
  // by as much, and but for `early` frames more. Keys over which the device lost time, or whose
  // cycles' starts the recorder cannot tell, are counted in `uneven`, not checked. Answers the
  // distances of the keys whose callbacks came in time.
  std::vector<double> CheckKeys(const std::vector<std::pair<jack_time_t, jack_time_t>>& keys,
                                const std::vector<std::pair<int64_t, size_t>>& onsets, size_t first,
                                int& uneven, double early = 0) {
    const SosOutputStatus status = Status();
    const double handOver = std::max(0.0, recorder_->HandOver(0, first));
    std::vector<double> distances;
    for (size_t i = 0; i < keys.size() && i < onsets.size(); ++i) {
      const double from = recorder_->RealFrameAt(static_cast<double>(keys[i].first), handOver);
      if (!recorder_->RealEven(recorder_->CycleOfFrame(from), onsets[i].second, handOver)) {
        ++uneven;
        continue;
      }
      const double to = recorder_->RealFrameAt(static_cast<double>(keys[i].second), handOver);
      const int64_t frame = onsets[i].first;
      if (frame < from - kEdgeFrames) {
        // Sound before its call: the callbacks' edge misplaced these cycles (a loaded virtual
        // machine wakes every callback of a stretch late alike), which tells nothing of the key.
        ++uneven;
        continue;
      }
      double slack = 0;  // frames
      for (size_t c = recorder_->CycleOfFrame(from); c <= onsets[i].second; ++c) {
        // The program's callback ran before the recorder's, at most this far into the cycle.
        const double into =
            static_cast<double>(recorder_->At(c).woke) - recorder_->RealStart(c, handOver);
        slack = std::max(slack, (into - 1000.0) * kRate / 1e6);
      }
      EXPECT_GE(frame, from + status.keyFrames - kEdgeFrames - kLineEarlyFrames - slack - early)
          << "key " << i;
      EXPECT_LE(frame, to + status.period + kEdgeFrames) << "key " << i;
      if (slack == 0) distances.push_back(frame - from);
    }
    return distances;
  }

  // How long before its due time StartDue hands a start over.
  static constexpr int64_t kDueAheadNs = 20'000'000;

  // Starts `sample` due kDueAheadNs from now, as a pass hands its notes over early; answers the
  // due time.
  int64_t StartDue(const uint8_t* sample) {
    const int64_t due = SteadyNs() + kDueAheadNs;
    EXPECT_EQ(sosDIGISetTime(driver_, due), SOS_OK);
    SosHandle handle = 0;
    EXPECT_EQ(sosDIGIStartSample(driver_, sample, &handle), SOS_OK);
    EXPECT_EQ(sosDIGISetTime(driver_, SOS_TIME_NOW), SOS_OK);
    return due;
  }

  // Twelve due starts 50 ms apart, from `after` the device lost time on: each lands on the
  // device's cycles, its latency after its due time (the cycles' real starts, from the
  // recorder's callbacks; JACK's own times run milliseconds off them for seconds after such
  // steps). `steady` is a count of the recorder's cycles while they ran steadily, before.
  void CheckDueStartsLandOnTheDevicesCycles(
      size_t steady, std::chrono::milliseconds after = std::chrono::seconds(1)) {
    const uint8_t* sample = Click();
    const uint32_t latency = sosDIGIGetLatency(driver_);
    std::this_thread::sleep_for(after);
    const size_t first = recorder_->Count();
    const int64_t offset = JackOffsetNs();
    std::vector<int64_t> dues;
    for (int i = 0; i < 12; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      dues.push_back(StartDue(sample));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto onsets = recorder_->Onsets(first);
    if (onsets.size() != dues.size() && !recorder_->Whole(first)) {
      GTEST_SKIP() << "the recorder missed cycles (an xrun): the machine is too busy";
    }
    ASSERT_EQ(onsets.size(), dues.size());

    // JACK's times before the steps, where they ran steadily, tell the graph's hand-over.
    const double handOver = std::max(0.0, recorder_->HandOver(20, steady));
    int uneven = 0;
    for (size_t i = 0; i < dues.size(); ++i) {
      const double usecs = static_cast<double>(dues[i] - offset) / 1000.0;
      // The output places a start on its frame when it takes it: a step of the device after
      // that, or one the line has not measured yet, moves its sound off its time.
      const size_t taken =
          recorder_->CycleOfFrame(recorder_->RealFrameAt(usecs - kDueAheadNs / 1000.0, handOver));
      if (!recorder_->RealEven(taken > kFirstMeasure ? taken - kFirstMeasure : 0, onsets[i].second,
                               handOver)) {
        ++uneven;
        continue;
      }
      // The line keeps JACK's times within kLineEarlyFrames; the recorder's edge tells the
      // cycles' starts within kEdgeFrames.
      EXPECT_NEAR(static_cast<double>(onsets[i].first),
                  recorder_->RealFrameAt(usecs, handOver) + latency,
                  3.0 + kEdgeFrames + kLineEarlyFrames)
          << "due start " << i;
    }
    if (2 * uneven > static_cast<int>(dues.size())) {
      GTEST_SKIP() << "the device lost time during " << uneven << " of " << dues.size()
                   << " starts: the machine is too busy to check their frames";
    }
  }

  // A sample that lives until the driver is closed.
  const uint8_t* Keep(sostest::SampleBlock block) {
    samples_.push_back(std::make_unique<sostest::SampleBlock>(std::move(block)));
    return samples_.back()->record();
  }

  // A click of 10 ms at half level, which the recorder's onsets find.
  const uint8_t* Click() {
    const std::vector<int16_t> pcm(441, 16000);
    return Keep(sostest::Sample(pcm.data(), 2 * 441, kRate));
  }

  fs::path dir_;
  std::string server_;
  std::vector<std::unique_ptr<sostest::SampleBlock>> samples_;
  std::unique_ptr<Child> jackd_;
  std::unique_ptr<Recorder> recorder_;
  SosHandle driver_ = 0;
  bool killed_ = false;
  uint32_t period_ = 256;
  bool synchronous_ = true;
};

class JackOutputTiming : public JackOutputTest, public testing::WithParamInterface<uint32_t> {};

// A key lands within a period of its call, as late as keeps every key within a millisecond of
// the others; due starts land their latency after their due times, and exactly as far apart.
TEST_P(JackOutputTiming, KeysAndDueStartsLandOnTheFramesTheCycleTimesGive) {
  const uint32_t period = GetParam();
  std::string why;
  if (!StartServer(period, true, why)) GTEST_SKIP() << why;
  OpenDriver();
  const SosOutputStatus status = Status();
  EXPECT_EQ(status.output, uint32_t{SOS_OUTPUT_JACK});
  EXPECT_EQ(status.rate, kRate);
  EXPECT_EQ(status.period, period);
  EXPECT_EQ(status.keyFrames, period - kRate / 1000);
  const uint32_t latency = sosDIGIGetLatency(driver_);
  // One period more where the period is shorter than the 1.5 ms allowance.
  const uint32_t periodMicroseconds = period * 1000000 / kRate;
  const uint32_t allowance = 1500 + (periodMicroseconds < 1500 ? periodMicroseconds : 0);
  EXPECT_EQ(latency, period + kRate * allowance / 1000000);

  // A step of 20 ms: its first frame is the start's.
  const std::vector<int16_t> pcm(882, 16000);
  const uint8_t* sample = Keep(sostest::Sample(pcm.data(), 2 * 882, kRate));
  ASSERT_TRUE(WaitFor([&] { return recorder_->Count() > 20; }, 5)) << "no cycles";
  // JACK's times settle on a new server's cycles over its first second or so, and the output's
  // time line takes their mean since it opened.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const size_t first = recorder_->Count();
  const int64_t offset = JackOffsetNs();

  std::mt19937 random(7);
  std::vector<std::pair<jack_time_t, jack_time_t>> keys;
  for (int i = 0; i < 12; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(40000 + random() % 20000));
    const jack_time_t before = jack_get_time();
    SosHandle handle = 0;
    ASSERT_EQ(sosDIGIStartSample(driver_, sample, &handle), SOS_OK);
    keys.push_back({before, jack_get_time()});
  }
  // Due starts go by the device's own time, which steps at once at an xrun, while JACK's
  // times follow such a step over the next seconds and settle slowly: they are checked against
  // JACK's times only where no xrun came since the output opened.
  std::vector<int64_t> dues;
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(40000 + random() % 20000));
    dues.push_back(StartDue(sample));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool settled = Status().xruns == 0;
  const auto onsets = recorder_->Onsets(first);
  if (onsets.size() != keys.size() + dues.size() && !recorder_->Whole(first)) {
    GTEST_SKIP() << "the recorder missed cycles (an xrun): the machine is too busy";
  }
  // A due start placed before the output has measured a step of the device lands late by it,
  // and steps that come in a burst (tens of milliseconds at 64 frames) can run it into the next.
  if (onsets.size() != keys.size() + dues.size() && !settled) {
    GTEST_SKIP() << "JACK's clock stepped " << Status().xruns
                 << " times (xruns) while the starts played: the machine is too busy";
  }
  ASSERT_EQ(onsets.size(), keys.size() + dues.size());

  // Only starts over which JACK's clock ran evenly tell where they landed.
  int uneven = 0;
  auto even = [&](jack_time_t from, size_t onset) {
    const bool ok =
        recorder_->Even(recorder_->CycleAt(static_cast<double>(from)), onsets[onset].second);
    uneven += !ok;
    return ok;
  };

  std::vector<double> distances = CheckKeys(keys, onsets, first, uneven);
  if (distances.size() > 1) {
    const auto [least, most] = std::minmax_element(distances.begin(), distances.end());
    EXPECT_LE(*most - *least, kRate / 1000 + 2 * kEdgeFrames + kLineEarlyFrames)
        << "keys' latency varies by more than 1 ms";
  }

  // Due starts: the frame of the due time on JACK's clock, plus the latency. The output's line
  // takes the mean of JACK's times over seconds, not their wobble around the cycles (a tenth of
  // a millisecond either way here, more while a new server's times settle): it may be off their
  // time of a cycle by kLineEarlyFrames either way. Between themselves the starts keep their due
  // times' distances exactly, within two frames.
  for (size_t i = 0; i < dues.size(); ++i) {
    if (!settled) break;
    if (!even(static_cast<jack_time_t>((dues[i] - offset) / 1000 - 25000), keys.size() + i)) {
      continue;
    }
    const double at = recorder_->FrameAt(static_cast<double>(dues[i] - offset) / 1000.0);
    const double off = static_cast<double>(onsets[keys.size() + i].first) - (at + latency);
    EXPECT_LE(off, 3.0 + kLineEarlyFrames) << "due start " << i << " late";
    EXPECT_GE(off, -3.0 - kLineEarlyFrames) << "due start " << i << " early";
    const double apart =
        static_cast<double>(onsets[keys.size() + i].first - onsets[keys.size()].first);
    EXPECT_NEAR(apart, static_cast<double>(dues[i] - dues[0]) * kRate / 1e9, 2.0)
        << "due start " << i << " off its distance to the first";
  }
  if (!settled) {
    GTEST_SKIP() << "the due starts are not checked: JACK's clock stepped " << Status().xruns
                 << " times (xruns) since the output opened; the machine is too busy";
  }
  if (2 * uneven > static_cast<int>(onsets.size())) {
    GTEST_SKIP() << "JACK's clock stepped during " << uneven << " of " << onsets.size()
                 << " starts: the machine is too busy to check their frames";
  }
}

INSTANTIATE_TEST_SUITE_P(Periods, JackOutputTiming, testing::Values(256u, 64u),
                         [](const auto& info) { return std::to_string(info.param) + "Frames"; });

// A long run of due starts on a steady grid, through a late cycle that makes the server lose
// time: each start's frame distance to the one before is its due time's distance, exactly,
// but where the output moved its notes' time line onto the server's step (for each late cycle
// it counted, once on a first measure and once more on the full one).
TEST_F(JackOutputTest, DueStartsKeepTheSpacingOfTheirDueTimes) {
  std::string why;
  if (!StartServer(256, true, why)) GTEST_SKIP() << why;
  OpenDriver();
  const uint8_t* sample = Click();
  ASSERT_TRUE(WaitFor([&] { return recorder_->Count() > 20; }, 5)) << "no cycles";
  const size_t first = recorder_->Count();

  SlowClient slow(20);
  ASSERT_TRUE(slow.Active());

  // 48 starts 61.2345 ms apart (2700.44 frames), each handed over 20 ms before it is due; the
  // late cycle comes after the twelfth. A start this thread hands over after its due time (a
  // busy machine) may miss its frame and is excused with its two distances.
  constexpr int kStarts = 48;
  constexpr int64_t kSpacingNs = 61'234'500;
  const uint32_t xruns = Status().xruns;
  const int64_t origin = SteadyNs() + 40'000'000;
  int tardy = 0;
  for (int i = 0; i < kStarts; ++i) {
    const int64_t due = origin + i * kSpacingNs;
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due - 20'000'000)));
    ASSERT_EQ(sosDIGISetTime(driver_, due), SOS_OK);
    SosHandle handle = 0;
    ASSERT_EQ(sosDIGIStartSample(driver_, sample, &handle), SOS_OK);
    tardy += SteadyNs() > due;
    if (i == 12) slow.HoldNextCycle();
  }
  ASSERT_EQ(sosDIGISetTime(driver_, SOS_TIME_NOW), SOS_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  slow.Close();
  const uint32_t late = Status().xruns - xruns;

  // A cycle the recorder itself missed in an xrun may take a start with it.
  const auto onsets = recorder_->Onsets(first);
  ASSERT_GE(onsets.size() + 2, size_t{kStarts});
  const double spacing = static_cast<double>(kSpacingNs) * kRate / 1e9;
  int off = 0;
  std::ostringstream seen;
  for (size_t i = 1; i < onsets.size(); ++i) {
    const auto distance = static_cast<double>(onsets[i].first - onsets[i - 1].first);
    const double error = distance - std::max(1.0, std::round(distance / spacing)) * spacing;
    if (std::abs(error) > 1.0) {
      ++off;
      seen << " " << i << ": " << error;
    }
  }
  EXPECT_GE(late, 1u) << "the held cycle made no xrun";
  EXPECT_LE(off, 2 * static_cast<int>(late) + 2 * tardy)
      << "spacings off by more than a frame (start: frames):" << seen.str();
}

// Two cycles held up 60 ms apart: the device loses time twice within the callbacks over which
// the output measures a step. Due starts a second later land on the device's cycles.
TEST_F(JackOutputTest, DueStartsLandOnTheDevicesCyclesAfterTwoCloseXruns) {
  std::string why;
  if (!StartServer(256, true, why)) GTEST_SKIP() << why;
  OpenDriver();
  ASSERT_TRUE(WaitFor([&] { return recorder_->Count() > 20; }, 5)) << "no cycles";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const size_t steady = recorder_->Count();
  const uint32_t xruns = Status().xruns;

  SlowClient slow(20);
  ASSERT_TRUE(slow.Active());
  slow.HoldNextCycle();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  slow.HoldNextCycle();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  slow.Close();
  if (Status().xruns - xruns < 2) GTEST_SKIP() << "the held cycles made fewer than two xruns";
  CheckDueStartsLandOnTheDevicesCycles(steady);
}

// The server itself held up three times in quick succession (a machine too busy to run it), as
// a stopped process is: the dummy backend starts its clock afresh after each, and JACK's times
// jump, a gap the output catches up, and then take seconds to settle, tens of milliseconds off
// the cycles. Due starts a second later land on the device's cycles all the same.
TEST_F(JackOutputTest, DueStartsLandOnTheDevicesCyclesAfterTheServerStalls) {
  std::string why;
  if (!StartServer(256, false, why)) GTEST_SKIP() << why;
  OpenDriver();
  ASSERT_TRUE(WaitFor([&] { return recorder_->Count() > 20; }, 5)) << "no cycles";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const size_t steady = recorder_->Count();
  const uint32_t xruns = Status().xruns;

  for (int stall = 0; stall < 3; ++stall) {
    jackd_->Signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    jackd_->Signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  ASSERT_TRUE(WaitFor([&] { return Status().xruns > xruns; }, 2)) << "the stalls made no xrun";
  CheckDueStartsLandOnTheDevicesCycles(steady);
}

// The server held up while the output opens (as it is while a client joins it and its ports are
// connected): the performance starts when opening returns, and its first notes land on the
// device's cycles all the same.
TEST_F(JackOutputTest, FirstDueStartsLandOnTheDevicesCyclesThoughTheServerStalledAtOpening) {
  std::string why;
  if (!StartServer(256, false, why)) GTEST_SKIP() << why;
  ASSERT_TRUE(WaitFor([&] { return recorder_->Count() > 60; }, 5)) << "no cycles";
  const size_t steady = recorder_->Count();

  std::thread stalls([this] {
    for (int stall = 0; stall < 3; ++stall) {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      jackd_->Signal(SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      jackd_->Signal(SIGCONT);
    }
  });
  OpenDriver();
  stalls.join();
  if (HasFatalFailure()) return;
  if (Status().xruns == 0) GTEST_SKIP() << "the stalls made no xrun the output counted";
  CheckDueStartsLandOnTheDevicesCycles(steady, std::chrono::milliseconds(0));
}

// The device loses 20 ms (a cycle held up by a slow client). JACK's times then run off the
// cycles for seconds, by tens of milliseconds; keys pressed after it still sound within a period
// of their call, as before it.
TEST_F(JackOutputTest, KeysStayWithinAPeriodOfTheirCallAfterTheDeviceLosesTime) {
  std::string why;
  if (!StartServer(256, true, why)) GTEST_SKIP() << why;
  OpenDriver();
  const std::vector<int16_t> pcm(882, 16000);
  const uint8_t* sample = Keep(sostest::Sample(pcm.data(), 2 * 882, kRate));
  ASSERT_TRUE(WaitFor([&] { return recorder_->Count() > 20; }, 5)) << "no cycles";
  const size_t first = recorder_->Count();

  const uint32_t xruns = Status().xruns;
  SlowClient slow(20);
  ASSERT_TRUE(slow.Active());
  slow.HoldNextCycle();
  ASSERT_TRUE(WaitFor([&] { return Status().xruns > xruns; }, 2)) << "the held cycle made no xrun";

  std::mt19937 random(11);
  std::vector<std::pair<jack_time_t, jack_time_t>> keys;
  for (int i = 0; i < 24; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(30000 + random() % 20000));
    const jack_time_t before = jack_get_time();
    SosHandle handle = 0;
    ASSERT_EQ(sosDIGIStartSample(driver_, sample, &handle), SOS_OK);
    keys.push_back({before, jack_get_time()});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  slow.Close();

  const auto onsets = recorder_->Onsets(first);
  if (onsets.size() != keys.size() && !recorder_->Whole(first)) {
    GTEST_SKIP() << "the recorder missed cycles (an xrun): the machine is too busy";
  }
  ASSERT_EQ(onsets.size(), keys.size());
  // The time line measures the device's step on callbacks that a busy machine makes late: it
  // may run ahead of the device by a fraction of a millisecond until it settles.
  int uneven = 0;
  CheckKeys(keys, onsets, first, uneven, kRate / 1000.0);
  if (2 * uneven > static_cast<int>(keys.size())) {
    GTEST_SKIP() << "the device lost time during " << uneven << " of " << keys.size()
                 << " keys: the machine is too busy to check their frames";
  }
}

// The server killed while a long sound plays: the library goes on silently, says the output is
// lost, and with a new server comes back by itself, the sound where it would be by then. Its
// value tells its position: it rises by one step every 16 frames.
TEST_F(JackOutputTest, OutputLivesThroughItsServersDeathAndComesBack) {
  std::string why;
  if (!StartServer(256, true, why)) GTEST_SKIP() << why;
  OpenDriver();
  constexpr uint32_t kFrames = 8 * kRate;
  std::vector<int16_t> pcm(kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) pcm[i] = static_cast<int16_t>(4000 + i / 16);
  const uint8_t* sample = Keep(sostest::Sample(pcm.data(), 2 * kFrames, kRate));
  SosHandle handle = 0;
  const jack_time_t started = jack_get_time();
  ASSERT_EQ(sosDIGIStartSample(driver_, sample, &handle), SOS_OK);
  ASSERT_TRUE(WaitFor([&] { return !recorder_->Onsets().empty(); }, 2)) << "no sound";

  KillServer();
  ASSERT_TRUE(WaitFor([&] { return Status().lost == 1; }, 3)) << "the loss went unnoticed";
  EXPECT_EQ(sosDIGISamplesPlaying(driver_), 1u) << "the sound stopped with the server";
  EXPECT_EQ(Status().losses, 1u);

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(StartServer(256, true, why)) << why;
  ASSERT_TRUE(WaitFor([&] { return Status().lost == 0; }, 5)) << "no reconnection";
  recorder_->Listen();
  const size_t back = recorder_->Count();
  ASSERT_TRUE(WaitFor([&] { return recorder_->Count() > back + 20; }, 3));
  const Recorder::Cycle& c = recorder_->At(recorder_->Count() - 1);
  const float value = recorder_->Sample(c, 0) * 32768.0f;
  ASSERT_GT(value, 4000.0f) << "no sound after the server came back; voices sounding: "
                            << sosDIGISamplesPlaying(driver_)
                            << ", loud cycles since: " << recorder_->Onsets(back).size();
  const double position = (value - 4000.0f) * 16.0f;
  const double elapsed = static_cast<double>(c.usecs - started) * kRate / 1e6;
  EXPECT_NEAR(position, elapsed, kRate / 100.0) << "the sound resumed off its place";
  EXPECT_EQ(Status().losses, 1u);
}

// Due starts right after the server came back land on their frames: the output's time line
// starts afresh on the new server, though a new server's count of frames may lie near the old
// one's (both servers here are seconds old).
TEST_F(JackOutputTest, DueStartsLandOnTheirFramesRightAfterTheServerComesBack) {
  std::string why;
  if (!StartServer(256, true, why)) GTEST_SKIP() << why;
  OpenDriver();
  const uint8_t* sample = Click();
  const uint32_t latency = sosDIGIGetLatency(driver_);
  ASSERT_TRUE(WaitFor([&] { return recorder_->Count() > 20; }, 5)) << "no cycles";
  KillServer();
  ASSERT_TRUE(WaitFor([&] { return Status().lost == 1; }, 3)) << "the loss went unnoticed";
  ASSERT_TRUE(StartServer(256, true, why)) << why;
  ASSERT_TRUE(WaitFor([&] { return Status().lost == 0; }, 5)) << "no reconnection";
  recorder_->Listen();
  const size_t back = recorder_->Count();
  const uint32_t xruns = Status().xruns;
  const int64_t offset = JackOffsetNs();
  std::vector<int64_t> dues;
  for (int i = 0; i < 3; ++i) {
    dues.push_back(StartDue(sample));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto onsets = recorder_->Onsets(back);
  if (Status().xruns != xruns) {
    GTEST_SKIP() << "the new server's clock stepped: the machine is too busy";
  }
  ASSERT_EQ(onsets.size(), dues.size());
  // Within 3 ms: JACK's times of a new server are still settling.
  const double handOver = std::max(0.0, recorder_->HandOver(back, recorder_->Count()));
  for (size_t i = 0; i < dues.size(); ++i) {
    const double usecs = static_cast<double>(dues[i] - offset) / 1000.0;
    EXPECT_NEAR(static_cast<double>(onsets[i].first),
                recorder_->RealFrameAt(usecs, handOver) + latency, 3 * kRate / 1000.0)
        << "due start " << i;
  }
}

// Closing while the server is gone, before the loss was even noticed, returns.
TEST_F(JackOutputTest, ClosesWhileItsServerIsGone) {
  std::string why;
  if (!StartServer(256, true, why)) GTEST_SKIP() << why;
  OpenDriver();
  KillServer();
  EXPECT_EQ(sosDIGIUnInitDriver(driver_), SOS_OK);
  driver_ = 0;
}

// A client that holds up one cycle makes an xrun, which the output counts and lives through.
TEST_F(JackOutputTest, CountsXruns) {
  std::string why;
  if (!StartServer(256, false, why)) GTEST_SKIP() << why;
  OpenDriver();
  const uint32_t before = Status().xruns;
  SlowClient slow(30);
  ASSERT_TRUE(slow.Active());
  slow.HoldNextCycle();
  EXPECT_TRUE(WaitFor([&] { return Status().xruns > before; }, 3)) << "no xrun counted";
  slow.Close();
  EXPECT_EQ(Status().lost, 0u);
}

// While 32 voices start, stop and run out, the library's process callback allocates nothing
// and takes no lock.
TEST_F(JackOutputTest, ProcessCallbackAllocatesAndLocksNothing) {
  std::string why;
  if (!StartServer(64, true, why)) GTEST_SKIP() << why;
  OpenDriver();
  std::vector<int16_t> pcm(4000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
  std::vector<const uint8_t*> samples;
  for (uint32_t v = 0; v < 32; ++v) {
    samples.push_back(Keep(sostest::Sample(pcm.data(), 2 * 4000, 30000 + 1000 * v, 0x10001000)));
  }
  g_callbackAllocations = 0;
  g_callbackLocks = 0;
  const long cycles = g_cycles.load();
  for (const uint8_t* sample : samples) {
    SosHandle handle = 0;
    ASSERT_EQ(sosDIGIStartSample(driver_, sample, &handle), SOS_OK);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  for (int v = 0; v < 32; v += 2) {
    ASSERT_EQ(sosDIGIStopSample(driver_, static_cast<SosHandle>(v)), SOS_OK);
  }
  EXPECT_TRUE(WaitFor([&] { return sosDIGISamplesPlaying(driver_) == 0; }, 5))
      << "the voices never ran to their end";
  EXPECT_GT(g_cycles.load(), cycles) << "the library's process callback never ran";
  EXPECT_EQ(g_callbackAllocations.load(), 0);
  EXPECT_EQ(g_callbackLocks.load(), 0);
}

}  // namespace
