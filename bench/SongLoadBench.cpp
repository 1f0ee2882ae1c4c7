// Loading a 4 MiB song, mostly sample data, against a plain read of the same file through the
// same buffer size into the same kind of memory. The pool is reserved outside the timed part,
// as the program does before it reads the file.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "song/Song.h"
#include "tests/support/SongBuilder.h"

namespace {

constexpr std::size_t kBufferSize = 16382;
constexpr std::uint32_t kPoolSize = 4 << 20;
constexpr std::uint32_t kSampleBytes = 3'300'000;

class SongFile {
 public:
  SongFile() {
    char name[] = "/tmp/dravik-song-XXXXXX";
    close(mkstemp(name));
    path_ = name;
    songPool.ReserveMemoryPool(kPoolSize);
    {
      std::unique_ptr<CSong> song(new CSong);
      testing_support::BuildSong(*song, kSampleBytes);
      CFile file;
      file.Open(path_, CFile::Mode::create);
      WriteSong(file, *song);
      size_ = file.GetLength();
    }
    songPool.ReleaseMemoryPool();
    CGraphic::KeepBitmaps(false);
  }
  ~SongFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }
  std::uint64_t size() const { return size_; }

 private:
  std::string path_;
  std::uint64_t size_ = 0;
};

const SongFile& File() {
  static SongFile file;
  return file;
}

void BM_SongLoad(benchmark::State& state) {
  const SongFile& source = File();
  for (auto _ : state) {
    state.PauseTiming();
    songPool.ReleaseMemoryPool();
    songPool.ReserveMemoryPool(kPoolSize);
    state.ResumeTiming();
    CFile file;
    file.Open(source.path(), CFile::Mode::read);
    std::unique_ptr<CSong> song(new CSong);
    ReadSong(file, *song);
    if (!song->loadComplete) state.SkipWithError("the song did not load");
    state.PauseTiming();
    song.reset();
    state.ResumeTiming();
  }
  songPool.ReleaseMemoryPool();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
  state.counters["file_bytes"] = static_cast<double>(source.size());
}
BENCHMARK(BM_SongLoad)->Unit(benchmark::kMicrosecond);

// The same bytes read into a freshly reserved pool: memory the process has just been given is
// slower to fill than a buffer it used a moment ago, and the song's samples land in such memory.
void BM_PlainRead(benchmark::State& state) {
  const SongFile& source = File();
  for (auto _ : state) {
    state.PauseTiming();
    songPool.ReleaseMemoryPool();
    songPool.ReserveMemoryPool(kPoolSize);
    auto* memory = static_cast<std::uint8_t*>(songPool.VAlloc(source.size()));
    state.ResumeTiming();
    CFile file;
    file.Open(source.path(), CFile::Mode::read);
    std::size_t at = 0;
    while (std::size_t n =
               file.Read(memory + at, std::min<std::size_t>(kBufferSize, source.size() - at))) {
      at += n;
    }
    benchmark::DoNotOptimize(memory);
  }
  songPool.ReleaseMemoryPool();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
