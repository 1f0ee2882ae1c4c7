// The mixer's cost and cleanliness, against libsamplerate doing the same resampling.
//
//   mixer/{cubic,linear}        32 voices at pitched rates into 256-frame stereo blocks at
//                               48 kHz; time_per_voice_frame is the cost of one voice for one
//                               output frame (the final 16-bit pass shared by the voices
//                               included).
//   libsamplerate/{linear,sinc_fastest}
//                               the same 32 voices resampled by libsamplerate (float input
//                               prepared beforehand) and mixed into the same float block.
//   callback_block              the time of each 256-frame block with 32 cubic voices;
//                               median_pct_of_block is the median against the block's 5.33 ms.
//   thdn/...                    THD+N in dB of a 1 kHz sine (44.1 kHz) played 7 half steps up
//                               into 48 kHz output.
//
// Instructions per voice-frame, counted in the mixer's Render only over a fixed 2000 blocks:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVIK_TESTS=OFF
//   cmake --build build/release
//   valgrind --tool=callgrind --callgrind-out-file=/tmp/mixer.cg
//     --toggle-collect='sos::Mixer::Render(short*, unsigned int)'
//     build/release/bin/mixer_bench --benchmark_filter='mixer_fixed/cubic'
// (one command line)
//   callgrind_annotate /tmp/mixer.cg | grep 'PROGRAM TOTALS'
// and divide the total by 2000 x 256 x 32 = 16,384,000 voice-frames (mixer_fixed/linear for
// the linear path).
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "soundlib/Mixer.h"
#include "tests/soundlib/Signal.h"

namespace {

constexpr int kVoices = 32;
constexpr uint32_t kBlock = 256;
constexpr uint32_t kOutputRate = 48000;
constexpr uint32_t kSampleRate = 44100;
constexpr size_t kSampleFrames = 1 << 20;

const std::vector<int16_t>& Source() {
  static const std::vector<int16_t> pcm = sostest::Sine(440.0, kSampleRate, kSampleFrames, 8000.0);
  return pcm;
}

// Voice v plays between about 7 half steps down and 8 up.
uint32_t VoiceRate(int v) {
  return static_cast<uint32_t>(kSampleRate * std::pow(2.0, (v - 14) / 28.0));
}

sos::SampleDesc Desc(int v) {
  sos::SampleDesc d;
  d.data = Source().data();
  d.bytes = static_cast<uint32_t>(Source().size() * 2);
  d.rate = VoiceRate(v);
  d.volume = 0x10001000;
  return d;
}

sos::MixerConfig Config(sos::Interpolation interpolation) {
  sos::MixerConfig c;
  c.outputRate = kOutputRate;
  c.channels = 2;
  c.interpolation = interpolation;
  return c;
}

// Keeps all 32 voices sounding: a voice that ran out starts again.
void Refill(sos::Mixer& mixer) {
  for (int v = static_cast<int>(mixer.Playing()); v < kVoices; ++v) {
    int voice = 0;
    mixer.Start(Desc(v), &voice);
  }
}

void Mixer(benchmark::State& state, sos::Interpolation interpolation) {
  sos::Mixer mixer(Config(interpolation));
  std::vector<int16_t> out(kBlock * 2);
  Refill(mixer);
  for (auto _ : state) {
    mixer.Render(out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    if (mixer.Playing() < kVoices) Refill(mixer);
  }
  state.counters["time_per_voice_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock * kVoices,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Libsamplerate(benchmark::State& state, int converter) {
  std::vector<float> input(Source().begin(), Source().end());
  std::vector<SRC_STATE*> states(kVoices);
  std::vector<size_t> read(kVoices, 0);
  for (auto& s : states) {
    int error = 0;
    s = src_new(converter, 1, &error);
  }
  std::vector<float> resampled(kBlock), acc(kBlock * 2);
  for (auto _ : state) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int v = 0; v < kVoices; ++v) {
      if (read[v] + 4096 > input.size()) {
        src_reset(states[v]);
        read[v] = 0;
      }
      SRC_DATA d{};
      d.data_in = input.data() + read[v];
      d.input_frames = 4096;
      d.data_out = resampled.data();
      d.output_frames = kBlock;
      d.src_ratio = static_cast<double>(kOutputRate) / VoiceRate(v);
      src_process(states[v], &d);
      read[v] += d.input_frames_used;
      const float gain = 0x1000 / 32767.0f;
      for (long i = 0; i < d.output_frames_gen; ++i) {
        acc[2 * i] += resampled[i] * gain;
        acc[2 * i + 1] += resampled[i] * gain;
      }
    }
    benchmark::DoNotOptimize(acc.data());
  }
  for (auto* s : states) src_delete(s);
  state.counters["time_per_voice_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock * kVoices,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void CallbackBlock(benchmark::State& state) {
  sos::Mixer mixer(Config(sos::Interpolation::kCubic));
  std::vector<int16_t> out(kBlock * 2);
  std::vector<double> times;
  times.reserve(1 << 20);
  Refill(mixer);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    mixer.Render(out.data(), kBlock);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(out.data());
    if (times.size() < times.capacity()) {
      times.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    if (mixer.Playing() < kVoices) Refill(mixer);
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  const double median = times[times.size() / 2];
  const double blockNs = 1e9 * kBlock / kOutputRate;
  state.counters["median_block_us"] = median / 1000;
  state.counters["median_pct_of_block"] = 100 * median / blockNs;
}

// A 1 kHz sine played 7 half steps up: the output's THD+N.
double PitchedSineThdN(sos::Interpolation interpolation) {
  const std::vector<int16_t> pcm = sostest::Sine(1000.0, kSampleRate, kSampleRate);
  sos::Mixer mixer(Config(interpolation));
  sos::SampleDesc d;
  d.data = pcm.data();
  d.bytes = static_cast<uint32_t>(pcm.size() * 2);
  d.rate = static_cast<uint32_t>(std::lrint(kSampleRate * std::pow(2, 7 / 12.0)));
  d.volume = 0x7FFF7FFF;
  int voice = 0;
  mixer.Start(d, &voice);
  std::vector<int16_t> out(kOutputRate);
  mixer.Render(out.data(), kOutputRate / 2);
  const auto x = sostest::Channel(out, 2, 0, 100, kOutputRate / 2 - 200);
  return sostest::ThdPlusNoiseDb(x, sostest::Frequency(x, kOutputRate), kOutputRate);
}

double PitchedSineThdNLibsamplerate(int converter) {
  const std::vector<int16_t> pcm = sostest::Sine(1000.0, kSampleRate, kSampleRate);
  std::vector<float> in(pcm.begin(), pcm.end()), out(kOutputRate);
  SRC_DATA d{};
  d.data_in = in.data();
  d.input_frames = static_cast<long>(in.size());
  d.data_out = out.data();
  d.output_frames = kOutputRate / 2;
  d.src_ratio = kOutputRate / (kSampleRate * std::pow(2, 7 / 12.0));
  src_simple(&d, converter, 1);
  std::vector<double> x(out.begin() + 100, out.begin() + kOutputRate / 2 - 100);
  for (double& v : x) v = std::lrint(v);  // the same 16-bit output
  return sostest::ThdPlusNoiseDb(x, sostest::Frequency(x, kOutputRate), kOutputRate);
}

void Cleanliness(benchmark::State& state, double (*measure)(int), int which) {
  double db = 0;
  for (auto _ : state) db = measure(which);
  state.counters["thdn_dB"] = db;
}

double OursThdN(int cubic) {
  return PitchedSineThdN(cubic ? sos::Interpolation::kCubic : sos::Interpolation::kLinear);
}

}  // namespace

BENCHMARK_CAPTURE(Mixer, cubic, sos::Interpolation::kCubic);
BENCHMARK_CAPTURE(Mixer, linear, sos::Interpolation::kLinear);
BENCHMARK_CAPTURE(Libsamplerate, linear, SRC_LINEAR);
BENCHMARK_CAPTURE(Libsamplerate, sinc_fastest, SRC_SINC_FASTEST);
BENCHMARK(CallbackBlock)->Iterations(20000);
BENCHMARK_CAPTURE(Mixer, fixed_cubic, sos::Interpolation::kCubic)
    ->Name("mixer_fixed/cubic")
    ->Iterations(2000);
BENCHMARK_CAPTURE(Mixer, fixed_linear, sos::Interpolation::kLinear)
    ->Name("mixer_fixed/linear")
    ->Iterations(2000);
BENCHMARK_CAPTURE(Cleanliness, cubic, OursThdN, 1)->Name("thdn/cubic")->Iterations(1);
BENCHMARK_CAPTURE(Cleanliness, linear, OursThdN, 0)->Name("thdn/linear")->Iterations(1);
BENCHMARK_CAPTURE(Cleanliness, src_linear, PitchedSineThdNLibsamplerate, SRC_LINEAR)
    ->Name("thdn/libsamplerate_linear")
    ->Iterations(1);
BENCHMARK_CAPTURE(Cleanliness, src_sinc_fastest, PitchedSineThdNLibsamplerate, SRC_SINC_FASTEST)
    ->Name("thdn/libsamplerate_sinc_fastest")
    ->Iterations(1);

BENCHMARK_MAIN();
