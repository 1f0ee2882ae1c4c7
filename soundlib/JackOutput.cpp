#include "soundlib/JackOutput.h"

#include <jack/jack.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "soundlib/ClockOffset.h"
#include "soundlib/DueTimeline.h"

namespace sos {

namespace {

constexpr const char* kClientName = "dravik";
constexpr const char* kPortNames[2] = {"out_1", "out_2"};
// Keys land within this much of each other: below what a player can tell apart.
constexpr uint32_t kKeyJitterMicroseconds = 1000;
// While the server is gone: a try to reconnect this often, and the silent mixer rendered in
// steps this long.
constexpr auto kRetry = std::chrono::seconds(1);
constexpr auto kSilentStep = std::chrono::milliseconds(5);
// What taking the render over waits for a cycle under way to end.
constexpr auto kCycleWait = std::chrono::milliseconds(200);
// The most frames one cycle renders silently to catch up.
constexpr int64_t kCatchUpFrames = 8192;
// A longer gap between where the mixer stopped and a cycle's start is no gap but a clock
// that jumped: nothing is caught up.
constexpr int64_t kLongestGap = 5;  // seconds
// What closing waits for the client before it leaves it behind.
constexpr auto kCloseWait = std::chrono::seconds(2);
// What opening waits for the first cycles with JACK's times, over which the due line takes their
// mean: the program's clock starts when opening returns, and its first notes land on their
// frames only once the output runs and the line has its phase.
constexpr auto kFirstCyclesWait = std::chrono::milliseconds(500);
// Cycles in a row in which the due line measured no step, that opening also waits for: the
// server stalls while a client joins it and its ports are connected, and a step of the device
// then, measured only after opening returned, would put the performance's first notes late by
// it. A few, because an xrun reaches the line a cycle or two after it.
constexpr uint32_t kSteadyCycles = 4;

// libjack writes its complaints to standard error, several lines for one event (the server
// gone, none there); the output says what happened in its own words, once.
void Quiet(const char*) {}

int64_t SteadyNs() {
  return SteadyClock().NowNs();
}

}  // namespace

struct JackOutput::Shared {
  // Fixed at open.
  uint32_t rate = 0;
  uint32_t period = 0;
  int64_t keyWindowNs = 0;  // from a key's frames after its call to one period after it
  std::unique_ptr<Mixer> mixer;
  std::string server;

  // The client: the control thread's until the watcher starts, the watcher's after. Its
  // process thread reads it while the client is active.
  jack_client_t* client = nullptr;
  jack_port_t* ports[2] = {};

  // Whose the mixer's render is: the process thread's while connected, else the watcher's.
  // The process thread marks each cycle, so that the watcher takes the render over only
  // between cycles.
  std::atomic<bool> connected{false};
  std::atomic<bool> inCycle{false};
  std::atomic<bool> lostSignal{false};  // JACK's notification thread: the server let go
  std::atomic<bool> newClient{false};   // the client's first cycle is yet to come
  // Wakes the watcher for a loss or for closing; posting it is safe where a signal handler's
  // calls are, as the loss's callback must be. The watcher sleeps on it while connected, so
  // that a playing output wakes no thread of its own beside JACK's.
  sem_t wake;
  std::atomic<uint32_t> lost{0};  // 1 while the watcher renders silently
  std::atomic<uint32_t> losses{0};
  std::atomic<uint32_t> xruns{0};
  std::atomic<uint32_t> playbackLatency{0};  // frames, the larger port's
  std::atomic<uint32_t> currentPeriod{0};
  std::atomic<uint32_t> untimed{0};  // cycles without JACK's times
  std::atomic<uint32_t> timedCycles{0};
  std::atomic<uint32_t> steadyCycles{0};  // in a row, the line measuring no step
  // The steady time up to which the mixer has rendered (the next cycle's start, as JACK
  // predicts it): whoever renders next goes on from there, silently catching up what was
  // missed (the server's absence, cycles it skipped), so that the voices stay where the
  // performance is.
  std::atomic<int64_t> renderedUntilNs{0};
  char reason[160] = {};  // the loss's reason, written before lostSignal

  // Process thread: JACK's clock against the steady clock, in ns; the due notes' time line.
  ClockOffset jackOffset;
  std::unique_ptr<DueTimeline> dueLine;
  std::atomic<uint32_t> dueJumps{0};

  // Watcher.
  std::vector<float> scratch;

  // Closing.
  std::mutex mutex;
  std::condition_variable changed;
  bool quit = false;
  bool finished = false;

  Shared() { sem_init(&wake, 0, 0); }
  ~Shared() { sem_destroy(&wake); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
};

namespace {

using Shared = JackOutput::Shared;

int64_t FramesNs(const Shared& s, int64_t frames) {
  return frames * 1'000'000'000 / static_cast<int64_t>(s.rate);
}

// Process thread: renders silently, into the ports' buffers as scratch, the frames between
// where the mixer stopped and this cycle's start, at most kCatchUpFrames a cycle. Within half a
// cycle of it nothing is done: that is the cycle times' own wobble. True when it rendered.
bool CatchUp(Shared& s, float* left, float* right, uint32_t frames, int64_t start) {
  const int64_t until = s.renderedUntilNs.load(std::memory_order_relaxed);
  if (until == 0) return false;
  const int64_t gap = (start - until) * s.rate / 1'000'000'000;
  if (gap <= frames / 2 || gap > kLongestGap * s.rate) return false;
  const int64_t behind = std::min<int64_t>(gap, kCatchUpFrames);
  for (int64_t done = 0; done < behind;) {
    const auto n = static_cast<uint32_t>(std::min<int64_t>(frames, behind - done));
    s.mixer->RenderFloatAt(left, right, n, until + FramesNs(s, done));
    done += n;
  }
  return true;
}

// JACK's process thread.
int Process(jack_nframes_t frames, void* arg) {
  auto* s = static_cast<Shared*>(arg);
  auto* left = static_cast<float*>(jack_port_get_buffer(s->ports[0], frames));
  auto* right = static_cast<float*>(jack_port_get_buffer(s->ports[1], frames));
  s->inCycle.store(true);
  if (!s->connected.load()) {
    std::fill_n(left, frames, 0.0f);
    std::fill_n(right, frames, 0.0f);
    s->inCycle.store(false);
    return 0;
  }
  // JACK's microseconds may run on a clock of their own: its distance from the steady clock.
  // JACK's clock is read first (the microseconds cut short can only make a reading too large).
  const auto jackNs = static_cast<int64_t>(jack_get_time()) * 1000;
  const int64_t steady = SteadyNs();
  const int64_t offsetNs = s->jackOffset.Update(steady - jackNs, FramesNs(*s, frames));

  jack_nframes_t first = 0;
  jack_time_t usecs = 0, next = 0;
  float periodUsecs = 0;
  // A client's first cycle may come before the server has its times; then the cycle is
  // placed at the callback's own time, and nothing is caught up.
  const bool timed = jack_get_cycle_times(s->client, &first, &usecs, &next, &periodUsecs) == 0 &&
                     usecs != 0 && next > usecs;
  int64_t start = steady;
  s->currentPeriod.store(frames, std::memory_order_relaxed);
  if (timed) {
    start = static_cast<int64_t>(usecs) * 1000 + offsetNs;
    // Due notes go by the device's even time line, which measures a gap in the sound as a step.
    // A new client (the server came back) is on another device: the line starts afresh, even
    // where the new server's count of frames lies near the old one's.
    if (CatchUp(*s, left, right, frames, start)) s->dueLine->Gap();
    if (s->newClient.exchange(false, std::memory_order_relaxed)) s->dueLine->Restart();
    const int64_t lineStart =
        s->dueLine->Cycle(first, frames, steady, start, s->xruns.load(std::memory_order_relaxed));
    s->dueJumps.store(s->dueLine->jumps(), std::memory_order_relaxed);
    s->steadyCycles.store(
        s->dueLine->Measuring() ? 0 : s->steadyCycles.load(std::memory_order_relaxed) + 1,
        std::memory_order_relaxed);
    // Keys too, but never more than a period after their call on this callback's own clock:
    // the block began before the callback, so a block time no earlier than the callback less
    // the keys' millisecond keeps that bound where the line lags the device (it follows a
    // device that keeps losing time slowly). JACK's own times are no better: for seconds after
    // an xrun they run tens of milliseconds off the cycles, and keys placed on them came that
    // much late.
    const int64_t keyStart = std::max(lineStart, steady - s->keyWindowNs);
    const double frameNs = s->dueLine->FrameNs();
    s->mixer->RenderFloatAt(left, right, frames, keyStart, frameNs, lineStart, frameNs);
    s->timedCycles.fetch_add(1, std::memory_order_release);
  } else {
    s->untimed.fetch_add(1, std::memory_order_relaxed);
    s->dueLine->Restart();
    s->steadyCycles.store(0, std::memory_order_relaxed);
    s->mixer->RenderFloatAt(left, right, frames, start);
  }
  s->renderedUntilNs.store(
      timed ? static_cast<int64_t>(next) * 1000 + offsetNs : start + FramesNs(*s, frames),
      std::memory_order_relaxed);
  s->inCycle.store(false);
  return 0;
}

// JACK's notification thread.
int Xrun(void* arg) {
  static_cast<Shared*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// JACK's notification thread, whenever the server recomputes the graph's latencies: the ports'
// playback latency (what lies between them and the ear) as JACK sets it from their connections.
void Latency(jack_latency_callback_mode_t mode, void* arg) {
  if (mode != JackPlaybackLatency) return;
  auto* s = static_cast<Shared*>(arg);
  uint32_t frames = 0;
  for (jack_port_t* port : s->ports) {
    jack_latency_range_t range{};
    jack_port_get_latency_range(port, JackPlaybackLatency, &range);
    frames = std::max(frames, range.max);
  }
  s->playbackLatency.store(frames, std::memory_order_relaxed);
}

// Called as a signal handler would be: only the reason copied and the flag set.
void ShutDown(jack_status_t, const char* reason, void* arg) {
  auto* s = static_cast<Shared*>(arg);
  size_t n = 0;
  for (; reason != nullptr && reason[n] != '\0' && n + 1 < sizeof s->reason; ++n) {
    s->reason[n] = reason[n];
  }
  s->reason[n] = '\0';
  s->lostSignal.store(true);
  sem_post(&s->wake);
}

// The ports to connect to: DRAVIK_JACK_CONNECT's, else the system's playback ports.
std::vector<std::string> Destinations(jack_client_t* client) {
  std::vector<std::string> names;
  if (const char* wanted = std::getenv("DRAVIK_JACK_CONNECT")) {
    std::string list = wanted;
    for (size_t at = 0; at <= list.size();) {
      const size_t comma = std::min(list.find(',', at), list.size());
      if (comma > at) names.push_back(list.substr(at, comma - at));
      at = comma + 1;
    }
    return names;
  }
  if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                          JackPortIsPhysical | JackPortIsInput)) {
    for (int i = 0; ports[i] != nullptr && i < 2; ++i) names.push_back(ports[i]);
    jack_free(ports);
  }
  return names;
}

// Makes `client` the output's: ports, callbacks, activation and connections. False, with the
// client closed, when any step fails.
bool Attach(Shared& s, jack_client_t* client) {
  s.client = client;
  for (int i = 0; i < 2; ++i) {
    s.ports[i] =
        jack_port_register(client, kPortNames[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  }
  s.lostSignal.store(false);
  s.newClient.store(true);
  s.connected.store(true);
  if (s.ports[0] == nullptr || s.ports[1] == nullptr ||
      jack_set_process_callback(client, &Process, &s) != 0 ||
      jack_set_xrun_callback(client, &Xrun, &s) != 0 ||
      jack_set_latency_callback(client, &Latency, &s) != 0 ||
      (jack_on_info_shutdown(client, &ShutDown, &s), jack_activate(client) != 0)) {
    s.connected.store(false);
    jack_client_close(client);
    s.client = nullptr;
    return false;
  }
  const std::vector<std::string> to = Destinations(client);
  for (size_t i = 0; i < to.size() && i < 2; ++i) {
    const int port = to.size() == 1 ? 0 : static_cast<int>(i);
    if (jack_connect(client, jack_port_name(s.ports[port]), to[i].c_str()) != 0) {
      std::fprintf(stderr, "sos9503: JACK: %s cannot be connected to %s\n",
                   jack_port_name(s.ports[port]), to[i].c_str());
    }
  }
  return true;
}

// A client of the running server, or null; never starts one.
jack_client_t* OpenClient() {
  jack_set_error_function(&Quiet);
  jack_set_info_function(&Quiet);
  jack_status_t status{};
  return jack_client_open(kClientName, JackNoStartServer, &status);
}

// The watcher's reconnection: a client at the output's rate, attached. Says once why a server
// that answers cannot be used.
bool Reconnect(Shared& s, bool& said) {
  jack_client_t* client = OpenClient();
  if (client == nullptr) return false;
  const uint32_t rate = jack_get_sample_rate(client);
  if (rate != s.rate) {
    if (!said) {
      std::fprintf(stderr,
                   "sos9503: the JACK server is back at %u Hz, not %u Hz: waiting for one at "
                   "%u Hz\n",
                   rate, s.rate, s.rate);
      said = true;
    }
    jack_client_close(client);
    return false;
  }
  return Attach(s, client);
}

// Renders the mixer into the scratch buffer up to `now` from where it stopped, keeping its
// voices and commands going in real time while no server calls.
void RenderSilently(Shared& s, int64_t now) {
  const uint32_t step = static_cast<uint32_t>(s.scratch.size() / 2);
  int64_t until = s.renderedUntilNs.load(std::memory_order_relaxed);
  if (until == 0) until = now;
  for (int64_t due = (now - until) * s.rate / 1'000'000'000; due > 0;) {
    const auto n = static_cast<uint32_t>(std::min<int64_t>(step, due));
    s.mixer->RenderFloatAt(s.scratch.data(), s.scratch.data() + step, n, until);
    until += FramesNs(s, n);
    due -= n;
  }
  s.renderedUntilNs.store(until, std::memory_order_relaxed);
}

// The watcher thread: waits for a loss or for closing; after a loss, renders silently and
// reconnects once a second; at the end closes the client.
void Watch(std::shared_ptr<Shared> shared) {
  Shared& s = *shared;
  std::unique_lock<std::mutex> lock(s.mutex);
  while (!s.quit) {
    if (!s.lostSignal.load()) {
      lock.unlock();
      while (sem_wait(&s.wake) != 0 && errno == EINTR) {
      }
      lock.lock();
      continue;
    }
    // The process thread's render ends with its cycle; from here on the render is ours.
    s.connected.store(false);
    const auto cycleEnd = std::chrono::steady_clock::now() + kCycleWait;
    while (s.inCycle.load() && std::chrono::steady_clock::now() < cycleEnd) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    s.lost.store(1);
    s.losses.fetch_add(1, std::memory_order_relaxed);
    std::fprintf(stderr,
                 "sos9503: the JACK server is gone (%s); the sound goes on silently and "
                 "reconnects once a second\n",
                 s.reason[0] != '\0' ? s.reason : "no reason given");
    lock.unlock();
    jack_client_close(s.client);
    lock.lock();
    s.client = nullptr;

    auto nextTry = std::chrono::steady_clock::now() + kRetry;
    bool said = false;
    while (!s.quit) {
      RenderSilently(s, SteadyNs());
      if (std::chrono::steady_clock::now() >= nextTry) {
        nextTry += kRetry;
        lock.unlock();
        const bool back = Reconnect(s, said);
        lock.lock();
        if (back) {
          s.lost.store(0);
          std::fprintf(stderr, "sos9503: the JACK server is back; %u Hz, period %u frames\n",
                       s.rate, jack_get_buffer_size(s.client));
          break;
        }
      }
      s.changed.wait_for(lock, kSilentStep);
    }
  }
  if (s.client != nullptr) {
    lock.unlock();
    jack_deactivate(s.client);
    jack_client_close(s.client);
    lock.lock();
    s.client = nullptr;
  }
  s.finished = true;
  s.changed.notify_all();
}

}  // namespace

uint32_t JackOutput::KeyFrames(uint32_t rate, uint32_t period) {
  const auto jitter = static_cast<uint32_t>(uint64_t{rate} * kKeyJitterMicroseconds / 1000000);
  return period > jitter ? period - jitter : 0;
}

SosError JackOutput::Open(const OutputRequest& request, std::unique_ptr<DeviceOutput>* output) {
  jack_client_t* client = OpenClient();
  if (client == nullptr) return SOS_ERR_NO_SERVER;
  auto s = std::make_shared<Shared>();
  s->rate = jack_get_sample_rate(client);
  s->period = jack_get_buffer_size(client);
  const char* server = std::getenv("JACK_DEFAULT_SERVER");
  s->server = server != nullptr ? server : "default";
  MixerConfig config;
  config.outputRate = s->rate;
  config.channels = request.channels;
  config.eightBit = request.eightBit;
  config.blockFrames = s->period;
  // A pass that comes late by the allowance spans more than a cycle at a period shorter than
  // it, and the process thread's own wake-up comes on top: such a period gets one more.
  const auto periodMicroseconds = static_cast<uint32_t>(uint64_t{s->period} * 1000000 / s->rate);
  config.lateMicroseconds =
      request.lateMicroseconds +
      (periodMicroseconds < request.lateMicroseconds ? periodMicroseconds : 0);
  config.keyFrames = KeyFrames(s->rate, s->period);
  s->mixer = std::make_unique<Mixer>(config);
  s->keyWindowNs = FramesNs(*s, s->period - s->mixer->keyFrames());
  s->dueLine = std::make_unique<DueTimeline>(s->rate);
  s->scratch.resize(2 * static_cast<size_t>(std::max<uint32_t>(s->period, 256)));
  if (!Attach(*s, client)) return SOS_ERR_DEVICE_BUSY;
  // The first cycle with JACK's times, then those over which the due line takes their mean,
  // and a line that measures no step. A server that keeps stalling holds the start back by at
  // most a window of the line's more than the first cycles.
  const auto firstCycles = static_cast<uint32_t>(
      2 + DueTimeline::kAcquireNs / static_cast<double>(FramesNs(*s, s->period)));
  const auto until = std::chrono::steady_clock::now() + kFirstCyclesWait +
                     std::chrono::nanoseconds(FramesNs(*s, DueTimeline::kWindow * s->period));
  while ((s->timedCycles.load(std::memory_order_acquire) < firstCycles ||
          s->steadyCycles.load(std::memory_order_relaxed) < kSteadyCycles) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::unique_ptr<JackOutput> self(new JackOutput(s));
  self->watcher_ = std::thread(&Watch, s);
  *output = std::move(self);
  return SOS_OK;
}

JackOutput::JackOutput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

JackOutput::~JackOutput() {
  Shared& s = *shared_;
  bool finished = false;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.quit = true;
    s.changed.notify_all();
    sem_post(&s.wake);
    finished = s.changed.wait_for(lock, kCloseWait, [&s] { return s.finished; });
  }
  if (!finished) {
    // The watcher keeps what it uses; whatever holds it up, the program goes on.
    std::fprintf(stderr, "sos9503: the JACK client would not close; it is left behind\n");
    watcher_.detach();
    return;
  }
  watcher_.join();
  char details[200];
  std::snprintf(details, sizeof details,
                "JACK period %u, latency %u frames, keys %u frames; %u xruns, server lost %u "
                "times, %u cycles untimed; due notes' time line moved %u times",
                s.period, s.mixer->latencyFrames(), s.mixer->keyFrames(), s.xruns.load(),
                s.losses.load(), s.untimed.load(), s.dueJumps.load());
  WriteStats(*s.mixer, details);
}

Mixer& JackOutput::mixer() {
  return *shared_->mixer;
}

void JackOutput::Status(SosOutputStatus& status) const {
  const Shared& s = *shared_;
  status = {};
  status.output = SOS_OUTPUT_JACK;
  status.rate = s.rate;
  const uint32_t current = s.currentPeriod.load(std::memory_order_relaxed);
  status.period = current != 0 ? current : s.period;
  status.keyFrames = s.mixer->keyFrames();
  status.lost = s.lost.load();
  status.losses = s.losses.load(std::memory_order_relaxed);
  status.xruns = s.xruns.load(std::memory_order_relaxed);
}

uint32_t JackOutput::OutputLatencyFrames() const {
  return shared_->playbackLatency.load(std::memory_order_relaxed);
}

void JackOutput::Describe(char* text, size_t size) const {
  std::snprintf(text, size, "JACK (server \"%s\"), %u Hz, period %u frames",
                shared_->server.c_str(), shared_->rate, shared_->period);
}

}  // namespace sos
