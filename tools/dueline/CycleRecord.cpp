// jack_cycle_record SECONDS [ONSETS]: joins the running JACK server as client "rec" for SECONDS
// and writes, for every process cycle, what the program's JACK output hands its due notes' time
// line: the cycle's first frame and length, JACK's times of it (jack_get_cycle_times), JACK's
// clock and the steady clock when the callback ran, and the xruns so far. With ONSETS, the first
// frame of every sound on its port in_1 (connect the program's out_1 to it) goes to that file.
// due_line_replay replays the cycles through the line.
#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

struct Row {
  jack_nframes_t first = 0;
  jack_nframes_t frames = 0;
  jack_time_t usecs = 0;
  jack_time_t next = 0;
  float period = 0;
  jack_time_t jackNow = 0;
  int64_t steady = 0;
  uint32_t xruns = 0;
};

constexpr float kLoud = 0.1f;
constexpr uint32_t kQuiet = 200;  // silent frames before a sound's first frame

jack_client_t* client = nullptr;
jack_port_t* input = nullptr;
std::vector<Row> rows;
std::atomic<size_t> rowCount{0};
std::vector<jack_nframes_t> onsets;
std::atomic<size_t> onsetCount{0};
std::atomic<uint32_t> xruns{0};
uint32_t silent = kQuiet;

int64_t SteadyNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// JACK's process thread: no allocation, no lock, no system call but the clocks.
int Process(jack_nframes_t frames, void*) {
  Row row;
  row.jackNow = jack_get_time();
  row.steady = SteadyNs();
  row.frames = frames;
  jack_get_cycle_times(client, &row.first, &row.usecs, &row.next, &row.period);
  row.xruns = xruns.load(std::memory_order_relaxed);
  const size_t n = rowCount.load(std::memory_order_relaxed);
  if (n < rows.size()) {
    rows[n] = row;
    rowCount.store(n + 1, std::memory_order_release);
  }
  const auto* in = static_cast<const float*>(jack_port_get_buffer(input, frames));
  for (jack_nframes_t k = 0; k < frames; ++k) {
    if (in[k] > kLoud || in[k] < -kLoud) {
      const size_t m = onsetCount.load(std::memory_order_relaxed);
      if (silent >= kQuiet && m < onsets.size()) {
        onsets[m] = row.first + k;
        onsetCount.store(m + 1, std::memory_order_release);
      }
      silent = 0;
    } else {
      ++silent;
    }
  }
  return 0;
}

int Xrun(void*) {
  xruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: jack_cycle_record SECONDS [ONSETS] > CYCLES\n");
    return 2;
  }
  rows.resize(static_cast<size_t>(seconds * 48000 / 16) + 1024);  // periods of 16 frames or more
  onsets.resize(static_cast<size_t>(seconds * 1000) + 16);
  client = jack_client_open("rec", JackNoStartServer, nullptr);
  if (client == nullptr) {
    std::fprintf(stderr, "jack_cycle_record: no JACK server\n");
    return 1;
  }
  jack_set_process_callback(client, Process, nullptr);
  jack_set_xrun_callback(client, Xrun, nullptr);
  input = jack_port_register(client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  if (input == nullptr || jack_activate(client) != 0) {
    std::fprintf(stderr, "jack_cycle_record: the client did not start\n");
    return 1;
  }
  usleep(static_cast<useconds_t>(seconds * 1e6));
  jack_deactivate(client);
  jack_client_close(client);
  const size_t n = rowCount.load(std::memory_order_acquire);
  for (size_t i = 0; i < n; ++i) {
    const Row& r = rows[i];
    std::printf("%u %u %llu %llu %.3f %llu %lld %u\n", r.first, r.frames,
                static_cast<unsigned long long>(r.usecs), static_cast<unsigned long long>(r.next),
                r.period, static_cast<unsigned long long>(r.jackNow),
                static_cast<long long>(r.steady), r.xruns);
  }
  if (argc > 2) {
    FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) {
      std::perror(argv[2]);
      return 1;
    }
    for (size_t i = 0; i < onsetCount.load(std::memory_order_acquire); ++i) {
      std::fprintf(out, "%u\n", onsets[i]);
    }
    std::fclose(out);
  }
  std::fprintf(stderr, "%zu cycles, %u xruns\n", n, xruns.load());
  return 0;
}
