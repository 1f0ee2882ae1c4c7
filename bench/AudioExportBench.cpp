// Export Audio of the demo song's demo mix as the program runs it, the song loaded already: the
// offline render of the mix and its tail on the export's worker thread, encoded on the sound
// file writer's own thread, into each format this system writes. The time is the wall clock's
// (two threads work); "x_real_time" is the mix's length over it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "audio/AudioFileWriter.h"
#include "memory/Pools.h"
#include "mix/AudioExport.h"
#include "mix/MixRender.h"
#include "song/PassLength.h"
#include "song/Song.h"
#include "song/SongLoader.h"

namespace {

struct DemoSong {
  DemoSong() {
    if (ReadSongFile(DRAVIK_DEMO_SONG, song, {}).outcome != SongRead::loaded) return;
    song->mix.Set(&song->demoMixTrack, false);
    song->Attach(clock, view, keys);
  }
  CSong* song = nullptr;
  platform::ManualClock clock;
  NoSongView view;
  ProgramKeys keys;
};

void BM_ExportDemoMix(benchmark::State& state) {
  static DemoSong demo;
  if (!demo.song) {
    state.SkipWithError("the demo song did not load");
    return;
  }
  const auto format = static_cast<AudioFormat>(state.range(0));
  const std::string path =
      "/tmp/dravik-export-bench-" + std::to_string(::getpid()) + Info(format).extension;
  state.SetLabel(Info(format).description);
  for (auto _ : state) {
    AudioExport job(MixRender(*demo.song, demo.clock, demo.view, demo.keys), path, format);
    job.Wait();
    if (job.Current() != AudioExport::State::done) {
      state.SkipWithError(job.Error().c_str());
      break;
    }
  }
  // The clock's rate is the performance's, set when it starts.
  const double seconds = PassMs(*demo.song, demo.song->demoMixTrack) / 1000.0;
  state.counters["x_real_time"] =
      benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
  std::remove(path.c_str());
}
BENCHMARK(BM_ExportDemoMix)
    ->DenseRange(static_cast<int>(AudioFormat::wav16), static_cast<int>(AudioFormat::mp3))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
